/*
 * Helpers for the JOV burst-type byte. They print it, step through the six-burst A to F cycle, map
 * KYX burst lengths to cycle positions, and read the byte from a packet.
 */
#include "streaming/JovPacket.h"

#include "streaming/KyxPacket.h"

namespace Orx::Streaming {

std::ostream& operator<<(std::ostream& os, EnumJovBurstType burstType) {
  static constexpr const char* kNames[] = {"Reserved", "BurstA",     "BurstB",        "BurstC",     "BurstD",
                                           "BurstE",   "BurstF",     "Terminator",    "PrivacyHeader",
                                           "VoiceHeader"};
  const auto value = static_cast<unsigned>(burstType);
  // The enum value is the index into kNames. The ten names cover values 0 to 9; any other value is
  // printed as a number.
  if (value < std::size(kNames)) return os << "EnumJovBurstType::" << kNames[value];
  return os << "EnumJovBurstType(" << value << ")";
}

EnumJovBurstType NextInJovCycle(EnumJovBurstType burstType) {
  if (burstType == EnumJovBurstType::BurstF) return EnumJovBurstType::BurstA;
  // Any burst other than BurstF gets its value plus one. For example, BurstC (3) becomes BurstD
  // (4). A value outside the cycle is also just incremented, so Terminator (7) would give
  // PrivacyHeader (8).
  return static_cast<EnumJovBurstType>(static_cast<uint8_t>(burstType) + 1);
}

EnumJovBurstType AdvanceJovBurstPosition(uint8_t& position, uint8_t kyxBurstLength) {
  constexpr uint8_t kPositionE = 4;
  constexpr uint8_t kPositionF = 5;
  if (kyxBurstLength == kyx::kBurstLengthA) {
    position = 0;
  } else if (kyxBurstLength == kyx::kBurstLengthE) {
    position = kPositionE;
  } else {
    // For example, position 2 (C) moves to 3 (D), and position 5 (F) wraps to 0 (A). The return
    // value adds the position to BurstA, so position 4 gives BurstE (5).
    position = position >= kPositionF ? 0 : static_cast<uint8_t>(position + 1);
  }
  return static_cast<EnumJovBurstType>(static_cast<uint8_t>(EnumJovBurstType::BurstA) + position);
}

std::optional<EnumJovBurstType> ReadJovBurstType(PacketBytes packet) {
  const auto byte = ReadField(packet, jov::kBurstType);
  if (!byte) return std::nullopt;
  // Any byte value is cast as it is, including values above 9.
  return static_cast<EnumJovBurstType>(*byte);
}

}  // namespace Orx::Streaming
