#pragma once

#include <flatbuffers/flatbuffers.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/SharedBuffer.h"
#include "messages/IOrxMessage.h"
#include "messages/wire/TableLayout.h"
#include "messages/wrappers/ViewAllocator.h"

namespace Orx::Message::Messages::Wrappers {

// The root of every read-only view over a received message. The view points
// into the received bytes, copies nothing when it is made, and keeps the
// bytes alive through its buffer reference; every getter reads in place.
class OrxMessage : public virtual IOrxMessage {
 public:
  std::vector<uint8_t> GetSource() const override;
  std::vector<uint8_t> GetTarget() const override;
  bool IsResponse() const override;
  uint32_t GetTransactionId() const override;
  uint32_t GetBridgeId() const override;
  bool GetSecondFlag() const override;

  // Completed once by the decoder before the view is handed on.
  void BindCategory(const flatbuffers::Table* category) { category_ = category; }
  void BindEnvelope(const flatbuffers::Table* root, SharedBuffer buffer) {
    root_ = root;
    buffer_ = std::move(buffer);
  }

 protected:
  OrxMessage() = default;

  const flatbuffers::Table* root_ = nullptr;
  const flatbuffers::Table* category_ = nullptr;
  SharedBuffer buffer_;
};

// The view base of an ordinary category: nothing of its own.
template <class CategoryI>
class CategoryView : public OrxMessage, public virtual CategoryI {
 protected:
  CategoryView() = default;
};

// The base of a message view. Derived names its table's Layout and
// implements the interface's getters with Read<id>().
template <class Derived, class I, class CategoryV>
class MessageView : public CategoryV, public virtual I {
 public:
  using Interface = I;
  static constexpr uint8_t kIndex = I::kUnionIndex;

  // A new view holding the member table; the decoder completes it. Empty for
  // a null table.
  static std::shared_ptr<Derived> FromTable(const flatbuffers::Table* table) {
    if (!table) return nullptr;
    auto view = std::allocate_shared<Derived>(ViewAllocator<Derived>());
    view->table_ = table;
    return view;
  }
  static std::shared_ptr<OrxMessage> Wrap(const flatbuffers::Table* table) { return FromTable(table); }

 protected:
  template <unsigned Id>
  auto Read() const {
    return Wire::ReadField<typename Derived::Layout, Id>(table_, this->buffer_);
  }

  const flatbuffers::Table* table_ = nullptr;
};

// The view of a message without fields: an empty table.
template <class I, class CategoryV>
class EmptyMessageView final : public MessageView<EmptyMessageView<I, CategoryV>, I, CategoryV> {
 public:
  using Layout = Wire::TableLayout<I>;
};

// The base of a sub-table view: it holds its own reference to the received
// bytes, so it stays readable after the message view is gone.
template <class Derived, class I>
class SubTableView : public virtual I {
 public:
  using Interface = I;

  // Empty for a null table or an empty buffer reference.
  static std::shared_ptr<Derived> FromTable(const flatbuffers::Table* table, SharedBuffer buffer) {
    if (!table || !buffer) return nullptr;
    auto view = std::allocate_shared<Derived>(ViewAllocator<Derived>());
    view->table_ = table;
    view->buffer_ = std::move(buffer);
    return view;
  }

 protected:
  template <unsigned Id>
  auto Read() const {
    return Wire::ReadField<typename Derived::Layout, Id>(table_, buffer_);
  }

  const flatbuffers::Table* table_ = nullptr;
  SharedBuffer buffer_;
};

}  // namespace Orx::Message::Messages::Wrappers
