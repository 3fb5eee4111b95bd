#pragma once
// INTEGER, the protocol's enumerations (ENUMERATED) and BOOLEAN: an unsigned
// 64-bit number. Protocol numbers are never negative, so only INTEGER gets a
// leading 00 octet when the top bit of its first octet is set; ENUMERATED and
// BOOLEAN are written without it. A copy keeps its universal type.

#include <bit>

#include "connectivity/codec/MASNType.h"

namespace Orx::Codec {

class MInt : public MASNType {
 public:
  explicit MInt(uint64_t value = 0) : MInt(kUniversalInteger, value) {}
  MInt(const MInt&) = default;
  MInt& operator=(const MInt&) = default;

  MASNType* Clone() const override { return new MInt(*this); }

  uint64_t getValue() const { return value_; }
  void setValue(uint64_t value) override { value_ = value; }
  void CopyValue(const MInt& other) { value_ = other.value_; }

  bool IsEqual(uint64_t value) const { return value_ == value; }
  bool IsEqual(const MInt& other) const { return value_ == other.value_; }
  bool IsNotEqual(uint64_t value) const { return !IsEqual(value); }
  bool IsNotEqual(const MInt& other) const { return !IsEqual(other); }

  uint32_t GetContentLength() const override { return ContentLength(); }
  uint32_t MeasureContent(AsnSizes&) const override { return ContentLength(); }
  void WriteMeasured(uint8_t*& out, uint32_t identifier, const uint32_t*&) const override;
  uint32_t DecodeContent(const uint8_t* data, uint32_t identifier, uint32_t length, uint32_t& pos,
                         AsnDecodeCursor& cursor) override;
  void WriteAssignmentLines(std::string& out, const std::string& prefix, const std::string& name,
                            uint32_t range, const AsnRandom& random) const override;

 protected:
  MInt(int32_t universalTag, uint64_t value) : MASNType(universalTag), value_(value) {}

 private:
  uint32_t ContentLength() const;

  uint64_t value_;
};

// Inline: a record measures its integer members by naming their type, so the
// call is direct and this folds into the record's loop.
inline uint32_t MInt::ContentLength() const {
  if (value_ == 0) return 1;
  const uint32_t bits = static_cast<uint32_t>(std::bit_width(value_));
  // Only INTEGER keeps a positive number positive with a leading 00 octet
  // when the top bit of its first octet is set.
  if (GetUniversalTag() == kUniversalInteger) return bits / 8 + 1;
  return (bits + 7) / 8;
}

// An MInt of another universal type that exists to give a member a type of
// its own.
template <int32_t kUniversal, class Self>
class MIntOfType : public MInt {
 public:
  explicit MIntOfType(uint64_t value = 0) : MInt(kUniversal, value) {}
  MASNType* Clone() const override { return new Self(static_cast<const Self&>(*this)); }
};

#define ORX_CODEC_ENUMERATION(Name) \
  class Name : public MIntOfType<kUniversalEnumerated, Name> { \
   public: \
    using MIntOfType::MIntOfType; \
  }

ORX_CODEC_ENUMERATION(OPCODE);
ORX_CODEC_ENUMERATION(OlvaneDeviceType);
ORX_CODEC_ENUMERATION(DeviceModel);
ORX_CODEC_ENUMERATION(DeviceStatus);
ORX_CODEC_ENUMERATION(REPEATERSTATE);
ORX_CODEC_ENUMERATION(ConnectedClientType);
ORX_CODEC_ENUMERATION(RoleType);
ORX_CODEC_ENUMERATION(Action);

#undef ORX_CODEC_ENUMERATION

// A decoded BOOLEAN keeps the number it carried (a peer's FF stays FF).
class MBool : public MIntOfType<kUniversalBoolean, MBool> {
 public:
  using MIntOfType::MIntOfType;
};

}  // namespace Orx::Codec
