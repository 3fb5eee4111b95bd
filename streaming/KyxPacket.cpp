/*
 * Maps KYX voice burst lengths to packet lengths, names and reads DMR data types, and computes and
 * stores the PI-header CRC. All packet access goes through the bounds-checked field helpers, so a
 * short packet yields nothing rather than a read past its end.
 */
#include "streaming/KyxPacket.h"

namespace Orx::Streaming {

namespace kyx {

// Example: burst length 31 gives a 63-byte packet. Any length outside the four forms gives
// nullopt, so callers can reject the burst.
std::optional<std::size_t> VoiceBurstPacketLength(uint8_t burstLength) {
  switch (burstLength) {
    case kBurstLengthA:
      return kBurstAPacketLength;
    case kBurstLengthPlain:
      return kPlainBurstPacketLength;
    case kBurstLengthPrivacyF:
      return kPrivacyFPacketLength;
    case kBurstLengthE:
      return kBurstEPacketLength;
    default:
      return std::nullopt;
  }
}

}  // namespace kyx

// Any byte converts to the enum. A value with no case, such as 4 or an unmasked 0x4A, falls
// through to "Unknown".
const char* DmrDataTypeName(uint8_t dataType) {
  switch (static_cast<DmrDataType>(dataType)) {
    case DmrDataType::PiHeader:
      return "Encrypted Voice Header / PI Header";
    case DmrDataType::VoiceHeader:
      return "Voice Header";
    case DmrDataType::VoiceTerminator:
      return "Voice Terminator";
    case DmrDataType::Csbk:
      return "CSBK";
    case DmrDataType::DataHeader:
      return "Data Header";
    case DmrDataType::UnconfirmedDataContinuation:
      return "Unconfirmed Data Continuation";
    case DmrDataType::ConfirmedDataContinuation:
      return "Confirmed Data Continuation";
    case DmrDataType::Voice:
      return "Voice";
    case DmrDataType::SyncUndetect:
      return "Sync Undetect";
  }
  return "Unknown";
}

std::ostream& operator<<(std::ostream& os, DmrDataType dataType) {
  return os << DmrDataTypeName(static_cast<uint8_t>(dataType));
}

// Masking drops the top two bits, such as the 0x40 privacy-fields flag, so 0x4A reads as 10,
// Voice.
std::optional<uint8_t> ReadDmrDataType(PacketBytes packet) {
  const auto byte = ReadField(packet, kyx::kDataType);
  if (!byte) return std::nullopt;
  return static_cast<uint8_t>(*byte & kyx::kDataTypeMask);
}

// Each data bit, MSB first, is compared with the register's top bit. The register shifts left and
// takes the polynomial when the two differ. An empty span leaves the register at 0, giving 0xFFFF
// ^ 0x6969 = 0x9696.
uint16_t ComputePiHeaderCrc(std::span<const uint8_t> piHeaderBytes) {
  constexpr uint16_t kPolynomial = 0x1021;
  uint16_t crc = 0;
  for (const uint8_t byte : piHeaderBytes) {
    for (int bit = 7; bit >= 0; --bit) {
      const bool dataBit = ((byte >> bit) & 1) != 0;
      const bool topBit = (crc & 0x8000) != 0;
      crc = static_cast<uint16_t>(crc << 1);
      if (dataBit != topBit) crc ^= kPolynomial;
    }
  }
  return static_cast<uint16_t>(~crc) ^ kyx::kPiCrcMask;
}

// A packet reaching byte 49 also holds the covered bytes 38-47, so the subspan stays in range.
bool WritePiHeaderCrc(WritablePacketBytes packet) {
  if (!HasField(packet, kyx::kPiCrc)) return false;
  const uint16_t crc = ComputePiHeaderCrc(packet.subspan(kyx::kPiCrcCoverageOffset, kyx::kPiCrcCoverageLength));
  return WriteField(packet, kyx::kPiCrc, crc);
}

}  // namespace Orx::Streaming
