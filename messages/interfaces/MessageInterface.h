#pragma once

#include <cstdint>

#include "messages/Category.h"
#include "messages/IOrxMessage.h"
#include "messages/MessageType.h"

namespace Orx::Message::Messages::Interfaces {

// The interface of an ordinary category: its two numbers as constants and the
// index of the message in the category's union, which each message interface
// supplies. (CallRegistration and Event have fields of their own and are
// written out in their headers.)
template <CategoryType Type, Category Number>
class CategoryInterface : public virtual IOrxMessage {
 public:
  static constexpr CategoryType kCategoryType = Type;
  static constexpr Category kCategory = Number;

  CategoryType GetCategoryType() const override { return Type; }
  Category GetCategory() const override { return Number; }
  virtual uint8_t GetMessageUnionType() const = 0;
};

// The base of every message interface: the message's type number and its
// member index in the category's union, shared by its view and its in-memory
// message. A message without fields uses it as its interface directly.
template <class CategoryI, MessageType Type, uint8_t UnionIndex>
class MessageInterface : public virtual CategoryI {
 public:
  using CategoryInterfaceType = CategoryI;
  static constexpr MessageType kType = Type;
  static constexpr uint8_t kUnionIndex = UnionIndex;

  MessageType GetType() const override { return Type; }
  uint8_t GetMessageUnionType() const override { return UnionIndex; }
};

}  // namespace Orx::Message::Messages::Interfaces
