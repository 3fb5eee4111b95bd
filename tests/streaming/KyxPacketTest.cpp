/*
 * Tests the KYX packet helpers one area at a time. It covers the names and stream output of DMR
 * data types and how the data type is read from byte 30. It also covers which burst lengths give a
 * voice packet length, and how the PI-header CRC is computed and written. Most tests walk a table
 * of cases, and each case is labelled with SCOPED_TRACE.
 */
#include "streaming/KyxPacket.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

using namespace Orx::Streaming;

TEST(KyxPacketTest, DataTypeNames) {
  struct Case {
    uint8_t dataType;
    const char* want;
  };
  const Case cases[] = {
      {0, "Encrypted Voice Header / PI Header"},
      {1, "Voice Header"},
      {2, "Voice Terminator"},
      {3, "CSBK"},
      {4, "Unknown"},
      {6, "Data Header"},
      {7, "Unconfirmed Data Continuation"},
      {8, "Confirmed Data Continuation"},
      {10, "Voice"},
      {19, "Sync Undetect"},
      {63, "Unknown"},
  };
  // Types 4 and 63 are not named in the table of the code under test, so they fall back to
  // "Unknown".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_STREQ(DmrDataTypeName(c.dataType), c.want);
  }
  std::ostringstream os;
  // The stream operator on the enum is expected to print the same text that DmrDataTypeName gives
  // for type 10.
  os << DmrDataType::Voice;
  EXPECT_EQ(os.str(), "Voice");
}

TEST(KyxPacketTest, DataTypeIsTheLowSixBits) {
  struct Case {
    const char* name;
    uint8_t byte30;
    uint8_t want;
  };
  const Case cases[] = {
      {"BurstF with privacy fields", 0x4A, 10},
      {"terminator with the flag", 0x42, 2},
      {"plain terminator", 0x02, 2},
      {"CSBK", 0x03, 3},
      {"top bit", 0x8A, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The packet is all zeros except byte 30, so the result depends only on that byte.
    std::vector<uint8_t> packet(kyx::kMinimumLength, 0);
    packet[30] = c.byte30;
    // Only the low six bits are kept. For example, 0x4A is 0100 1010, which leaves 00 1010 = 10,
    // and 0x8A also gives 10.
    EXPECT_EQ(ReadDmrDataType(packet), c.want);
  }
  // A 30-byte packet has no byte 30, so the read reports no value.
  EXPECT_FALSE(ReadDmrDataType(std::vector<uint8_t>(30, 0)));
}

TEST(KyxPacketTest, VoiceBurstFormsByBurstLength) {
  struct Case {
    uint8_t burstLength;
    std::optional<std::size_t> want;
  };
  const Case cases[] = {{20, 52}, {25, 57}, {31, 63}, {34, 66}, {0, std::nullopt}, {24, std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.burstLength));
    // Lengths 0 and 24 give no packet length, and each accepted length adds 32 bytes. For example,
    // 20 gives 52.
    EXPECT_EQ(kyx::VoiceBurstPacketLength(c.burstLength), c.want);
    // The burst length counts the bytes from byte 32 to the end of the packet.
    if (c.want) {
      EXPECT_EQ(*c.want, kyx::kBurstDataOffset + c.burstLength);
    }
  }
  // The source-id field in burst E is expected to end at 65, which is below the longest form's 66
  // bytes.
  EXPECT_EQ(kyx::At(kyx::kBurstELinkControlOffset, kyx::kLcSourceId).End(), 65u);
}

TEST(KyxPacketTest, PiHeaderCrcOfZeroBytes) {
  const uint8_t zeros[10] = {};
  EXPECT_EQ(ComputePiHeaderCrc(zeros), 0x9696);

  std::vector<uint8_t> packet(kyx::kHeaderPacketLength, 0);
  ASSERT_TRUE(WritePiHeaderCrc(packet));
  // The CRC is written big-endian into bytes 48 and 49, and byte 50 stays zero.
  EXPECT_EQ(packet[48], 0x96);
  EXPECT_EQ(packet[49], 0x96);
  EXPECT_EQ(packet[50], 0);

  std::vector<uint8_t> tooShort(49, 0);
  // A 49-byte buffer cannot hold byte 49, so the write is refused and byte 48 keeps its zero.
  EXPECT_FALSE(WritePiHeaderCrc(tooShort));
  EXPECT_EQ(tooShort[48], 0);
}
