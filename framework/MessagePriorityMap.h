#pragma once

#include <map>

#include "framework/IMessagePriorityMap.h"

// Filled once before the priority decorator is built and only read after, so
// the receive threads read it concurrently without a lock.
class MessagePriorityMap : public IMessagePriorityMap {
 public:
  static constexpr int kDefaultPriority = 1;

  void SetCategoryPriority(int category, int priority) override;
  void SetTypePriority(int type, int priority) override;
  int GetPriority(const Orx::Message::Messages::IOrxMessage& message) const override;

 private:
  std::map<int, int> typePriorities_;
  std::map<int, int> categoryPriorities_;
};
