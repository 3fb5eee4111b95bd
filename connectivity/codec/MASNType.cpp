/*
 * Holds the shared steps of every protocol value. Construction and SetTag choose between the
 * universal and the context identifier. Encode and WriteOctets each run the size pass into a fresh
 * AsnSizes and then the write pass, which reads those notes in the same order. Decode reads an
 * identifier and a length, then hands the content to the virtual DecodeContent. The base
 * DecodeContent, QueryMember, setValue and WriteAssignmentLines do no more than return, ignore
 * their input or append the prefix.
 */
#include "connectivity/codec/MASNType.h"

#include <algorithm>
#include <cstring>

namespace Orx::Codec {

MASNType::MASNType(int32_t universalTag) : universalTag_(universalTag) {
  identifier_ = UniversalIdentifier();
}

// Any class other than context, universal 0 included, gives the universal identifier and ignores
// the tag number.
void MASNType::SetTag(int tagClass, int tagNumber) {
  identifier_ = tagClass == kTagClassContext ? ContextIdentifier(static_cast<uint32_t>(tagNumber))
                                             : UniversalIdentifier();
}

// The notes already taken are copied, so slots handed out by Add keep their lengths; capacity goes
// 64 inline, then 1,024, 2,048 and so on.
void AsnSizes::Grow() {
  // A 300-row list notes about 1,700 lengths: one step from the inline part
  // to room for 1,024, then doubling.
  constexpr size_t kFirstHeapCapacity = 1024;
  size_t capacity = capacity_ == kInline ? kFirstHeapCapacity : 2 * capacity_;
  std::unique_ptr<uint32_t[]> heap(new uint32_t[capacity]);
  std::copy_n(data_, size_, heap.get());
  heap_ = std::move(heap);
  data_ = heap_.get();
  capacity_ = capacity;
}

uint32_t MASNType::EncodedSize() const { return EncodedSizeFor(GetContentLength()); }

uint32_t MASNType::LengthOctets(uint32_t length) const { return Orx::Codec::LengthOctets(length); }

// The notes are local to this call, so one value can be written on its own.
void MASNType::WriteOctets(uint8_t*& out, uint32_t identifier) const {
  AsnSizes sizes;
  MeasureContent(sizes);
  const uint32_t* next = sizes.data();
  WriteMeasured(out, identifier, next);
}

AsnBuffer MASNType::Encode(uint32_t* outLength, uint32_t minSize) const {
  AsnSizes sizes;
  const uint32_t encoded = EncodedSizeFor(MeasureContent(sizes));
  // With an encoding of 10 octets and minSize 16, the buffer is 16 octets and the last 6 are 0.
  const uint32_t size = std::max(encoded, minSize);
  AsnBuffer buffer(new uint8_t[size]);
  uint8_t* out = buffer.get();
  const uint32_t* next = sizes.data();
  WriteMeasured(out, UniversalIdentifier(), next);
  // Only the octets past the encoding, up to the minimum size, are still
  // unwritten; they go out as 0.
  std::memset(out, 0, size - static_cast<uint32_t>(out - buffer.get()));
  if (outLength) *outLength = size;
  return buffer;
}

uint32_t MASNType::Decode(const uint8_t* data, uint32_t& pos, AsnDecodeCursor& cursor) {
  uint32_t identifier = ReadIdentifier(data, pos, cursor);
  uint32_t length = ReadLength(data, pos, cursor);
  return DecodeContent(data, identifier, length, pos, cursor);
}

// The base reads no content and leaves pos where it is.
uint32_t MASNType::DecodeContent(const uint8_t*, uint32_t, uint32_t, uint32_t& pos, AsnDecodeCursor&) {
  return pos;
}

uint32_t MASNType::DecodeFrom(const uint8_t* data, AsnDecodeCursor& cursor) {
  uint32_t pos = 0;
  Decode(data, pos, cursor);
  return pos;
}

uint32_t MASNType::DecodeLeadingMember(const uint8_t* data, AsnDecodeCursor& cursor) {
  uint32_t pos = 0;
  ReadIdentifier(data, pos, cursor);
  const uint32_t length = ReadLength(data, pos, cursor);
  // The member lies within the enclosing value, as the whole decode reads it.
  const uint64_t end = uint64_t{pos} + length;
  const uint32_t identifier = ReadIdentifier(data, pos, cursor);
  const uint32_t memberLength = ReadLengthWithin(data, pos, end, cursor);
  // Once a read has failed, the content is left unread and pos stays where the reading stopped.
  if (cursor.IsValid()) DecodeContent(data, identifier, memberLength, pos, cursor);
  return pos;
}

bool MASNType::QueryMember(const void*, uint32_t, bool) const { return false; }

void MASNType::setValue(uint64_t) {}

void MASNType::WriteAssignmentLines(std::string& out, const std::string& prefix, const std::string&,
                                    uint32_t, const AsnRandom&) const {
  out += prefix;
}

}  // namespace Orx::Codec
