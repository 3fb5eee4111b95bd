#pragma once
// The KYX media packet: a gateway header, the RTP header and one DMR burst
// (data types, full link control and PI header as ETSI TS 102 361 defines
// them). Packets are 52, 57, 63 or 66 bytes long, told by the burst.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>

#include "streaming/PacketField.h"

namespace Orx::Streaming {

namespace kyx {

// Gateway header.
inline constexpr PacketField kPacketType{0, 1};
inline constexpr PacketField kSourceId{6, 3};
inline constexpr PacketField kTargetId{9, 3};
inline constexpr PacketField kLayoutMarker{12, 1};
inline constexpr PacketField kVoicePrivacyMarker{17, 1};

// RTP header.
inline constexpr PacketField kRtpVersion{18, 1};
inline constexpr PacketField kRtpPayloadType{19, 1};
inline constexpr PacketField kRtpSequence{20, 2};
inline constexpr PacketField kRtpTimestamp{22, 4};
inline constexpr PacketField kRtpSsrc{26, 4};

// Burst.
inline constexpr PacketField kDataType{30, 1};
inline constexpr PacketField kBurstLength{31, 1};
inline constexpr std::size_t kBurstDataOffset = 32;
// Every packet holds at least the headers and the burst length.
inline constexpr std::size_t kMinimumLength = kBurstDataOffset;

inline constexpr uint8_t kPacketTypeGroupVoice = 0x80;
inline constexpr uint8_t kPacketTypePrivateVoice = 0x81;
inline constexpr uint8_t kLayoutMarkerValue = 2;
inline constexpr uint8_t kVoicePrivacyMarkerValue = 0x80;
inline constexpr uint8_t kDataTypeMask = 0x3F;
// Set in the data type byte of the 63-byte BurstF form that carries privacy fields.
inline constexpr uint8_t kPrivacyFieldsFlag = 0x40;

// Voice bursts: the 153 voice bits stand right-aligned in bytes 32-51 (bit 0 of
// byte 32 is the first voice bit).
inline constexpr std::size_t kVoiceBitsOffset = 32;
inline constexpr std::size_t kVoiceBitsLength = 20;
inline constexpr uint8_t kFirstVoiceBitMask = 0x01;

// The four voice burst forms, told by the burst length byte.
inline constexpr uint8_t kBurstLengthA = 20;         // BurstA
inline constexpr uint8_t kBurstLengthPlain = 25;     // BurstB, C, D, or F without privacy fields
inline constexpr uint8_t kBurstLengthPrivacyF = 31;  // BurstF with privacy fields
inline constexpr uint8_t kBurstLengthE = 34;         // BurstE with full link control
inline constexpr std::size_t kBurstAPacketLength = 52;
inline constexpr std::size_t kPlainBurstPacketLength = 57;
inline constexpr std::size_t kPrivacyFPacketLength = 63;
inline constexpr std::size_t kBurstEPacketLength = 66;
// Byte 32 above the first voice bit, per form.
inline constexpr uint8_t kBurstAByte32 = 0x40;
inline constexpr uint8_t kPlainBurstByte32 = 0x06;
inline constexpr uint8_t kBurstEByte32 = 0x16;

// Privacy fields of the 63-byte BurstF.
inline constexpr PacketField kBurstFPrivacyIv{57, 4};
inline constexpr PacketField kBurstFPrivacyKeyId{61, 1};
inline constexpr PacketField kBurstFPrivacyAlgorithm{62, 1};
inline constexpr unsigned kBurstFPrivacyAlgorithmShift = 5;

// Full link control of a BurstE.
inline constexpr std::size_t kBurstELinkControlOffset = 56;

// Voice Header, Voice Terminator and PI header (all 52 bytes).
inline constexpr std::size_t kHeaderPacketLength = 52;
inline constexpr std::size_t kHeaderPreambleOffset = 32;
inline constexpr uint8_t kHeaderPreamble[6] = {0x00, 0x0A, 0x10, 0x08, 0x00, 0x60};
inline constexpr std::size_t kHeaderLinkControlOffset = 38;
inline constexpr PacketField kHeaderTrailer{51, 1};
inline constexpr uint8_t kHeaderTrailerValue = 1;

// Full link control (nine bytes), offsets from its start.
inline constexpr std::size_t kLinkControlLength = 9;
inline constexpr PacketField kLcFlco{0, 1};
inline constexpr PacketField kLcFeatureSetId{1, 1};
inline constexpr PacketField kLcServiceOptions{2, 1};
inline constexpr PacketField kLcTargetId{3, 3};
inline constexpr PacketField kLcSourceId{6, 3};
inline constexpr uint8_t kFlcoGroup = 0;
inline constexpr uint8_t kFlcoPrivate = 3;
inline constexpr uint8_t kFeatureSetIdPrivacy = 0x10;
inline constexpr uint8_t kServiceOptionEmergency = 0x80;
inline constexpr uint8_t kServiceOptionPrivacy = 0x40;

// A link-control field placed at the link control's position in a packet.
constexpr PacketField At(std::size_t linkControlOffset, PacketField lcField) {
  return {linkControlOffset + lcField.offset, lcField.width};
}

// PI header (privacy header).
inline constexpr PacketField kPiAlgorithm{38, 1};
inline constexpr PacketField kPiFixed{39, 1};
inline constexpr PacketField kPiKeyId{40, 1};
inline constexpr PacketField kPiIv{41, 4};
inline constexpr PacketField kPiTargetId{45, 3};
inline constexpr PacketField kPiCrc{48, 2};
inline constexpr uint8_t kPiAlgorithmBase = 0x20;
inline constexpr uint8_t kPiAlgorithmMask = 0x07;
inline constexpr uint8_t kPiFixedValue = 0x10;
// The CRC covers the ten PI-header bytes 38-47.
inline constexpr std::size_t kPiCrcCoverageOffset = 38;
inline constexpr std::size_t kPiCrcCoverageLength = 10;
inline constexpr uint16_t kPiCrcMask = 0x6969;

// The packet length of a voice burst of that burst length; nothing for a
// length that is none of the four forms.
std::optional<std::size_t> VoiceBurstPacketLength(uint8_t burstLength);

}  // namespace kyx

// DMR data type: the low six bits of the data type byte.
enum class DmrDataType : uint8_t {
  PiHeader = 0,
  VoiceHeader = 1,
  VoiceTerminator = 2,
  Csbk = 3,
  DataHeader = 6,
  UnconfirmedDataContinuation = 7,
  ConfirmedDataContinuation = 8,
  Voice = 10,
  SyncUndetect = 19,
};

// The name logs print for a data type ("Voice Header", ... "Unknown").
const char* DmrDataTypeName(uint8_t dataType);
std::ostream& operator<<(std::ostream& os, DmrDataType dataType);

// The data type of a KYX packet (its data type byte AND 0x3F); nothing for a
// packet too short to hold it.
std::optional<uint8_t> ReadDmrDataType(PacketBytes packet);

// CRC-CCITT of ETSI TS 102 361 over the PI-header bytes: register 0, MSB first,
// polynomial 0x1021, then inverted and XOR-ed with the PI-header mask 0x6969.
uint16_t ComputePiHeaderCrc(std::span<const uint8_t> piHeaderBytes);
// Computes the CRC over bytes 38-47 and stores it big-endian in bytes 48-49;
// false (nothing written) for a packet shorter than a PI header.
bool WritePiHeaderCrc(WritablePacketBytes packet);

}  // namespace Orx::Streaming
