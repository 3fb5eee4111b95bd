#pragma once
// The one pattern of every record (SET) and PDU (SEQUENCE) of the protocol.
// A class lists its members once, each with its context tag and name:
//
//   class VUZConnectionRequest : public AsnRecord<VUZConnectionRequest, kUniversalSet> {
//    public:
//     MInt m_ip;
//     MInt m_port;
//     static constexpr auto Members() {
//       return std::tuple{ORX_ASN_MEMBER(1, m_ip), ORX_ASN_MEMBER(2, m_port)};
//     }
//   };
//
// and tagging, sizes, writing, decoding, equality and copies all follow from
// that list. Every member is written, in list order, even at its default. A
// SET is decoded by tag (any order; unknown tags skipped by their length; a
// repeated member decoded again, the later one winning, list elements
// accumulating); a SEQUENCE by position, its identifiers not tested. Either
// is read within its own length, and each member within the record.

#include <tuple>
#include <type_traits>

#include "connectivity/codec/MASNType.h"
#include "connectivity/codec/MBitstring.h"

namespace Orx::Codec {

template <class Record, class T>
struct AsnMember {
  uint32_t tag;
  const char* name;
  T Record::*member;
};

template <class Record, class T>
constexpr AsnMember<Record, T> MakeAsnMember(uint32_t tag, const char* name, T Record::*member) {
  return {tag, name, member};
}

#define ORX_ASN_MEMBER(tag, name) ::Orx::Codec::MakeAsnMember(tag, #name, &Self::name)

// Records compare named bit strings by their set bits, everything else by
// the member's own IsEqual.
template <class T>
bool AsnMembersEqual(const T& a, const T& b) {
  if constexpr (std::is_base_of_v<MBitstring_Named, T>)
    return a.IsEqualNamed(b);
  else
    return a.IsEqual(b);
}

inline constexpr uint32_t kAssignmentRange = 5;

template <class Derived, int32_t kUniversal>
class AsnRecord : public MASNType {
  static_assert(kUniversal == kUniversalSet || kUniversal == kUniversalSequence);

 public:
  using Self = Derived;

  MASNType* Clone() const override { return new Derived(self()); }

  bool IsEqual(const Derived& other) const {
    return std::apply(
        [&](const auto&... m) { return (AsnMembersEqual(self().*m.member, other.*m.member) && ...); },
        Derived::Members());
  }
  bool IsNotEqual(const Derived& other) const { return !IsEqual(other); }

  void SetTag(int tagClass, int tagNumber) override {
    ForEach([](auto& member, uint32_t tag, const char*) {
      member.SetTag(kTagClassContext, static_cast<int>(tag));
    });
    MASNType::SetTag(tagClass, tagNumber);
  }

  uint32_t GetContentLength() const override {
    uint32_t length = 0;
    ForEach([&](const auto& member, uint32_t, const char*) { length += member.EncodedSize(); });
    return length;
  }

  // Members are called with their own type named: a member is exactly of its
  // declared type, so no virtual call is needed and leaves inline here. A
  // record's own encoders are not inlined into the enclosing record's: they
  // would take the inlining room of the decoders instantiated beside them
  // (about 10% more instructions to decode a row) for a call per record.
  [[gnu::noinline]] uint32_t MeasureContent(AsnSizes& sizes) const override {
    const size_t slot = sizes.Add();
    uint32_t length = 0;
    ForEach([&](const auto& member, uint32_t, const char*) { length += EncodedSizeFor(MeasureMember(member, sizes)); });
    sizes.Set(slot, length);
    return length;
  }

  [[gnu::noinline]] void WriteMeasured(uint8_t*& out, uint32_t identifier, const uint32_t*& next) const override {
    *out++ = static_cast<uint8_t>(identifier);
    WriteLengthField(*next++, out);
    ForEach([&](const auto& member, uint32_t tag, const char*) {
      WriteMember(member, out, member.ContextIdentifier(tag), next);
    });
  }

