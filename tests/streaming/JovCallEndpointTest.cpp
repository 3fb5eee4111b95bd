/*
 * Tests the JOV call endpoint, alone and inside an EndpointHarness whose scheduler the test
 * advances by hand and whose manager records every sent packet. The cases cover terminator
 * detection by burst type, the IDs copied into voice-state messages, jitter buffer capacity and
 * silence mode per call type, how the call ID string becomes the four call ID bytes of an outbound
 * packet, and the call ID, RTP sequence and RTP timestamp on each sent packet.
 */
#include "streaming/JovCallEndpoint.h"

#include <gtest/gtest.h>

#include "EndpointHarness.h"
#include "TestPackets.h"
#include "streaming/JovEndpointBuffer.h"

using namespace Orx::Streaming;
using namespace Orx::Message::Messages;
using fixtures::Side;

TEST(JovCallEndpointTest, TerminatorDetection) {
  JovCallEndpoint endpoint;
  for (int t = 0; t <= 10; ++t) {
    SCOPED_TRACE(t);
    // Only burst type 7, Terminator in the burst type printer's list, counts as a terminator; 0 to
    // 6 and 8 to 10 do not.
    EXPECT_EQ(endpoint.IsTerminator(packets::Jov(static_cast<EnumJovBurstType>(t))), t == 7);
  }
  // A 22-byte buffer ends before byte 22, where the burst type is read, so it cannot be a
  // terminator.
  EXPECT_FALSE(endpoint.IsTerminator(MakeSharedBuffer(22)));
  EXPECT_TRUE(endpoint.ArmsPeerHangTimer());
}

TEST(JovCallEndpointTest, IdsForVoiceStateMessages) {
  JovCallEndpoint endpoint;
  CallVoiceStateChange message;
  endpoint.ExtractIds(message, packets::Jov(EnumJovBurstType::BurstA, 3, 70000, 0xABCDEF));
  EXPECT_EQ(message.SourceId, 70000u);
  EXPECT_EQ(message.TargetId, 0xABCDEFu);
}

TEST(JovCallEndpointTest, JitterBufferCapacityByCallType) {
  EndpointHarness h;
  struct Case {
    EnumCallType type;
    bool underRun;
    uint64_t want;
  };
  // Private calls get a capacity of 24, group and emergency-alert calls 12; silence mode simply
  // follows the manager's under-run protection switch.
  const Case cases[] = {
      {EnumCallType_PrivateCall, false, 24}, {EnumCallType_GroupCall, true, 12}, {EnumCallType_EmergencyAlert, false, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    h.manager->underRunProtection = c.underRun;
    auto e = h.Make<JovCallEndpoint>(c.type, Side(2, 5, 9));
    auto* buffer = dynamic_cast<JovEndpointBuffer*>(e->GetEndpointBuffer());
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->GetCapacity(), c.want);
    EXPECT_EQ(buffer->IsSilenceMode(), c.underRun);
  }
}

TEST(JovCallEndpointTest, CallIdWrittenBeforeSending) {
  struct Case {
    const char* callId;
    std::vector<uint8_t> want;
    bool debugLine;
  };
  // Parsed call IDs go out big-endian: 1234 is 0x000004D2, "+1234" parses the same, and "-1" and
  // 4294967295 both give 0xFFFFFFFF. Text with junk or a value past 32 bits leaves the
  // translator's 0xAABBCCDD in place and logs a debug line; an empty string leaves it too, without
  // the log.
  const Case cases[] = {
      {"1234", {0x00, 0x00, 0x04, 0xD2}, false},
      {"+1234", {0x00, 0x00, 0x04, 0xD2}, false},
      {"-1", {0xFF, 0xFF, 0xFF, 0xFF}, false},
      {"4294967295", {0xFF, 0xFF, 0xFF, 0xFF}, false},
      {"", {0xAA, 0xBB, 0xCC, 0xDD}, false},  // left as the translator built it
      {"12x", {0xAA, 0xBB, 0xCC, 0xDD}, true},
      {"4294967296", {0xAA, 0xBB, 0xCC, 0xDD}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.callId);
    // Each case gets a fresh harness so that the debug-line check sees only this case's log.
    EndpointHarness h;
    auto info = Side(2, 5, 9);
    info->callId = c.callId;
    auto e = h.Make<JovCallEndpoint>(EnumCallType_GroupCall, info);
    SharedBuffer packet = packets::Jov(EnumJovBurstType::BurstB);
    WriteField(WritableBytesOf(packet), jov::kCallId, 0xAABBCCDD);
    e->PrepareOutbound(packet);
    EXPECT_EQ(std::vector<uint8_t>(GetBufferData(packet) + 2, GetBufferData(packet) + 6), c.want);
    EXPECT_EQ(h.log.Contains(LogLevel_Debug, "JovCallEndpoint::PrepareOutbound"), c.debugLine);
  }
}

TEST(JovCallEndpointTest, SentPacketsCarryCallIdSequenceAndTimestamp) {
  EndpointHarness h;
  auto info = Side(2, 5, 9);
  info->callId = "77";
  auto e = h.Make<JovCallEndpoint>(EnumCallType_GroupCall, info);
  e->AddOutbound(packets::Jov(EnumJovBurstType::VoiceHeader));
  for (int i = 0; i < 6; ++i) e->AddOutbound(packets::Jov(static_cast<EnumJovBurstType>(1 + i)));
  e->SetKeyed(true);
  // RunDue sends the first packet, and the six 60 ms steps of Advance let the other six go out,
  // giving the seven that are checked.
  h.scheduler->RunDue();
  h.scheduler->Advance(6 * 60);
  ASSERT_EQ(h.manager->sent.size(), 7u);
  for (std::size_t i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    const auto& bytes = h.manager->sent[i].bytes;
    EXPECT_EQ(ReadField(bytes, jov::kCallId), 77u);
    EXPECT_EQ(ReadField(bytes, jov::kRtpSequence), i + 1);
    // The RTP sequence counts from 1 and the timestamp steps 480 per packet, so packet i carries
    // sequence i + 1 and timestamp 480 * (i + 1), for example 960 for the second.
    EXPECT_EQ(ReadField(bytes, jov::kRtpTimestamp), 480 * (i + 1));
    // The first packet is the VoiceHeader (type 9); the next six are bursts 1 to 6, so their type
    // equals their index.
    EXPECT_EQ(ReadField(bytes, jov::kBurstType), i == 0 ? 9u : i);
  }
}
