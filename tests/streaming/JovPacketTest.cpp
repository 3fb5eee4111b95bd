/*
 * Tests the JOV packet helpers: the burst type printer, which names types 0 to 9 and prints other
 * values as numbers, the A-to-F burst cycle, the mapping from KYX burst lengths to a JOV burst
 * position, and a burst type read that returns nothing when the packet is too short.
 */
#include "streaming/JovPacket.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

using namespace Orx::Streaming;

namespace {
std::string Print(EnumJovBurstType t) {
  std::ostringstream os;
  os << t;
  return os.str();
}
}  // namespace

TEST(JovPacketTest, BurstTypePrinter) {
  const char* names[] = {"Reserved", "BurstA",     "BurstB",        "BurstC",     "BurstD",
                         "BurstE",   "BurstF",     "Terminator",    "PrivacyHeader", "VoiceHeader"};
  for (int v = 0; v <= 9; ++v) {
    SCOPED_TRACE(v);
    EXPECT_EQ(Print(static_cast<EnumJovBurstType>(v)), std::string("EnumJovBurstType::") + names[v]);
  }
  // Values past VoiceHeader print in the numeric form, up to 200.
  EXPECT_EQ(Print(static_cast<EnumJovBurstType>(10)), "EnumJovBurstType(10)");
  EXPECT_EQ(Print(static_cast<EnumJovBurstType>(200)), "EnumJovBurstType(200)");
}

TEST(JovPacketTest, CycleWrapsFromFToA) {
  EXPECT_EQ(NextInJovCycle(EnumJovBurstType::BurstA), EnumJovBurstType::BurstB);
  EXPECT_EQ(NextInJovCycle(EnumJovBurstType::BurstE), EnumJovBurstType::BurstF);
  // After BurstF the cycle starts again at BurstA.
  EXPECT_EQ(NextInJovCycle(EnumJovBurstType::BurstF), EnumJovBurstType::BurstA);
}

TEST(JovPacketTest, BurstCycleFromKyxBurstLengths) {
  using T = EnumJovBurstType;
  struct Case {
    const char* name;
    std::vector<uint8_t> lengths;
    std::vector<T> want;
  };
  const Case cases[] = {
      {"full cycle then a new one",
       {20, 25, 25, 25, 34, 31, 25},
       {T::BurstA, T::BurstB, T::BurstC, T::BurstD, T::BurstE, T::BurstF, T::BurstA}},
      {"first burst of a new endpoint is 25 bytes", {25}, {T::BurstB}},
      {"E is always E, A always A", {34, 20, 34, 25}, {T::BurstE, T::BurstA, T::BurstE, T::BurstF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The position starts at 0 for each case, as it would for a new endpoint.
    uint8_t position = 0;
    std::vector<T> got;
    // Length 20 always yields BurstA and 34 always BurstE; other lengths such as 25 and 31 step to
    // the next burst, so 25 from a fresh position gives BurstB and 25 after BurstF gives BurstA.
    for (uint8_t length : c.lengths) got.push_back(AdvanceJovBurstPosition(position, length));
    EXPECT_EQ(got, c.want);
  }
}

TEST(JovPacketTest, BurstTypeReadIsBoundsChecked) {
  std::vector<uint8_t> packet(jov::kPacketLength, 0);
  packet[22] = 7;
  EXPECT_EQ(ReadJovBurstType(packet), EnumJovBurstType::Terminator);
  // A 22-byte view ends before byte 22, so no burst type is returned.
  EXPECT_FALSE(ReadJovBurstType(PacketBytes(packet).first(22)));
}
