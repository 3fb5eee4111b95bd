#pragma once
// The base of every value of the connectivity protocol: each PDU, each payload
// record and each member down to single integers and booleans.
//
// Encoding is two passes over the value: the size pass notes the content
// length of every constructed value in the order the write pass meets them,
// and the write pass fills one buffer of the exact size, taking each length
// from those notes instead of summing the members again at every level. The
// notes live in the encoding (AsnSizes), not in the value: so encoding only
// reads the value, an unchanged value always encodes to the same octets, and
// a value may be encoded on several threads at once while nobody changes it.
// EncodedSize alone (one walk, nothing kept) stays for callers. Decoding fills
// a value in place from a received datagram and reports failure only through
// the AsnDecodeCursor. Nothing here throws, locks or prints.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "connectivity/codec/AsnDecodeCursor.h"

namespace Orx::Codec {

// Universal tag numbers of the types the protocol uses.
inline constexpr int32_t kUniversalBoolean = 1;
inline constexpr int32_t kUniversalInteger = 2;
inline constexpr int32_t kUniversalBitString = 3;
inline constexpr int32_t kUniversalEnumerated = 10;
inline constexpr int32_t kUniversalUtf8String = 12;
inline constexpr int32_t kUniversalSequence = 16;
inline constexpr int32_t kUniversalSet = 17;

// An encoding; the caller owns it and frees it by dropping it.
using AsnBuffer = std::unique_ptr<uint8_t[]>;

class MASNType;

// Called for each member of a record, in declaration order.
using AsnMemberVisitor = std::function<void(uint32_t tag, const char* name, MASNType& member)>;

// The random source of WriteAssignmentLines: a number below the range given.
using AsnRandom = std::function<uint32_t(uint32_t range)>;

class Descriptor;

// The size pass's notes: the content lengths of the constructed values of one
// encoding, in write order. A row's notes fit in the inline part, so encoding
// a row allocates nothing besides its output; a long list moves to the heap.
class AsnSizes {
 public:
  AsnSizes() = default;
  AsnSizes(const AsnSizes&) = delete;
  AsnSizes& operator=(const AsnSizes&) = delete;

  // A slot for a content length that the caller sets once it is summed.
  size_t Add() {
    if (size_ == capacity_) Grow();
    return size_++;
  }
  void Set(size_t slot, uint32_t length) { data_[slot] = length; }
  const uint32_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  void Grow();

  static constexpr size_t kInline = 64;
  uint32_t inline_[kInline];
  std::unique_ptr<uint32_t[]> heap_;
  uint32_t* data_ = inline_;
  size_t size_ = 0;
  size_t capacity_ = kInline;
};

class MASNType {
 public:
  virtual ~MASNType() = default;

  // A heap copy of the value, members and elements copied deeply.
  virtual MASNType* Clone() const = 0;

  // 1 (identifier) + length field + content.
  uint32_t EncodedSize() const;
  uint32_t LengthOctets(uint32_t length) const;

  // The complete encoding of the value with its universal identifier, at
  // least minSize octets long (the rest 0); *outLength gets its length.
  AsnBuffer Encode(uint32_t* outLength, uint32_t minSize = 0) const;

  // Stores the identifier octet for the given class (0 universal, 2 context)
  // and tag number; records tag their members with their own tag numbers.
  virtual void SetTag(int tagClass, int tagNumber);

  // Reads an identifier and a length at pos, then the content.
  uint32_t Decode(const uint8_t* data, uint32_t& pos, AsnDecodeCursor& cursor);
  // Fills the value from `length` content octets at pos (already checked to
  // lie inside the datagram) and moves pos past them.
  virtual uint32_t DecodeContent(const uint8_t* data, uint32_t identifier, uint32_t length,
                                 uint32_t& pos, AsnDecodeCursor& cursor);
  // The whole datagram from position 0; returns the position after the value.
  uint32_t DecodeFrom(const uint8_t* data, AsnDecodeCursor& cursor);
  // Skips the outer identifier and length and decodes the first member of the
  // enclosing value into this one (the descriptor of a PDU).
  uint32_t DecodeLeadingMember(const uint8_t* data, AsnDecodeCursor& cursor);

