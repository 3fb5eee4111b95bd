/*
 * Checks what BuildTransmission produces for each layout, field by field through ReadField, and
 * that ReadVoiceMark finds the tag and index written into each voice burst. A plan left at its
 * defaults builds the Kyx layout, which the first two tests rely on, and Jov is chosen by setting
 * plan.layout. Each transmission is a header, the voice bursts and a terminator, with a privacy
 * header after the header when privacy is on.
 */
#include "tools/mediagw/Transmission.h"

#include <gtest/gtest.h>

#include "streaming/JovPacket.h"
#include "streaming/KyxPacket.h"

namespace Orx::Tools {

using namespace Orx::Streaming;
namespace {

// A field ReadField cannot read yields 0xFFFFFFFF, which no expected value here equals, so the
// check fails instead of passing on a default.
uint32_t Field(const Packet& p, PacketField f) { return ReadField(PacketBytes(p), f).value_or(0xFFFFFFFF); }

TEST(TransmissionTest, KyxGroupTransmissionHasHeaderSuperframesAndTerminator) {
  TransmissionPlan plan;
  plan.sourceId = 1001;
  plan.targetId = 9;
  plan.voiceBursts = 7;
  const auto packets = BuildTransmission(plan);
  // Seven voice bursts plus header and terminator make nine packets.
  ASSERT_EQ(packets.size(), 9u);

  struct Case { std::size_t index; std::size_t length; uint8_t dataType; uint8_t burstLength; };
  // Each row is packet index, size, data type and burst length; the burst at index 5 is the longer
  // one that repeats the link control at offset 56.
  const Case cases[] = {{0, 52, 1, 0},  {1, 52, 10, 20}, {2, 57, 10, 25}, {3, 57, 10, 25}, {4, 57, 10, 25},
                        {5, 66, 10, 34}, {6, 57, 10, 25}, {7, 52, 10, 20}, {8, 52, 2, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    const Packet& p = packets[c.index];
    EXPECT_EQ(p.size(), c.length);
    EXPECT_EQ(Field(p, kyx::kPacketType), kyx::kPacketTypeGroupVoice);
    EXPECT_EQ(Field(p, kyx::kSourceId), 1001u);
    EXPECT_EQ(Field(p, kyx::kTargetId), 9u);
    EXPECT_EQ(Field(p, kyx::kLayoutMarker), 2u);
    EXPECT_EQ(Field(p, kyx::kRtpVersion), 0x80u);
    EXPECT_EQ(Field(p, kyx::kRtpPayloadType), 0x5Du);
    EXPECT_EQ(Field(p, kyx::kDataType), c.dataType);
    EXPECT_EQ(Field(p, kyx::kBurstLength), c.burstLength);
  }
  // The header's link control names the call; the BurstE carries it again.
  EXPECT_EQ(Field(packets[0], kyx::At(38, kyx::kLcTargetId)), 9u);
  EXPECT_EQ(Field(packets[0], kyx::At(38, kyx::kLcSourceId)), 1001u);
  EXPECT_EQ(Field(packets[5], kyx::At(56, kyx::kLcSourceId)), 1001u);
  // Packet i + 1 is voice burst i, whose mark must carry the plan's tag and index i.
  for (uint16_t i = 0; i < 7; ++i) {
    const auto mark = ReadVoiceMark(MediaLayout::Kyx, packets[i + 1].data(), packets[i + 1].size());
    ASSERT_TRUE(mark);
    EXPECT_EQ(mark->tag, plan.tag);
    EXPECT_EQ(mark->index, i);
  }
  // The header holds no voice, so no mark is found in it.
  EXPECT_FALSE(ReadVoiceMark(MediaLayout::Kyx, packets[0].data(), packets[0].size()));
}

TEST(TransmissionTest, KyxPrivacyAddsPiHeaderAndPrivacyBurstF) {
  TransmissionPlan plan;
  plan.privateCall = true;
  plan.privacy = true;
  plan.emergency = true;
  plan.sourceId = 70000;
  plan.targetId = 5;
  plan.voiceBursts = 6;
  const auto packets = BuildTransmission(plan);
  // Header, privacy header, six voice bursts and terminator make nine.
  ASSERT_EQ(packets.size(), 9u);
  EXPECT_EQ(Field(packets[0], kyx::kPacketType), kyx::kPacketTypePrivateVoice);
  EXPECT_EQ(Field(packets[0], kyx::At(38, kyx::kLcFlco)), kyx::kFlcoPrivate);
  EXPECT_EQ(Field(packets[0], kyx::At(38, kyx::kLcServiceOptions)), 0xC0u);
  const Packet& pi = packets[1];
  EXPECT_EQ(Field(pi, kyx::kDataType), 0u);
  EXPECT_EQ(Field(pi, kyx::kPiAlgorithm), 0x21u);
  EXPECT_EQ(Field(pi, kyx::kPiIv), plan.privacyIv);
  // The stored CRC must match one computed over the ten bytes from offset 38 of the privacy
  // header.
  EXPECT_EQ(Field(pi, kyx::kPiCrc), ComputePiHeaderCrc(PacketBytes(pi).subspan(38, 10)));
  // Index 7 is the last of the six voice bursts, which follow the privacy header at index 1.
  const Packet& f = packets[7];
  EXPECT_EQ(f.size(), 63u);
  EXPECT_EQ(f[30], 0x4A);
  EXPECT_EQ(f[17], 0x80);
  EXPECT_EQ(f[62], 1u << 5);
}

TEST(TransmissionTest, JovTransmissionCyclesBurstsAndEndsWithTerminator) {
  TransmissionPlan plan;
  plan.layout = MediaLayout::Jov;
  plan.sourceId = 2002;
  plan.targetId = 9;
  plan.voiceBursts = 8;
  plan.systemNumber = 12;
  plan.callId = 1234;
  const auto packets = BuildTransmission(plan);
  ASSERT_EQ(packets.size(), 10u);
  // Burst types run 1 to 6 and start again at 1, between header type 9 and terminator type 7; only
  // the terminator has a different RTP payload type.
  const uint8_t wantTypes[] = {9, 1, 2, 3, 4, 5, 6, 1, 2, 7};
  for (std::size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE(i);
    const Packet& p = packets[i];
    EXPECT_EQ(p.size(), 67u);
    EXPECT_EQ(Field(p, jov::kPacketHeader), 0x016Fu);
    EXPECT_EQ(Field(p, jov::kCallId), 1234u);
    EXPECT_EQ(Field(p, jov::kSystemNumber), 12u);
    EXPECT_EQ(Field(p, jov::kCallType), 1u);
    EXPECT_EQ(Field(p, jov::kSourceId), 2002u);
    EXPECT_EQ(Field(p, jov::kBurstType), wantTypes[i]);
    EXPECT_EQ(Field(p, jov::kRtpPayloadType), wantTypes[i] == 7 ? 0x5Eu : 0x5Du);
  }
  // Packet 8 is the eighth voice burst, so its mark index is 7.
  const auto mark = ReadVoiceMark(MediaLayout::Jov, packets[8].data(), packets[8].size());
  ASSERT_TRUE(mark);
  EXPECT_EQ(mark->index, 7);
}

// The voice bits of a burst stand at the same place relative to the start of
// the voice bits in both layouts, so a mark written in one is read in the other
// after the bytes are moved as the bridge moves them.
TEST(TransmissionTest, VoiceMarkSurvivesMovingVoiceBitsBetweenLayouts) {
  TransmissionPlan plan;
  plan.voiceBursts = 3;
  plan.tag = 0x33;
  const auto kyxPackets = BuildTransmission(plan);
  plan.layout = MediaLayout::Jov;
  plan.voiceBursts = 1;
  Packet jovPacket = BuildTransmission(plan)[1];
  // Kyx packet 3 follows the header at 0, so it is voice burst 2; the Jov packet is that plan's
  // only voice burst, marked index 0 until overwritten.
  const Packet& kyxBurst = kyxPackets[3];  // index 2
  // Only the low bit of byte 32 goes to byte 47, then the 19 bytes from 33 fill bytes 48 to 66,
  // the end of the 67-byte Jov packet.
  jovPacket[47] = kyxBurst[32] & 0x01;
  std::copy(kyxBurst.begin() + 33, kyxBurst.begin() + 52, jovPacket.begin() + 48);
  const auto mark = ReadVoiceMark(MediaLayout::Jov, jovPacket.data(), jovPacket.size());
  ASSERT_TRUE(mark);
  EXPECT_EQ(mark->tag, 0x33);
  // The index read is the Kyx burst's 2, not the Jov packet's own 0, so the moved bytes alone
  // decide the mark.
  EXPECT_EQ(mark->index, 2);
}

TEST(TransmissionTest, ParsesLayoutsExactly) {
  EXPECT_EQ(ParseMediaLayout("KYX"), MediaLayout::Kyx);
  EXPECT_EQ(ParseMediaLayout("JOV"), MediaLayout::Jov);
  // QOM is accepted as another name for Jov.
  EXPECT_EQ(ParseMediaLayout("QOM"), MediaLayout::Jov);
  // Matching is case sensitive: lower case gives no layout.
  EXPECT_FALSE(ParseMediaLayout("kyx"));
}

}  // namespace
}  // namespace Orx::Tools
