#include "connectivity/codec/MASNType.h"

#include <cstring>

namespace Orx::Codec {

MASNType::MASNType(int32_t universalTag) : universalTag_(universalTag) {
  identifier_ = UniversalIdentifier();
}

bool MASNType::IsConstructed() const {
  return universalTag_ == kUniversalSequence || universalTag_ == kUniversalSet;
}

uint32_t MASNType::UniversalIdentifier() const {
  return (IsConstructed() ? kConstructedBit : 0) + static_cast<uint32_t>(universalTag_);
}

uint32_t MASNType::ContextIdentifier(uint32_t n) const {
  return kContextClassBits + (IsConstructed() ? kConstructedBit : 0) + n;
}

void MASNType::SetTag(int tagClass, int tagNumber) {
  identifier_ = tagClass == kTagClassContext ? ContextIdentifier(static_cast<uint32_t>(tagNumber))
                                             : UniversalIdentifier();
}

uint32_t MASNType::EncodedSize() const {
  uint32_t content = GetContentLength();
  return 1 + Orx::Codec::LengthOctets(content) + content;
}

uint32_t MASNType::LengthOctets(uint32_t length) const { return Orx::Codec::LengthOctets(length); }

void MASNType::WriteOctets(uint8_t*& out, uint32_t identifier) const {
  *out++ = static_cast<uint8_t>(identifier);
  WriteLength(GetContentLength(), out);
  WriteContent(out);
}

AsnBuffer MASNType::Encode(uint32_t* outLength, uint32_t minSize) const {
  uint32_t size = EncodedSize();
  if (minSize > size) size = minSize;
  AsnBuffer buffer(new uint8_t[size]);
  std::memset(buffer.get(), 0, size);
  uint8_t* out = buffer.get();
  WriteOctets(out, UniversalIdentifier());
  if (outLength) *outLength = size;
  return buffer;
}

uint32_t MASNType::Decode(const uint8_t* data, uint32_t& pos, AsnDecodeCursor& cursor) {
  uint32_t identifier = ReadIdentifier(data, pos, cursor);
  uint32_t length = ReadLength(data, pos, cursor);
  return DecodeContent(data, identifier, length, pos, cursor);
}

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
  ReadLength(data, pos, cursor);
  Decode(data, pos, cursor);
  return pos;
}

bool MASNType::QueryMember(const void*, uint32_t, bool) const { return false; }

void MASNType::setValue(uint64_t) {}

void MASNType::WriteAssignmentLines(std::string& out, const std::string& prefix, const std::string&,
                                    uint32_t, const AsnRandom&) const {
  out += prefix;
}

}  // namespace Orx::Codec
