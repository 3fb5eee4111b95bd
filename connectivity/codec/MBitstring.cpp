/*
 * Keeps a bit string as a bit count and data octets, with bit 0 as the most significant bit of the
 * first octet. Encoding writes an unused-bits octet and then the data octets. Decoding reads them
 * back and clears the padding bits. When named_ is set, the unused-bit count comes from the last
 * written octet, and MBitstring_Named writes only up to the last octet that holds a set bit.
 */
#include "connectivity/codec/MBitstring.h"

#include <algorithm>
#include <cstdio>

namespace Orx::Codec {
namespace {

// Bit 9 is 0x40 of the second octet.
uint8_t BitMask(int bit) { return static_cast<uint8_t>(0x80 >> (bit % 8)); }

// Counts the zero bits from the least significant end: 0x20 gives 5 and 0 gives 8.
uint32_t TrailingZeroBits(uint8_t octet) {
  uint32_t n = 0;
  while (n < 8 && (octet & (1u << n)) == 0) ++n;
  return n;
}

}  // namespace

// Rounds the octet count up and clears every bit: 10 bits take 2 octets. A count below 1 leaves
// the string as it was.
bool MBitstring::Allocate(int nbits) {
  if (nbits < 1) return false;
  bitCount_ = nbits;
  data_.assign((static_cast<size_t>(nbits) + 7) / 8, 0);
  return true;
}

bool MBitstring::SetBitTo(int bit, bool on) {
  // A bit outside the count, or any bit before Allocate, changes nothing and returns false.
  if (data_.empty() || bit < 0 || bit >= bitCount_) return false;
  uint8_t& octet = data_[static_cast<size_t>(bit) / 8];
  octet = on ? (octet | BitMask(bit)) : (octet & ~BitMask(bit));
  return true;
}

bool MBitstring::SetBit(int bit) { return SetBitTo(bit, true); }
bool MBitstring::ClearBit(int bit) { return SetBitTo(bit, false); }

bool MBitstring::GetBit(int bit) const {
  if (data_.empty() || bit < 0 || bit >= bitCount_) return false;
  return (data_[static_cast<size_t>(bit) / 8] & BitMask(bit)) != 0;
}

// Octet bit i (value 1<<i) becomes string bit i (mask 0x80>>i), so the order is reversed: 0x01 is
// stored as 0x80.
void MBitstring::SetFromOctet(uint8_t value) {
  Allocate(8);
  for (int i = 0; i < 8; ++i)
    if (value & (1u << i)) SetBit(i);
}

// The bits are ORed into out without clearing it first, and nothing happens unless there is
// exactly one data octet.
void MBitstring::GetAsOctet(uint8_t& out) const {
  if (data_.size() != 1) return;
  for (int i = 0; i < 8; ++i)
    if (GetBit(i)) out |= static_cast<uint8_t>(1u << i);
}

uint32_t MBitstring::GetUnusedBits() const { return UnusedBitsFor(WrittenDataOctets()); }

// For a named string, a last written octet of 0x20 gives 5; with nothing written it gives 0.
// Otherwise the count kept from a decode is used, which starts at 0.
uint32_t MBitstring::UnusedBitsFor(uint32_t written) const {
  if (!named_) return unusedBits_;
  return written == 0 ? 0 : TrailingZeroBits(data_[written - 1]);
}

uint32_t MBitstring::WrittenDataOctets() const { return static_cast<uint32_t>(data_.size()); }

uint32_t MBitstring::GetContentLength() const { return 1 + WrittenDataOctets(); }

// A leaf takes no note from the size pass, so the notes pointer is not used.
void MBitstring::WriteMeasured(uint8_t*& out, uint32_t identifier, const uint32_t*&) const {
  const uint32_t n = WrittenDataOctets();
  *out++ = static_cast<uint8_t>(identifier);
  WriteLengthField(1 + n, out);
  *out++ = static_cast<uint8_t>(UnusedBitsFor(n));
  std::copy_n(data_.data(), n, out);
  out += n;
}

uint32_t MBitstring::DecodeContent(const uint8_t* data, uint32_t identifier, uint32_t length,
                                   uint32_t& pos, AsnDecodeCursor& cursor) {
  SetIdentifier(identifier);
  data_.clear();
  unusedBits_ = 0;
  bitCount_ = 0;
  // An empty content has no unused-bits octet to read: no data, no bits.
  if (length > 0) {
    unusedBits_ = data[pos];
    data_.assign(data + pos + 1, data + pos + length);
    // With a length of 3 and 4 unused bits, the count is 12 bits. With a length of 1 and 3 unused
    // bits, it is -3, which clamps to 0.
    int64_t usable = 8 * int64_t{length - 1} - unusedBits_;
    bitCount_ = static_cast<int32_t>(std::clamp<int64_t>(usable, 0, 8 * int64_t{length - 1}));
    // Padding bits are no bits: a peer's set padding must not come back as
    // set bits once the string is written again (a named list is trimmed to
    // its last set bit).
    const size_t kept = static_cast<size_t>(bitCount_);
    // With 12 bits kept, data_[1] is masked with 0xF0, which keeps its top 4 bits; the fill then
    // starts at octet 2 and clears any octets beyond.
    if (kept % 8 != 0) data_[kept / 8] &= static_cast<uint8_t>(0xFF00u >> (kept % 8));
    std::fill(data_.begin() + static_cast<std::ptrdiff_t>((kept + 7) / 8), data_.end(), uint8_t{0});
  }
  // pos moves past the content in every case, the empty one included, and any overrun is reported
  // only through the cursor.
  pos += length;
  cursor.CheckEnd(pos);
  return pos;
}

// Only the named flag and the raw octets are compared; the bit count and the unused-bit count are
// not.
bool MBitstring::IsEqual(const MBitstring& other) const {
  if (named_ != other.named_) return false;
  return data_ == other.data_;
}

void MBitstring::WriteAssignmentLines(std::string& out, const std::string& prefix,
                                      const std::string& name, uint32_t range,
                                      const AsnRandom& random) const {
  // An unnamed string writes just the prefix. A named one writes Allocate(range) for both targets,
  // then two random bits, each set on both targets.
  if (!named_) return MASNType::WriteAssignmentLines(out, prefix, name, range, random);
  std::string member = name + ".";
  char line[1024];
  std::snprintf(line, sizeof line, "\t%s%sAllocate(%u);\n\t_%s%sAllocate(%u);\n", prefix.c_str(),
                member.c_str(), range, prefix.c_str(), member.c_str(), range);
  out += line;
  for (int i = 0; i < 2; ++i) {
    unsigned bit = random(range);
    std::snprintf(line, sizeof line, "\t%s%sSetBit(%u);\n\t_%s%sSetBit(%u);\n", prefix.c_str(),
                  member.c_str(), bit, prefix.c_str(), member.c_str(), bit);
    out += line;
  }
}

// With a bit count of 12 and data {0x80, 0, 0}, two octets are considered and the trailing zero
// octet is dropped, so 1 octet is written.
uint32_t MBitstring_Named::WrittenDataOctets() const {
  // Only the octets up to the last one with a bit set inside the bit count.
  size_t considered = std::min(GetData() ? static_cast<size_t>(GetDataLength()) : 0,
                               (static_cast<size_t>(GetBitCount()) + 7) / 8);
  while (considered > 0 && GetData()[considered - 1] == 0) --considered;
  return static_cast<uint32_t>(considered);
}

uint32_t MBitstring_Named::GetContentLength() const { return 1 + WrittenDataOctets(); }

// Missing octets count as zero, so {0x80} equals {0x80, 0x00}; bit counts are not compared.
bool MBitstring_Named::IsEqualNamed(const MBitstring_Named& other) const {
  size_t a = static_cast<size_t>(GetDataLength()), b = static_cast<size_t>(other.GetDataLength());
  for (size_t i = 0; i < std::max(a, b); ++i) {
    uint8_t x = i < a ? GetData()[i] : 0, y = i < b ? other.GetData()[i] : 0;
    if (x != y) return false;
  }
  return true;
}

}  // namespace Orx::Codec
