#pragma once

#include <flatbuffers/flatbuffers.h>

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Orx::Message::Messages::Wire {

using flatbuffers::uoffset_t;
using flatbuffers::voffset_t;

template <std::size_t MaxFields>
class TableWriter;

// FlatBuffers' builder, whose tables are written through TableWriter rather
// than through AddElement, AddOffset and EndTable. Those take the field as a
// run-time value, are compiled out of line and keep each field's location in
// the builder's scratch space; a message is a few small tables, and those
// calls cost more than the rest of encoding. TableWriter follows the same
// steps (alignment, padding, vtable layout, vtable sharing), so the bytes are
// exactly the ones the stock calls give. Strings, vectors and Finish are the
// builder's own.
class Builder : public flatbuffers::FlatBufferBuilder {
 public:
  explicit Builder(std::size_t initialSize) : FlatBufferBuilder(initialSize) {}

  std::size_t Capacity() const { return buf_.capacity(); }

 private:
  template <std::size_t MaxFields>
  friend class TableWriter;

  struct Location {
    uoffset_t offset;  // where the field was written, from the end of the buffer
    voffset_t field;   // its entry in the vtable
  };

  // Pushes a scalar after the padding that aligns it, in one step: the same
  // bytes as Align followed by PushElement. Returns the scalar's offset.
  template <class T>
  [[gnu::always_inline]] uoffset_t PushAligned(T value) {
    TrackMinAlign(sizeof(T));
    const std::size_t padding = flatbuffers::PaddingBytes(GetSize(), sizeof(T));
    uint8_t* at = buf_.make_space(sizeof(T) + padding);
    flatbuffers::WriteScalar<T>(at, value);
    for (std::size_t i = 0; i < padding; ++i) at[sizeof(T) + i] = 0;
    return GetSize();
  }

  // The offset to a child written earlier, as ReferTo computes it (relative
  // to where the offset lands) and PushElement writes it.
  [[gnu::always_inline]] uoffset_t PushOffset(uoffset_t child) {
    TrackMinAlign(sizeof(uoffset_t));
    const std::size_t padding = flatbuffers::PaddingBytes(GetSize(), sizeof(uoffset_t));
    const uoffset_t at = GetSize() + static_cast<uoffset_t>(padding + sizeof(uoffset_t));
    uint8_t* bytes = buf_.make_space(sizeof(uoffset_t) + padding);
    flatbuffers::WriteScalar<uoffset_t>(bytes, at - child);
    for (std::size_t i = 0; i < padding; ++i) bytes[sizeof(uoffset_t) + i] = 0;
    return at;
  }

  // Writes the table's vtable (or points the table at an identical earlier
  // one) and returns the table's offset: FlatBufferBuilder::EndTable with the
  // locations passed in.
  // Inlined into each table's writer, so that the short loops below branch
  // alike on every call from one place.
  [[gnu::always_inline]] uoffset_t EndTable(uoffset_t start, const Location* locations, std::size_t count,
                                            voffset_t lastField) {
    const uoffset_t table = PushAligned<flatbuffers::soffset_t>(0);
    // Room for the last field's entry; an empty table has the two header entries.
    const voffset_t vtableSize = std::max(static_cast<voffset_t>(lastField + sizeof(voffset_t)),
                                          flatbuffers::FieldIndexToOffset(0));
    uint8_t* vtable = buf_.make_space(vtableSize);
    flatbuffers::WriteScalar<voffset_t>(vtable, vtableSize);
    flatbuffers::WriteScalar<voffset_t>(vtable + sizeof(voffset_t), static_cast<voffset_t>(table - start));
    // Fields left out have entry 0.
    for (voffset_t entry = 2 * sizeof(voffset_t); entry < vtableSize; entry += sizeof(voffset_t))
      flatbuffers::WriteScalar<voffset_t>(vtable + entry, 0);
    for (std::size_t i = 0; i < count; ++i)
      flatbuffers::WriteScalar<voffset_t>(vtable + locations[i].field,
                                          static_cast<voffset_t>(table - locations[i].offset));

    // The scratch space holds the offsets of the vtables written so far.
    uoffset_t vtableUsed = GetSize();
    if (dedup_vtables_) {
      for (const uint8_t* it = buf_.scratch_data(); it < buf_.scratch_end(); it += sizeof(uoffset_t)) {
        const uoffset_t earlier = flatbuffers::ReadScalar<uoffset_t>(it);
        if (!SameVtable(buf_.data_at(earlier), vtable, vtableSize)) continue;
        vtableUsed = earlier;
        buf_.pop(GetSize() - table);
        break;
      }
    }
    if (vtableUsed == GetSize()) buf_.scratch_push_small(vtableUsed);
    flatbuffers::WriteScalar(buf_.data_at(table),
                             static_cast<flatbuffers::soffset_t>(vtableUsed) - static_cast<flatbuffers::soffset_t>(table));
    return table;
  }

  // memcmp of two vtables of the given size, which is short and even.
  static bool SameVtable(const uint8_t* a, const uint8_t* b, voffset_t size) {
    if (flatbuffers::ReadScalar<voffset_t>(a) != size) return false;
    for (voffset_t i = sizeof(voffset_t); i < size; i += sizeof(voffset_t))
      if (flatbuffers::ReadScalar<voffset_t>(a + i) != flatbuffers::ReadScalar<voffset_t>(b + i)) return false;
    return true;
  }
};

// Writes the fields of one table, which starts where the builder stands when
// the writer is made (its children, strings, vectors and sub-tables, are
// already written). MaxFields bounds the fields added. Scalars equal to 0 and
// null offsets are left out, as the generated builders do.
template <std::size_t MaxFields>
class TableWriter {
 public:
  explicit TableWriter(Builder& builder) : builder_(builder), start_(builder.GetSize()) {}
  TableWriter(const TableWriter&) = delete;
  TableWriter& operator=(const TableWriter&) = delete;

  // Inlined: with the field a constant, each field is a handful of
  // instructions rather than a call.
  template <class T>
  [[gnu::always_inline]] void AddScalar(voffset_t field, T value) {
    if (value == T(0)) return;
    Track(field, builder_.PushAligned(value));
  }

  // An offset (from the end of the buffer) of a child written earlier; 0 is
  // no child.
  [[gnu::always_inline]] void AddOffset(voffset_t field, uoffset_t child) {
    if (child == 0) return;
    Track(field, builder_.PushOffset(child));
  }

  uoffset_t End() { return builder_.EndTable(start_, locations_, count_, lastField_); }

 private:
  [[gnu::always_inline]] void Track(voffset_t field, uoffset_t offset) {
    assert(count_ < MaxFields);
    locations_[count_++] = {offset, field};
    lastField_ = std::max(lastField_, field);
  }

  Builder& builder_;
  const uoffset_t start_;
  Builder::Location locations_[MaxFields > 0 ? MaxFields : 1];
  std::size_t count_ = 0;
  voffset_t lastField_ = 0;
};

}  // namespace Orx::Message::Messages::Wire
