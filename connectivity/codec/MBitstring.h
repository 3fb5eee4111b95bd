#pragma once
// BIT STRING, and its named-bit form that the protocol's configuration and
// option members use. Bit n lives in data octet n / 8 under the mask
// 0x80 >> (n mod 8): bit 0 is the most significant bit of the first octet.
// A named bit string is written as a named bit list: trailing zero bits are
// left out of the encoding (they stay allocated) and do not count for
// equality, so a string never allocated equals one with no bit set.

#include <vector>

#include "connectivity/codec/MASNType.h"

namespace Orx::Codec {

class MBitstring : public MASNType {
 public:
  MBitstring() : MASNType(kUniversalBitString) {}
  MBitstring(const MBitstring&) = default;
  MBitstring& operator=(const MBitstring&) = default;

  MASNType* Clone() const override { return new MBitstring(*this); }

  // Replaces the data by nbits clear bits; false when nbits < 1.
  bool Allocate(int nbits);
  // False, changing nothing, without data or for a bit outside the count.
  bool SetBit(int bit);
  bool ClearBit(int bit);
  bool GetBit(int bit) const;
  // An octet's bits as eight bits, weight 2^i becoming bit i.
  void SetFromOctet(uint8_t value);
  // The reverse of SetFromOctet, ORed into out; only for one data octet.
  void GetAsOctet(uint8_t& out) const;

  bool HasData() const { return !data_.empty(); }
  int GetBitCount() const { return bitCount_; }
  int GetDataLength() const { return static_cast<int>(data_.size()); }
  const uint8_t* GetData() const { return data_.data(); }
  uint32_t GetUnusedBits() const;
  bool IsNamed() const { return named_; }

  // Same named flag and the same data octets; bit counts are not compared.
  bool IsEqual(const MBitstring& other) const;
  bool IsEqual(const MBitstring* other) const { return other && IsEqual(*other); }
  bool IsNotEqual(const MBitstring& other) const { return !IsEqual(other); }
  bool IsNotEqual(const MBitstring* other) const { return !IsEqual(other); }

  uint32_t GetContentLength() const override;
  uint32_t MeasureContent(AsnSizes&) const override { return 1 + WrittenDataOctets(); }
  void WriteMeasured(uint8_t*& out, uint32_t identifier, const uint32_t*&) const override;
  uint32_t DecodeContent(const uint8_t* data, uint32_t identifier, uint32_t length, uint32_t& pos,
                         AsnDecodeCursor& cursor) override;
  void WriteAssignmentLines(std::string& out, const std::string& prefix, const std::string& name,
                            uint32_t range, const AsnRandom& random) const override;

 protected:
  explicit MBitstring(bool named) : MASNType(kUniversalBitString), named_(named) {}
  // Data octets written (after the unused-bits octet).
  virtual uint32_t WrittenDataOctets() const;

 private:
  bool SetBitTo(int bit, bool on);
  // The unused-bits octet when `written` data octets are written.
  uint32_t UnusedBitsFor(uint32_t written) const;

  bool named_ = false;
  std::vector<uint8_t> data_;
  uint32_t unusedBits_ = 0;
  int32_t bitCount_ = 0;
};

class MBitstring_Named : public MBitstring {
 public:
  MBitstring_Named() : MBitstring(true) {}
  MASNType* Clone() const override { return new MBitstring_Named(*this); }

  // Equal when the set bits are the same: missing or trailing zero octets
  // count as zeros.
  bool IsEqualNamed(const MBitstring_Named& other) const;
  bool IsEqualNamed(const MBitstring_Named* other) const { return other && IsEqualNamed(*other); }
  bool IsNotEqualNamed(const MBitstring_Named& other) const { return !IsEqualNamed(other); }
  bool IsNotEqualNamed(const MBitstring_Named* other) const { return !IsEqualNamed(other); }

  uint32_t GetContentLength() const override;

 protected:
  uint32_t WrittenDataOctets() const override;
};

template <class Self>
class MNamedBitsOfType : public MBitstring_Named {
 public:
  MASNType* Clone() const override { return new Self(static_cast<const Self&>(*this)); }
};

// The configured capabilities of a device row.
class StaticConfig : public MNamedBitsOfType<StaticConfig> {};
// The roles a device holds now.
class DynamicConfig : public MNamedBitsOfType<DynamicConfig> {};
// The variant of a role.
class Options : public MNamedBitsOfType<Options> {};

}  // namespace Orx::Codec
