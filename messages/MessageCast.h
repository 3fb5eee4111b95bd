#pragma once

#include <memory>
#include <utility>

#include "messages/IOrxMessage.h"
#include "messages/wire/InterfaceCast.h"

namespace Orx::Message::Messages {

// The dynamic pointer cast by which a handler reaches a message's own getters
// (or its category's operations): the same result as std::dynamic_pointer_cast,
// sharing ownership with the message and empty for a message of another class.
// The dynamic_cast through the message model's virtual bases costs more than
// decoding a small message; this one remembers, per thread, where the
// interface lies in the classes it has cast before.
template <class To>
std::shared_ptr<To> MessageCast(const std::shared_ptr<IOrxMessage>& message) {
  if (!message) return nullptr;
  const To* to = Wire::InterfaceCast<To>(*message);
  if (!to) return nullptr;
  return std::shared_ptr<To>(message, const_cast<To*>(to));
}

template <class To>
std::shared_ptr<To> MessageCast(std::shared_ptr<IOrxMessage>&& message) {
  if (!message) return nullptr;
  const To* to = Wire::InterfaceCast<To>(*message);
  if (!to) return nullptr;
  return std::shared_ptr<To>(std::move(message), const_cast<To*>(to));
}

}  // namespace Orx::Message::Messages
