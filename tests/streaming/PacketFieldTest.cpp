/*
 * Tests PacketField reads and writes, where a field is an offset and a byte count inside a packet
 * and values are stored big-endian. It also checks the bounds rules for ReadField, WriteField and
 * CopyBytes. A request that goes past the buffer reports failure and leaves the bytes as they
 * were.
 */
#include "streaming/PacketField.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Orx::Streaming;

TEST(PacketFieldTest, RadioIdsAreWrittenAsTheirLow24Bits) {
  struct Case {
    const char* name;
    uint32_t id;
    std::vector<uint8_t> want;
  };
  // For example, 70000 is 0x011170, so it is written as 01 11 70. 2^24 + 5 loses bit 24 and is
  // written as 00 00 05.
  const Case cases[] = {
      {"70000", 70000, {0x01, 0x11, 0x70}},
      {"2^24 + 5", 16777221, {0x00, 0x00, 0x05}},
      {"largest", 0xFFFFFF, {0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The 0xAA guard bytes on each side show that the write touches only bytes 1 to 3.
    std::vector<uint8_t> bytes(5, 0xAA);
    ASSERT_TRUE(WriteField(bytes, PacketField{1, 3}, c.id));
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 1, bytes.begin() + 4), c.want);
    EXPECT_EQ(bytes[0], 0xAA);
    EXPECT_EQ(bytes[4], 0xAA);
    // Reading back returns the id masked to 24 bits, not the id that was passed in.
    EXPECT_EQ(ReadField(bytes, PacketField{1, 3}), c.id & kRadioIdMask);
  }
}

TEST(PacketFieldTest, FieldsBeyondThePacketAreNeitherReadNorWritten) {
  std::vector<uint8_t> bytes = {1, 2, 3, 4};
  // With {1, 2, 3, 4}, a four-byte field reads as 0x01020304, which shows the first byte is the
  // most significant.
  EXPECT_EQ(ReadField(bytes, PacketField{0, 4}), 0x01020304u);
  EXPECT_EQ(ReadField(bytes, PacketField{2, 2}), 0x0304u);
  // Offset 2 with three bytes would need byte 4, but only bytes 0 to 3 exist.
  EXPECT_FALSE(ReadField(bytes, PacketField{2, 3}));
  EXPECT_FALSE(ReadField(bytes, PacketField{4, 1}));
  EXPECT_FALSE(ReadField(PacketBytes{}, PacketField{0, 1}));
  // The failed write must not change even the bytes that are in range.
  EXPECT_FALSE(WriteField(bytes, PacketField{3, 2}, 0xFFFF));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_FALSE(ReadField(BytesOf(nullptr), PacketField{0, 1}));
}

TEST(PacketFieldTest, CopyBytesChecksBothRanges) {
  std::vector<uint8_t> from = {1, 2, 3, 4};
  std::vector<uint8_t> to(3, 0);
  EXPECT_TRUE(CopyBytes(from, 1, to, 0, 3));
  EXPECT_EQ(to, (std::vector<uint8_t>{2, 3, 4}));
  // Starting at offset 2, three bytes overrun the source.
  EXPECT_FALSE(CopyBytes(from, 2, to, 0, 3));
  // Starting at offset 1, three bytes overrun the destination.
  EXPECT_FALSE(CopyBytes(from, 0, to, 1, 3));
  // A start beyond the source is refused even when the length is zero, and none of the failed
  // copies changes `to`.
  EXPECT_FALSE(CopyBytes(from, 5, to, 0, 0));
  EXPECT_EQ(to, (std::vector<uint8_t>{2, 3, 4}));
}
