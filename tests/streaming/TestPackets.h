#pragma once
// Media packets for the tests, built byte by byte from the layouts.

#include <cstdint>
#include <vector>

#include "foundation/SharedBuffer.h"
#include "streaming/JovPacket.h"
#include "streaming/KyxPacket.h"

namespace packets {

using namespace Orx::Streaming;

inline SharedBuffer ToBuffer(const std::vector<uint8_t>& bytes) { return CopyToSharedBuffer(bytes.data(), bytes.size()); }

inline std::vector<uint8_t> Bytes(const SharedBuffer& packet) {
  return std::vector<uint8_t>(GetBufferData(packet), GetBufferData(packet) + GetBufferSize(packet));
}

// A KYX packet of the given data type byte and burst length; its length
// follows the burst form (52 bytes for headers and terminators).
inline SharedBuffer Kyx(uint8_t dataTypeByte, uint8_t burstLength = 0, uint8_t packetType = 0x80,
                        uint32_t source = 100, uint32_t target = 200) {
  std::size_t length = kyx::VoiceBurstPacketLength(burstLength).value_or(kyx::kHeaderPacketLength);
  std::vector<uint8_t> bytes(length, 0);
  WriteField(bytes, kyx::kPacketType, packetType);
  WriteField(bytes, kyx::kSourceId, source);
  WriteField(bytes, kyx::kTargetId, target);
  WriteField(bytes, kyx::kDataType, dataTypeByte);
  WriteField(bytes, kyx::kBurstLength, burstLength);
  return ToBuffer(bytes);
}
inline SharedBuffer KyxVoice(uint8_t burstLength = 20) { return Kyx(0x0A, burstLength); }
inline SharedBuffer KyxTerminator() { return Kyx(0x02); }

inline SharedBuffer Jov(EnumJovBurstType burstType, uint8_t callType = 1, uint32_t source = 100,
                        uint32_t target = 200) {
  std::vector<uint8_t> bytes(jov::kPacketLength, 0);
  WriteField(bytes, jov::kPacketHeader, jov::kPacketHeaderValue);
  WriteField(bytes, jov::kCallType, callType);
  WriteField(bytes, jov::kSourceId, source);
  WriteField(bytes, jov::kTargetId, target);
  WriteField(bytes, jov::kBurstType, static_cast<uint8_t>(burstType));
  return ToBuffer(bytes);
}

inline std::optional<EnumJovBurstType> BurstOf(const SharedBuffer& packet) {
  return ReadJovBurstType(BytesOf(packet));
}

}  // namespace packets
