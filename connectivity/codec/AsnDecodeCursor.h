#pragma once
// Reading the identifier and length octets of received BER values. Every read
// is bounded by one received datagram, whose length the cursor carries; a read
// past the datagram clears the cursor's valid flag and gives 0, and decoding
// goes on with zeros so that the caller only checks the flag at the end.

#include <cstdint>

namespace Orx::Codec {

class AsnDecodeCursor {
 public:
  explicit AsnDecodeCursor(uint32_t length) : length_(length) {}

  // False once `more` is clear; a position at or past the end clears both
  // flags (a read was attempted beyond the datagram).
  bool CanRead(uint64_t pos) {
    if (!more_) return false;
    if (pos >= length_) more_ = valid_ = false;
    return valid_;
  }
  // Clears `more` when the position is at or past the end; returns `more`.
  bool CheckEnd(uint64_t pos) {
    if (pos >= length_) more_ = false;
    return more_;
  }
  bool IsValid() const { return valid_; }
  bool More() const { return more_; }
  uint32_t Length() const { return length_; }
  // A read found the input malformed (a length beyond the datagram).
  void Invalidate() { more_ = valid_ = false; }
  // A number had significant bits beyond the 64 a value holds; it was kept
  // cut, so a receiver must not take it for what the peer sent.
  void MarkNumberCut() { numberCut_ = true; }
  bool NumberCut() const { return numberCut_; }

 private:
  bool more_ = true;
  bool valid_ = true;
  bool numberCut_ = false;
  uint32_t length_;
};

// Tag classes as SetTag takes them.
inline constexpr int kTagClassUniversal = 0;
inline constexpr int kTagClassContext = 2;
inline constexpr uint8_t kConstructedBit = 0x20;
inline constexpr uint8_t kContextClassBits = 0x80;
inline constexpr uint8_t kHighTagNumber = 0x1F;
inline constexpr uint8_t kLongLengthForm = 0x80;

namespace detail {
// The slow paths of the two readers below, out of line: the continuation
// octets of a high tag number (after `first`), and a whole length field.
uint32_t ReadIdentifierContinuation(uint8_t first, const uint8_t* data, uint32_t& pos, AsnDecodeCursor& cursor);
uint32_t ReadLengthField(const uint8_t* data, uint32_t& pos, AsnDecodeCursor& cursor);
}  // namespace detail

// The identifier's first octet in bits 31 to 24; a high-tag-number form adds
// up to three continuation octets below it. 0 when nothing could be read.
inline uint32_t ReadIdentifier(const uint8_t* data, uint32_t& pos, AsnDecodeCursor& cursor) {
  if (!cursor.CanRead(pos)) return 0;
  const uint8_t first = data[pos++];
  if ((first & kHighTagNumber) != kHighTagNumber) return uint32_t{first} << 24;
  return detail::ReadIdentifierContinuation(first, data, pos, cursor);
}

// A content length, accepted only when the whole content lies inside the
// datagram; the position moves past the length field. 0 when refused.
inline uint32_t ReadLength(const uint8_t* data, uint32_t& pos, AsnDecodeCursor& cursor) {
  if (!cursor.More() || pos >= cursor.Length() || (data[pos] & kLongLengthForm) != 0)
    return detail::ReadLengthField(data, pos, cursor);
  // The short form: one octet, the length itself.
  const uint32_t length = data[pos];
  if (uint64_t{pos} + 1 + length > cursor.Length()) {
    cursor.Invalidate();
    return 0;
  }
  ++pos;
  return length;
}

// ReadLength for a member or element, which must also end by `end`, the end
// of the value that holds it: running past it (the length field included)
// makes the input malformed, so that no value is read into its neighbour.
inline uint32_t ReadLengthWithin(const uint8_t* data, uint32_t& pos, uint64_t end, AsnDecodeCursor& cursor) {
  const uint32_t length = ReadLength(data, pos, cursor);
  if (uint64_t{pos} + length > end) {
    cursor.Invalidate();
    return 0;
  }
  return length;
}

// Number of octets of the length field for a content length.
uint32_t LengthOctets(uint32_t length);

// Writes the length field at `out` and advances it.
void WriteLength(uint32_t length, uint8_t*& out);

// Whether an identifier read by ReadIdentifier is context tag [n], primitive
// or constructed. A high-tag-number form never matches.
inline bool IsContextTag(uint32_t identifier, uint32_t n) {
  const uint8_t first = static_cast<uint8_t>(identifier >> 24);
  if ((first & kHighTagNumber) == kHighTagNumber) return false;
  return (first & ~kConstructedBit) == kContextClassBits + n;
}

// The opcode of a PDU without decoding it: the first non-zero member [1] of
// the leading member of a SEQUENCE; 0 when there is none or the datagram is
// not a SEQUENCE of more than 28 octets.
uint64_t PeekContextTag1(const uint8_t* data, AsnDecodeCursor& cursor);

}  // namespace Orx::Codec