  uint32_t DecodeContent(const uint8_t* data, uint32_t identifier, uint32_t length, uint32_t& pos,
                         AsnDecodeCursor& cursor) override {
    SetIdentifier(identifier);
    const uint64_t end = uint64_t{pos} + length;
    if constexpr (kUniversal == kUniversalSet)
      DecodeSet(data, end, pos, cursor);
    else
      DecodeSequence(data, end, pos, cursor);
    return pos;
  }

  void VisitMembers(const AsnMemberVisitor& visit) override {
    ForEach([&](auto& member, uint32_t tag, const char* name) { visit(tag, name, member); });
  }

  void WriteAssignmentLines(std::string& out, const std::string& prefix, const std::string& name,
                            uint32_t, const AsnRandom& random) const override {
    std::string path = prefix + name + ".";
    ForEach([&](const auto& member, uint32_t, const char* memberName) {
      member.WriteAssignmentLines(out, path, memberName, kAssignmentRange, random);
    });
  }

 protected:
  AsnRecord() : MASNType(kUniversal) {}
  AsnRecord(const AsnRecord&) = default;
  AsnRecord& operator=(const AsnRecord&) = default;

 private:
  const Derived& self() const { return static_cast<const Derived&>(*this); }
  Derived& self() { return static_cast<Derived&>(*this); }

  template <class Member>
  static uint32_t MeasureMember(const Member& member, AsnSizes& sizes) {
    return member.Member::MeasureContent(sizes);
  }
  template <class Member>
  static void WriteMember(const Member& member, uint8_t*& out, uint32_t identifier, const uint32_t*& next) {
    member.Member::WriteMeasured(out, identifier, next);
  }

  template <class F>
  void ForEach(F&& f) {
    std::apply([&](const auto&... m) { (f(self().*m.member, m.tag, m.name), ...); }, Derived::Members());
  }
  template <class F>
  void ForEach(F&& f) const {
    std::apply([&](const auto&... m) { (f(self().*m.member, m.tag, m.name), ...); }, Derived::Members());
  }

  // Members are read within the record's own length: one that runs past it
  // would take its neighbour's octets.
  void DecodeSet(const uint8_t* data, uint64_t end, uint32_t& pos, AsnDecodeCursor& cursor) {
    while (cursor.IsValid() && pos < end) {
      uint32_t identifier = ReadIdentifier(data, pos, cursor);
      uint32_t memberLength = ReadLengthWithin(data, pos, end, cursor);
      if (!cursor.IsValid()) return;
      bool known = false;
      ForEach([&](auto& member, uint32_t tag, const char*) {
        if (known || !IsContextTag(identifier, tag)) return;
        known = true;
        member.DecodeContent(data, identifier, memberLength, pos, cursor);
      });
      if (!known) pos += memberLength;
      cursor.CheckEnd(pos);
    }
  }

  // A SEQUENCE that ends early keeps its last members at their defaults;
  // members after the known ones are skipped as a SET skips unknown ones.
  void DecodeSequence(const uint8_t* data, uint64_t end, uint32_t& pos, AsnDecodeCursor& cursor) {
    ForEach([&](auto& member, uint32_t, const char*) {
      if (!cursor.IsValid() || pos >= end) return;
      uint32_t identifier = ReadIdentifier(data, pos, cursor);
      uint32_t memberLength = ReadLengthWithin(data, pos, end, cursor);
      if (cursor.IsValid()) member.DecodeContent(data, identifier, memberLength, pos, cursor);
    });
    while (cursor.IsValid() && pos < end) {
      ReadIdentifier(data, pos, cursor);
      const uint32_t skipped = ReadLengthWithin(data, pos, end, cursor);
      if (!cursor.IsValid()) return;
      pos += skipped;
      cursor.CheckEnd(pos);
    }
  }
};

}  // namespace Orx::Codec
