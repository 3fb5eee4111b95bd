#include "connectivity/codec/MInt.h"

#include <cstdio>

namespace Orx::Codec {
namespace {

uint32_t SignificantOctets(uint64_t value) {
  uint32_t n = 1;
  while (n < 8 && (value >> (8 * n)) != 0) ++n;
  return n;
}

}  // namespace

uint32_t MInt::GetContentLength() const {
  uint32_t n = SignificantOctets(value_);
  bool topBitSet = (value_ >> (8 * n - 1)) & 1;
  if (GetUniversalTag() == kUniversalInteger && value_ != 0 && topBitSet) ++n;
  return n;
}

void MInt::WriteContent(uint8_t*& out) const {
  uint32_t n = GetContentLength();
  for (uint32_t i = n; i > 0; --i) {
    uint32_t shift = 8 * (i - 1);
    *out++ = shift < 64 ? static_cast<uint8_t>(value_ >> shift) : 0;
  }
}

uint32_t MInt::DecodeContent(const uint8_t* data, uint32_t identifier, uint32_t length, uint32_t& pos,
                             AsnDecodeCursor& cursor) {
  SetIdentifier(identifier);
  // Longer contents keep their low 64 bits.
  uint64_t value = 0;
  for (uint32_t i = 0; i < length; ++i) value = (value << 8) | data[pos + i];
  value_ = value;
  pos += length;
  cursor.CheckEnd(pos);
  return pos;
}

void MInt::WriteAssignmentLines(std::string& out, const std::string& prefix, const std::string& name,
                                uint32_t range, const AsnRandom& random) const {
  std::string path = prefix + name;
  unsigned value = random(range);
  char line[1024];
  std::snprintf(line, sizeof line, "\t%s.setValue(0x%x);\n\t_%s = 0x%x;\n", path.c_str(), value,
                path.c_str(), value);
  out += line;
}

}  // namespace Orx::Codec
