#pragma once

#include <flatbuffers/flatbuffers.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "foundation/SharedBuffer.h"
#include "messages/wire/Builder.h"

// How each kind of table field of the bus schema is written, verified and read
// through FlatBuffers' generic builder, verifier and table access. Together
// with TableLayout this replaces flatc-generated code, which asserts on
// missing required fields where the bus only checks them when receiving.
namespace Orx::Message::Messages::Wire {

using Table = flatbuffers::Table;
using Verifier = flatbuffers::Verifier;
// Field n's entry in its table's field-offset table.
constexpr voffset_t FieldOffset(unsigned id) { return static_cast<voffset_t>(4 + 2 * id); }

// Table::VerifyField, VerifyOffset and VerifyOffsetRequired, the same checks
// written inline: GCC compiles the stock ones out of line, and with the field
// a constant each check here is a few instructions.
template <class W>
[[gnu::always_inline]] inline bool VerifyScalarField(const Verifier& v, const Table* t, voffset_t field) {
  const voffset_t at = t->GetOptionalFieldOffset(field);
  return !at || v.VerifyField<W>(reinterpret_cast<const uint8_t*>(t), at, sizeof(W));
}
[[gnu::always_inline]] inline bool VerifyOffsetField(const Verifier& v, const Table* t, voffset_t field,
                                                     bool required) {
  const voffset_t at = t->GetOptionalFieldOffset(field);
  if (!at) return !required;
  return v.VerifyOffset(reinterpret_cast<const uint8_t*>(t), at) != 0;
}

// A scalar of wire type W read as (and written from) value type V. A scalar
// equal to 0 is left out when writing and reads back as 0 when absent.
template <class W, class V = W>
struct Scalar {
  static constexpr std::size_t kSize = sizeof(W);
  using Value = V;
  using Prepared = W;

  static Prepared Prepare(Builder&, const V& value) { return static_cast<W>(value); }
  template <class Writer>
  [[gnu::always_inline]] static void Add(Writer& w, voffset_t field, Prepared value) {
    w.template AddScalar<W>(field, value);
  }
  [[gnu::always_inline]] static bool Verify(Verifier& v, const Table* t, voffset_t field, bool) {
    return VerifyScalarField<W>(v, t, field);
  }
  static V Read(const Table* t, voffset_t field, const SharedBuffer&) {
    return static_cast<V>(t->GetField<W>(field, W(0)));
  }
};

// bool travels as one byte; any non-zero byte reads as true.
struct Bool {
  static constexpr std::size_t kSize = 1;
  using Value = bool;
  using Prepared = uint8_t;

  static Prepared Prepare(Builder&, bool value) { return value ? 1 : 0; }
  template <class Writer>
  [[gnu::always_inline]] static void Add(Writer& w, voffset_t field, Prepared value) {
    w.template AddScalar<uint8_t>(field, value);
  }
  [[gnu::always_inline]] static bool Verify(Verifier& v, const Table* t, voffset_t field, bool) {
    return VerifyScalarField<uint8_t>(v, t, field);
  }
  static bool Read(const Table* t, voffset_t field, const SharedBuffer&) {
    return t->GetField<uint8_t>(field, 0) != 0;
  }
};

// A signed byte, read sign-extended; enumerations (log level, call type and
// state) travel in such fields.
template <class V = int32_t>
using Byte = Scalar<int8_t, V>;
using UShort = Scalar<uint16_t>;
using UInt = Scalar<uint32_t>;
using Long = Scalar<int64_t>;

// The fields that hold an offset to a child: the child is made before the
// table is started, and an offset of 0 means the child was not made.
struct OffsetField {
  static constexpr std::size_t kSize = sizeof(uoffset_t);
  using Prepared = uoffset_t;