  // A query that no value answers; kept for the protocol's interface.
  virtual bool QueryMember(const void* item, uint32_t index, bool deep) const;

  // Sets a numeric leaf; other values ignore it.
  virtual void setValue(uint64_t value);

  virtual uint64_t GetOpcode() const { return 0; }
  virtual Descriptor* GetDescriptor() { return nullptr; }
  virtual const Descriptor* GetDescriptor() const { return nullptr; }

  // Appends source lines that assign random values (below `range`) to every
  // leaf of the value, for test generators; a value without leaves writes
  // its prefix unchanged.
  virtual void WriteAssignmentLines(std::string& out, const std::string& prefix,
                                    const std::string& name, uint32_t range,
                                    const AsnRandom& random) const;

  // Visits the members of a record; leaves and lists have none.
  virtual void VisitMembers(const AsnMemberVisitor&) {}

  // The content length of the value as it would be encoded now.
  virtual uint32_t GetContentLength() const = 0;
  // Writes identifier, length field and content at `out` and advances it:
  // both passes, for one value on its own.
  void WriteOctets(uint8_t*& out, uint32_t identifier) const;

  // The size pass: the content length; a constructed value also notes its own
  // content length, then its members' (leaves note nothing).
  virtual uint32_t MeasureContent(AsnSizes& sizes) const = 0;
  // The write pass: identifier, length field and content at `out`; a
  // constructed value takes its content length, then its members', from
  // `next`, which walks the notes of the size pass over the same value.
  virtual void WriteMeasured(uint8_t*& out, uint32_t identifier, const uint32_t*& next) const = 0;
  // The identifier last given by SetTag or read by a decode.
  uint32_t GetIdentifier() const { return identifier_; }
  void SetIdentifier(uint32_t identifier) { identifier_ = identifier; }
  int32_t GetUniversalTag() const { return universalTag_; }
  void SetUniversalTag(int32_t universalTag) { universalTag_ = universalTag; }
  // The identifier octet this value has at top level or as a list element.
  uint32_t UniversalIdentifier() const {
    return (IsConstructed() ? kConstructedBit : 0) + static_cast<uint32_t>(universalTag_);
  }
  // The identifier octet this value has as member [n] of a record.
  uint32_t ContextIdentifier(uint32_t n) const {
    return kContextClassBits + (IsConstructed() ? kConstructedBit : 0) + n;
  }
  bool IsConstructed() const { return universalTag_ == kUniversalSequence || universalTag_ == kUniversalSet; }

 protected:
  explicit MASNType(int32_t universalTag);
  MASNType(const MASNType&) = default;
  MASNType& operator=(const MASNType&) = default;

 private:
  int32_t universalTag_;
  uint32_t identifier_ = 0;
};

// 1 (identifier) + length field + content, for a content length. Most
// lengths are short: their one-octet field is inline in the encoder's loops.
inline uint32_t EncodedSizeFor(uint32_t contentLength) {
  return (contentLength < kLongLengthForm ? 2 : 1 + LengthOctets(contentLength)) + contentLength;
}
inline void WriteLengthField(uint32_t length, uint8_t*& out) {
  if (length < kLongLengthForm)
    *out++ = static_cast<uint8_t>(length);
  else
    WriteLength(length, out);
}

// The complete encoding of a value as bytes.
inline std::vector<uint8_t> EncodeToBytes(const MASNType& value) {
  uint32_t length = 0;
  const AsnBuffer bytes = value.Encode(&length);
  return std::vector<uint8_t>(bytes.get(), bytes.get() + length);
}

}  // namespace Orx::Codec
