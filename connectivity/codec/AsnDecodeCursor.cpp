#include "connectivity/codec/AsnDecodeCursor.h"

namespace Orx::Codec {
namespace {

constexpr uint32_t kMaxIdentifierContinuations = 3;
// The third threshold of the length field is the protocol's, not X.690's:
// lengths from 0xFFFFA7 up already take four octets after the first.
constexpr uint32_t kLongestThreeOctetLength = 0xFFFFA6;

}  // namespace

namespace detail {

uint32_t ReadIdentifierContinuation(uint8_t first, const uint8_t* data, uint32_t& pos, AsnDecodeCursor& cursor) {
  uint32_t identifier = uint32_t{first} << 24;
  for (uint32_t i = 0; i < kMaxIdentifierContinuations; ++i) {
    if (!cursor.CanRead(pos)) return 0;
    uint8_t octet = data[pos++];
    identifier |= uint32_t{octet} << (16 - 8 * i);
    if ((octet & 0x80) == 0) break;
  }
  return identifier;
}

uint32_t ReadLengthField(const uint8_t* data, uint32_t& pos, AsnDecodeCursor& cursor) {
  if (!cursor.CanRead(pos)) return 0;
  uint8_t first = data[pos];
  uint64_t fieldEnd = uint64_t{pos} + 1;
  uint64_t length = first;
  if (first & kLongLengthForm) {
    uint32_t count = first & 0x7F;
    // The whole field must be inside the datagram before it is read.
    if (!cursor.CanRead(uint64_t{pos} + count)) return 0;
    length = 0;
    for (uint32_t i = 1; i <= count; ++i) {
      length = (length << 8) | data[pos + i];
      // Leading zero octets are allowed; a value beyond the datagram is not,
      // and stopping here keeps it from wrapping.
      if (length > cursor.Length()) break;
    }
    fieldEnd += count;
  }
  // The content end is computed in 64 bits, so a huge length cannot wrap onto
  // a position inside the datagram.
  if (fieldEnd + length > cursor.Length()) {
    if (cursor.More()) cursor.Invalidate();
    return 0;
  }
  pos = static_cast<uint32_t>(fieldEnd);
  return static_cast<uint32_t>(length);
}

}  // namespace detail

uint32_t LengthOctets(uint32_t length) {
  if (length < 0x80) return 1;
  if (length < 0x100) return 2;
  if (length < 0x10000) return 3;
  if (length <= kLongestThreeOctetLength) return 4;
  return 5;
}

void WriteLength(uint32_t length, uint8_t*& out) {
  uint32_t n = LengthOctets(length);
  if (n == 1) {
    *out++ = static_cast<uint8_t>(length);
    return;
  }
  *out++ = static_cast<uint8_t>(kLongLengthForm + (n - 1));
  for (uint32_t i = n - 1; i > 0; --i) *out++ = static_cast<uint8_t>(length >> (8 * (i - 1)));
}

uint64_t PeekContextTag1(const uint8_t* data, AsnDecodeCursor& cursor) {
  constexpr uint8_t kSequenceIdentifier = 0x30;
  constexpr uint32_t kShortestPdu = 28;
  if (cursor.Length() <= kShortestPdu || data[0] != kSequenceIdentifier) return 0;
  uint32_t pos = 0;
  ReadIdentifier(data, pos, cursor);
  ReadLength(data, pos, cursor);
  ReadIdentifier(data, pos, cursor);
  uint32_t leadingLength = ReadLength(data, pos, cursor);
  uint64_t leadingEnd = uint64_t{pos} + leadingLength;
  while (cursor.IsValid() && cursor.CheckEnd(pos) && pos < leadingEnd) {
    uint32_t identifier = ReadIdentifier(data, pos, cursor);
    uint32_t length = ReadLength(data, pos, cursor);
    if (!cursor.IsValid()) return 0;
    if (IsContextTag(identifier, 1)) {
      uint64_t value = 0;
      for (uint32_t i = 0; i < length; ++i) value = (value << 8) | data[pos + i];
      if (value != 0) return value;
    }
    pos += length;
  }
  return 0;
}

}  // namespace Orx::Codec
