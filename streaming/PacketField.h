#pragma once
// Fixed-position fields of the media packets. Media packets arrive from the
// radio systems' gateways, so every read and write goes through these
// bounds-checked helpers: a field that does not fit inside the packet reads as
// nothing and is not written.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "foundation/SharedBuffer.h"

namespace Orx::Streaming {

// One big-endian unsigned field of 1 to 4 bytes at a fixed offset.
struct PacketField {
  std::size_t offset;
  std::size_t width;

  constexpr std::size_t End() const { return offset + width; }
};

using PacketBytes = std::span<const uint8_t>;
using WritablePacketBytes = std::span<uint8_t>;

// The bytes of a packet buffer (an empty span for an empty or absent buffer).
inline PacketBytes BytesOf(const SharedBuffer& packet) { return {GetBufferData(packet), GetBufferSize(packet)}; }
inline WritablePacketBytes WritableBytesOf(const SharedBuffer& packet) {
  return {GetBufferData(packet), GetBufferSize(packet)};
}

// The field's value, or nothing when the packet ends before the field does.
std::optional<uint32_t> ReadField(PacketBytes bytes, PacketField field);
// Writes the low 8 x width bits of value; false (and nothing written) when the
// packet ends before the field does.
bool WriteField(WritablePacketBytes bytes, PacketField field, uint32_t value);

// Whether the packet holds every byte up to the end of the field.
inline bool HasField(PacketBytes bytes, PacketField field) { return bytes.size() >= field.End(); }

// Copies count bytes from one packet position to another; false (and nothing
// copied) when either range lies outside its packet.
bool CopyBytes(PacketBytes from, std::size_t fromOffset, WritablePacketBytes to, std::size_t toOffset,
               std::size_t count);

// The fixed 12-byte RTP header that both layouts embed (version 2, no padding,
// extension or contributing sources, marker 0).
namespace rtp {
inline constexpr uint8_t kVersionByte = 0x80;
inline constexpr uint8_t kPayloadTypeVoice = 0x5D;       // payload type 93
inline constexpr uint8_t kPayloadTypeTerminator = 0x5E;  // payload type 94, JOV terminator bursts
// One packet per 60 ms at the gateways' 8 kHz media clock.
inline constexpr uint32_t kTimestampStep = 480;
}  // namespace rtp

// Radio ids travel as 24-bit numbers.
inline constexpr uint32_t kRadioIdMask = 0xFFFFFF;

}  // namespace Orx::Streaming
