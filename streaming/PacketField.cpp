/*
 * Reads, writes and copies fixed big-endian fields inside packet spans, refusing any access that
 * would run past the span's end.
 */
#include "streaming/PacketField.h"

#include <cstring>

namespace Orx::Streaming {

// Width is capped at 4 so the value fits in 32 bits. Example: bytes 01 02 03 read as 0x010203.
std::optional<uint32_t> ReadField(PacketBytes bytes, PacketField field) {
  if (field.width == 0 || field.width > 4 || !HasField(bytes, field)) return std::nullopt;
  uint32_t value = 0;
  for (std::size_t i = 0; i < field.width; ++i) value = (value << 8) | bytes[field.offset + i];
  return value;
}

// Fills from the last byte backward: 0x1234567 in width 3 stores 23 45 67, dropping the higher
// bits.
bool WriteField(WritablePacketBytes bytes, PacketField field, uint32_t value) {
  if (field.width == 0 || field.width > 4 || bytes.size() < field.End()) return false;
  for (std::size_t i = field.width; i-- > 0;) {
    bytes[field.offset + i] = static_cast<uint8_t>(value & 0xFF);
    value >>= 8;
  }
  return true;
}

bool CopyBytes(PacketBytes from, std::size_t fromOffset, WritablePacketBytes to, std::size_t toOffset,
               std::size_t count) {
  // Checks use subtraction so offset plus count cannot overflow. memmove allows overlapping ranges
  // within one buffer.
  if (fromOffset > from.size() || from.size() - fromOffset < count) return false;
  if (toOffset > to.size() || to.size() - toOffset < count) return false;
  if (count != 0) std::memmove(to.data() + toOffset, from.data() + fromOffset, count);
  return true;
}

}  // namespace Orx::Streaming
