#pragma once

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "messages/wire/FieldKinds.h"
#include "messages/wire/InterfaceCast.h"

namespace Orx::Message::Messages::Wire {

// One field of a table: its id, its kind, the getter of the interface it is
// written from, and whether verification requires it.
template <unsigned Id, class Kind, auto Getter, bool Required = false>
struct Field {
  static constexpr unsigned kId = Id;
  static constexpr voffset_t kOffset = FieldOffset(Id);
  using FieldKind = Kind;
  using Prepared = typename Kind::Prepared;

  template <class I>
  static Prepared Prepare(Builder& b, const I& m) {
    return Kind::Prepare(b, (m.*Getter)());
  }
  template <class Writer>
  [[gnu::always_inline]] static void Add(Writer& w, Prepared value) {
    Kind::Add(w, kOffset, value);
  }
  [[gnu::always_inline]] static bool Verify(Verifier& v, const Table* t) { return Kind::Verify(v, t, kOffset, Required); }
  static auto Read(const Table* t, const SharedBuffer& buffer) { return Kind::Read(t, kOffset, buffer); }
};

template <unsigned Id, class Kind, auto Getter>
using RequiredField = Field<Id, Kind, Getter, true>;

namespace detail {
template <class MemberPointer>
struct MemberOwner;
template <class C, class T>
struct MemberOwner<T C::*> {
  using Type = C;
};
}  // namespace detail

// A field whose getter returns a copy of a data member of one in-memory class
// (Member, a pointer to that member, with a getter that is final there). A
// message of that class lends the member to the builder instead of copying
// it; any other message is read through the getter. Both give the same bytes.
template <unsigned Id, class Kind, auto Getter, auto Member, bool Required = false>
struct LentField : Field<Id, Kind, Getter, Required> {
  using Owner = typename detail::MemberOwner<decltype(Member)>::Type;
  using Prepared = typename Kind::Prepared;

  template <class I>
  static Prepared Prepare(Builder& b, const I& m) {
    if (const Owner* owner = InterfaceCast<Owner>(m)) return Kind::Prepare(b, owner->*Member);
    return Kind::Prepare(b, (m.*Getter)());
  }
};

namespace detail {

template <unsigned Id, class... Fields>
struct FieldById;  // no field with that id: a compile error at the getter that asks
template <unsigned Id, class F, class... Rest>
struct FieldById<Id, F, Rest...>
    : std::conditional_t<F::kId == Id, std::type_identity<F>, FieldById<Id, Rest...>> {};

template <class... Fields>
constexpr bool IdsAscend() {
  constexpr unsigned ids[] = {Fields::kId..., 0u};
  for (std::size_t i = 1; i < sizeof...(Fields); ++i)
    if (ids[i] <= ids[i - 1]) return false;
  return true;
}

}  // namespace detail

// A table of the bus schema, described once by its fields in id order. The
// same description writes the table from an interface, verifies it and reads
// its fields for the views.
//
// Writing follows one rule for every table: children (strings, vectors,
// sub-tables, union members) are made first in ascending id; then the fields
// are added by size, 8-byte first, then 4-byte values and offsets, then 2- and
// 1-byte, each size in descending id; scalars equal to 0 are left out. This is
// the order flatc-generated code uses, so both give the same bytes.
template <class I, class... Fields>
struct TableLayout {
  static_assert(detail::IdsAscend<Fields...>(), "list the fields in ascending id");

  using Interface = I;

  template <unsigned Id>
  using FieldAt = typename detail::FieldById<Id, Fields...>::type;

  static uoffset_t Encode(Builder& b, const I& m) {
    // Braced initialisation evaluates left to right: children in id order.
    const std::tuple<typename Fields::Prepared...> prepared{Fields::Prepare(b, m)...};
    Writer table(b);
    AddBySize<8>(table, prepared);
    AddBySize<4>(table, prepared);
    AddBySize<2>(table, prepared);
    AddBySize<1>(table, prepared);
    return table.End();
  }

  // Fields are verified in id order, so a union's type is checked before the
  // union member that depends on it.
  static bool Verify(Verifier& v, const Table* t) {
    return t->VerifyTableStart(v) && (Fields::Verify(v, t) && ...) && v.EndTable();
  }

