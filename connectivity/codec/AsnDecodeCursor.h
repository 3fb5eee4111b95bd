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
  bool CanRead(uint64_t pos);
  // Clears `more` when the position is at or past the end; returns `more`.
  bool CheckEnd(uint64_t pos);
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

// The identifier's first octet in bits 31 to 24; a high-tag-number form adds
// up to three continuation octets below it. 0 when nothing could be read.
uint32_t ReadIdentifier(const uint8_t* data, uint32_t& pos, AsnDecodeCursor& cursor);

// A content length, accepted only when the whole content lies inside the
// datagram; the position moves past the length field. 0 when refused.
uint32_t ReadLength(const uint8_t* data, uint32_t& pos, AsnDecodeCursor& cursor);

// ReadLength for a member or element, which must also end by `end`, the end
// of the value that holds it: running past it (the length field included)
// makes the input malformed, so that no value is read into its neighbour.
uint32_t ReadLengthWithin(const uint8_t* data, uint32_t& pos, uint64_t end, AsnDecodeCursor& cursor);

// Number of octets of the length field for a content length.
uint32_t LengthOctets(uint32_t length);

// Writes the length field at `out` and advances it.
void WriteLength(uint32_t length, uint8_t*& out);

// Whether an identifier read by ReadIdentifier is context tag [n], primitive
// or constructed. A high-tag-number form never matches.
bool IsContextTag(uint32_t identifier, uint32_t n);

// The opcode of a PDU without decoding it: the first non-zero member [1] of
// the leading member of a SEQUENCE; 0 when there is none or the datagram is
// not a SEQUENCE of more than 28 octets.
uint64_t PeekContextTag1(const uint8_t* data, AsnDecodeCursor& cursor);

}  // namespace Orx::Codec
