#pragma once
// The JOV media packet (also the layout of a QOM side): 67 bytes with a
// gateway header, privacy fields, the RTP header and the 153 voice bits of one
// burst of the JOV six-burst cycle.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>

#include "streaming/PacketField.h"

namespace Orx::Streaming {

namespace jov {

inline constexpr std::size_t kPacketLength = 67;

inline constexpr PacketField kPacketHeader{0, 2};
inline constexpr PacketField kCallId{2, 4};
inline constexpr PacketField kSystemNumber{6, 2};
inline constexpr PacketField kCallType{8, 1};
inline constexpr PacketField kSourceId{10, 3};
inline constexpr PacketField kTargetId{14, 3};
inline constexpr PacketField kBurstType{22, 1};
inline constexpr PacketField kFlags{23, 4};
inline constexpr PacketField kPrivacyAlgorithm{27, 1};
inline constexpr PacketField kPrivacyKeyId{28, 1};
inline constexpr PacketField kPrivacyIv{29, 4};

inline constexpr PacketField kRtpVersion{35, 1};
inline constexpr PacketField kRtpPayloadType{36, 1};
inline constexpr PacketField kRtpSequence{37, 2};
inline constexpr PacketField kRtpTimestamp{39, 4};
inline constexpr PacketField kRtpSsrc{43, 4};

// The 153 voice bits, right-aligned: bit 0 of byte 47, then bytes 48-66.
inline constexpr std::size_t kVoiceBitsOffset = 47;
inline constexpr std::size_t kVoiceBitsLength = 20;

inline constexpr uint16_t kPacketHeaderValue = 0x016F;
inline constexpr uint8_t kCallTypeGroup = 1;
inline constexpr uint8_t kCallTypePrivate = 3;

// Bits of the 32-bit flags word.
inline constexpr uint32_t kFlagEmergency = 1u << 12;
inline constexpr uint32_t kFlagCallFlags400 = 1u << 10;  // mirrors bit 0x400 of the call's flags
inline constexpr uint32_t kFlagsPrivacy = 0x0Cu;         // written: bits 2 and 3
inline constexpr uint32_t kFlagPrivacyTest = 0x08u;      // receivers test bit 3 only

}  // namespace jov

// Byte 22 of a JOV packet.
enum class EnumJovBurstType : uint8_t {
  Reserved = 0,
  BurstA = 1,
  BurstB = 2,
  BurstC = 3,
  BurstD = 4,
  BurstE = 5,
  BurstF = 6,
  Terminator = 7,
  PrivacyHeader = 8,
  VoiceHeader = 9,
};

// "EnumJovBurstType::BurstA" ...; values above 9 as "EnumJovBurstType(n)".
std::ostream& operator<<(std::ostream& os, EnumJovBurstType burstType);

// The burst that follows in the A to F cycle (BurstF is followed by BurstA).
EnumJovBurstType NextInJovCycle(EnumJovBurstType burstType);

// Advances a position (0 to 5) in the JOV six-burst cycle for a KYX voice burst
// of the given burst length and returns the JOV burst at the new position: a
// 20-byte burst always starts the cycle (A), a 34-byte burst is always E, any
// other takes the next place after the previous one.
EnumJovBurstType AdvanceJovBurstPosition(uint8_t& position, uint8_t kyxBurstLength);

// The burst type byte of a JOV packet; nothing for a packet too short to hold it.
std::optional<EnumJovBurstType> ReadJovBurstType(PacketBytes packet);

}  // namespace Orx::Streaming
