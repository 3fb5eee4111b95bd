/*
 * Looks up receive priorities in two ordered maps; a setter overwrites a duplicate key.
 */
#include "framework/MessagePriorityMap.h"

void MessagePriorityMap::SetCategoryPriority(int category, int priority) { categoryPriorities_[category] = priority; }

void MessagePriorityMap::SetTypePriority(int type, int priority) { typePriorities_[type] = priority; }

// A type entry wins over a category entry: a type at 0 with its category at 2 gives 0, and neither
// entry gives 1.
int MessagePriorityMap::GetPriority(const Orx::Message::Messages::IOrxMessage& message) const {
  auto type = typePriorities_.find(static_cast<int>(message.GetType()));
  if (type != typePriorities_.end()) return type->second;
  auto category = categoryPriorities_.find(static_cast<int>(message.GetCategory()));
  if (category != categoryPriorities_.end()) return category->second;
  return kDefaultPriority;
}