 private:
  using FieldTuple = std::tuple<Fields...>;
  static constexpr std::size_t kCount = sizeof...(Fields);
  using Writer = TableWriter<kCount>;

  template <std::size_t Size, class Prepared>
  [[gnu::always_inline]] static void AddBySize(Writer& table, const Prepared& prepared) {
    AddBySizeDescending<Size>(table, prepared, std::make_index_sequence<kCount>{});
  }
  template <std::size_t Size, class Prepared, std::size_t... N>
  [[gnu::always_inline]] static void AddBySizeDescending(Writer& table, const Prepared& prepared, std::index_sequence<N...>) {
    (AddIfSize<Size, kCount - 1 - N>(table, prepared), ...);
  }
  template <std::size_t Size, std::size_t Index, class Prepared>
  [[gnu::always_inline]] static void AddIfSize(Writer& table, const Prepared& prepared) {
    using F = std::tuple_element_t<Index, FieldTuple>;
    if constexpr (F::FieldKind::kSize == Size) F::Add(table, std::get<Index>(prepared));
  }
};

// A union of the schema: the member whose index is given, written through the
// member's interface. Each Member provides kIndex, Interface, Layout and Wrap.
template <class... Members>
struct Union {
  static constexpr bool Names(uint8_t index) { return ((index == Members::kIndex) || ...); }

  template <class From>
  static uoffset_t Encode(Builder& b, const From& m, uint8_t index) {
    uoffset_t offset = 0;
    (void)((index == Members::kIndex ? (offset = EncodeMember<Members>(b, m), true) : false) || ...);
    return offset;
  }

  // Index 0 (none) is accepted whatever follows; an index that names no member
  // fails, which the stock generated verifiers let through.
  static bool Verify(Verifier& v, uint8_t index, const Table* member) {
    if (index == 0) return true;
    bool ok = false;
    const bool named =
        ((index == Members::kIndex ? (ok = !member || Members::Layout::Verify(v, member), true) : false) || ...);
    return named && ok;
  }

  template <class Result>
  static Result Wrap(uint8_t index, const Table* member) {
    Result result;
    if (member)
      (void)((index == Members::kIndex ? (result = Members::Wrap(member), true) : false) || ...);
    return result;
  }

 private:
  template <class M, class From>
  static uoffset_t EncodeMember(Builder& b, const From& m) {
    const auto* member = InterfaceCast<typename M::Interface>(m);
    return member ? M::Layout::Encode(b, *member) : 0;
  }
};

// The member field of a union: written from the index that IndexGetter gives,
// verified against the union type stored in the field just before it.
template <unsigned Id, auto IndexGetter, class U, bool Required>
struct UnionField {
  static_assert(Id > 0, "the union type occupies the id before the member");
  static constexpr unsigned kId = Id;
  static constexpr voffset_t kOffset = FieldOffset(Id);
  static constexpr voffset_t kTypeOffset = FieldOffset(Id - 1);
  using FieldKind = OffsetField;
  using Prepared = uoffset_t;

  template <class I>
  static Prepared Prepare(Builder& b, const I& m) {
    return U::Encode(b, m, static_cast<uint8_t>((m.*IndexGetter)()));
  }
  template <class Writer>
  [[gnu::always_inline]] static void Add(Writer& w, Prepared value) {
    OffsetField::Add(w, kOffset, value);
  }
  static bool Verify(Verifier& v, const Table* t) {
    return OffsetField::VerifyOffset(v, t, kOffset, Required) &&
           U::Verify(v, t->GetField<uint8_t>(kTypeOffset, 0), t->GetPointer<const Table*>(kOffset));
  }
  template <class Result>
  static Result Wrap(const Table* t) {
    return U::template Wrap<Result>(t->GetField<uint8_t>(kTypeOffset, 0), t->GetPointer<const Table*>(kOffset));
  }
};

// Reads field Id of a table described by Layout.
template <class Layout, unsigned Id>
auto ReadField(const Table* t, const SharedBuffer& buffer) {
  return Layout::template FieldAt<Id>::Read(t, buffer);
}

}  // namespace Orx::Message::Messages::Wire
