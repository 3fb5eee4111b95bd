/*
 * Encodes, decodes and prints assignment lines for the unsigned number of MInt and its typed
 * kinds: one identifier octet, one length octet, then the number big-endian in as many octets as
 * ContentLength gives.
 */
#include "connectivity/codec/MInt.h"

#include <cstdio>

namespace Orx::Codec {

// n is at most 9, reached only by an INTEGER whose top bit of 64 is set, so one length octet holds
// it. Only then n exceeds the eight octets of value_, and the extra octet is written as 00. A
// shorter leading 00 comes from the shift itself: 0x80 as INTEGER has n = 2 and is written 00 80.
void MInt::WriteMeasured(uint8_t*& out, uint32_t identifier, const uint32_t*&) const {
  uint32_t n = ContentLength();
  *out++ = static_cast<uint8_t>(identifier);
  *out++ = static_cast<uint8_t>(n);
  if (n > sizeof value_) {
    *out++ = 0;
    n = sizeof value_;
  }
  for (uint32_t i = n; i > 0; --i) *out++ = static_cast<uint8_t>(value_ >> (8 * (i - 1)));
}

uint32_t MInt::DecodeContent(const uint8_t* data, uint32_t identifier, uint32_t length, uint32_t& pos,
                             AsnDecodeCursor& cursor) {
  SetIdentifier(identifier);
  // Longer contents keep their low 64 bits; the cursor learns that a
  // significant octet was cut off (leading zero octets are not).
  for (uint32_t i = 0; i + 8 < length; ++i) {
    if (data[pos + i] != 0) {
      cursor.MarkNumberCut();
      break;
    }
  }
  uint64_t value = 0;
  // Octets ahead of the last eight shift out of the 64-bit value.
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
