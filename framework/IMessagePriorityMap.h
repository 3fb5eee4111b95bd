#pragma once

#include "messages/IOrxMessage.h"

// The priorities a service declares for the messages it receives: per message
// type and per category number (the numbering of registrations), the type
// first, 1 for everything else. Priorities are those of the scheduler: 0, 1
// or 2.
class IMessagePriorityMap {
 public:
  virtual ~IMessagePriorityMap() = default;
  virtual void SetCategoryPriority(int category, int priority) = 0;
  virtual void SetTypePriority(int type, int priority) = 0;
  virtual int GetPriority(const Orx::Message::Messages::IOrxMessage& message) const = 0;
};