  template <class Writer>
  [[gnu::always_inline]] static void Add(Writer& w, voffset_t field, Prepared offset) {
    w.AddOffset(field, offset);
  }
  // The start of the string, vector or table the field points to; null when
  // absent. Received buffers are verified without an alignment check, so
  // strings and vectors are read through byte pointers, never through
  // FlatBuffers' String and Vector classes, whose members assume alignment.
  static const uint8_t* RawTarget(const Table* t, voffset_t field) { return t->GetPointer<const uint8_t*>(field); }
  // The offset itself; the target is verified by the kind.
  [[gnu::always_inline]] static bool VerifyOffset(Verifier& v, const Table* t, voffset_t field, bool required) {
    return VerifyOffsetField(v, t, field, required);
  }
};

// A string is always written, also when it is empty.
struct String : OffsetField {
  using Value = std::string;
  static Prepared Prepare(Builder& b, const std::string& value) { return b.CreateString(value).o; }
  [[gnu::always_inline]] static bool Verify(Verifier& v, const Table* t, voffset_t field, bool required) {
    return VerifyOffset(v, t, field, required) && v.VerifyString(t->GetPointer<const flatbuffers::String*>(field));
  }
  static std::string Read(const Table* t, voffset_t field, const SharedBuffer&) {
    const uint8_t* s = RawTarget(t, field);
    if (!s) return {};
    return std::string(reinterpret_cast<const char*>(s + sizeof(uoffset_t)), flatbuffers::ReadScalar<uoffset_t>(s));
  }
};

// A vector of W on the wire, a std::vector<V> on the interface. Written only
// when it holds an element; each element is converted to W (a list of
// 32-bit numbers kept in a byte vector keeps the low 8 bits of each).
template <class W, class V = W>
struct VectorOf : OffsetField {
  using Value = std::vector<V>;
  static Prepared Prepare(Builder& b, const std::vector<V>& value) {
    if (value.empty()) return 0;
    if constexpr (std::is_same_v<W, V>) {
      return b.CreateVector(value).o;
    } else {
      b.StartVector(value.size(), sizeof(W));
      for (auto it = value.rbegin(); it != value.rend(); ++it) b.PushElement(static_cast<W>(*it));
      return b.EndVector(value.size());
    }
  }
  [[gnu::always_inline]] static bool Verify(Verifier& v, const Table* t, voffset_t field, bool required) {
    return VerifyOffset(v, t, field, required) &&
           v.VerifyVector(t->GetPointer<const flatbuffers::Vector<W>*>(field));
  }
  static std::vector<V> Read(const Table* t, voffset_t field, const SharedBuffer&) {
    const uint8_t* vec = RawTarget(t, field);
    if (!vec) return {};
    const uoffset_t size = flatbuffers::ReadScalar<uoffset_t>(vec);
    const uint8_t* data = vec + sizeof(uoffset_t);
    if constexpr (std::is_same_v<W, uint8_t>) {
      return std::vector<V>(data, data + size);
    } else if constexpr (std::is_same_v<W, V> && FLATBUFFERS_LITTLEENDIAN) {
      // The elements may be unaligned: copied as bytes.
      std::vector<V> values(size);
      if (size != 0) std::memcpy(values.data(), data, size * sizeof(W));
      return values;
    } else {
      std::vector<V> values;
      values.reserve(size);
      for (uoffset_t i = 0; i < size; ++i) values.push_back(static_cast<V>(flatbuffers::ReadScalar<W>(data + i * sizeof(W))));
      return values;
    }
  }
};

using Bytes = VectorOf<uint8_t>;
using UIntList = VectorOf<uint32_t>;
using ByteList = VectorOf<int8_t, int32_t>;

// A nested table, written by the layout of its view and read as a new view
// that shares the received bytes. An empty pointer leaves the field out: an
// encoder never reaches through an absent sub-table.
template <class View>
struct SubTable : OffsetField {
  using Interface = typename View::Interface;
  using Value = std::shared_ptr<Interface>;
  static Prepared Prepare(Builder& b, const std::shared_ptr<Interface>& value) {
    return value ? View::Layout::Encode(b, *value) : 0;
  }
  [[gnu::always_inline]] static bool Verify(Verifier& v, const Table* t, voffset_t field, bool required) {
    if (!VerifyOffset(v, t, field, required)) return false;
    const Table* child = t->GetPointer<const Table*>(field);
    return !child || View::Layout::Verify(v, child);
  }
  static std::shared_ptr<Interface> Read(const Table* t, voffset_t field, const SharedBuffer& buffer) {
    return View::FromTable(t->GetPointer<const Table*>(field), buffer);
  }
};

}  // namespace Orx::Message::Messages::Wire
