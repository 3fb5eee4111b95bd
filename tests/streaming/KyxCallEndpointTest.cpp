/*
 * Tests the KYX call endpoint: terminator detection from byte 30, source and target IDs, a plain
 * 12-slot buffer for every call type, the rules by which call messages set keying and privacy, the
 * remote endpoint taken from the call info's IP bytes and port, and the RTP counters stamped on
 * outbound packets. Where a harness is used, its scheduler is advanced by hand and its manager
 * records each sent packet with its remote address, sequence and bytes, so the tests can check
 * that counters keep going across call info changes.
 */
#include "streaming/KyxCallEndpoint.h"

#include <gtest/gtest.h>

#include "EndpointHarness.h"
#include "TestPackets.h"
#include "streaming/BasicEndpointBuffer.h"
#include "streaming/JovEndpointBuffer.h"

using namespace Orx::Streaming;
using namespace Orx::Message::Messages;
using fixtures::MakeCall;
using fixtures::Side;
using fixtures::With;

TEST(KyxCallEndpointTest, TerminatorDetection) {
  struct Case {
    uint8_t byte30;
    bool want;
  };
  // 0x42 and 0x02 are terminators while 0x4A is not, so setting 0x40 alone neither makes nor stops
  // one.
  const Case cases[] = {{0x42, true}, {0x02, true}, {0x03, false}, {0x0A, false}, {0x4A, false}, {0x01, false}};
  KyxCallEndpoint endpoint;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.byte30));
    EXPECT_EQ(endpoint.IsTerminator(packets::Kyx(c.byte30)), c.want);
  }
  // A 30-byte buffer has no byte 30, so it is not a terminator.
  EXPECT_FALSE(endpoint.IsTerminator(MakeSharedBuffer(30)));
  // Unlike the JOV endpoint, the KYX endpoint does not arm the peer hang timer.
  EXPECT_FALSE(endpoint.ArmsPeerHangTimer());
}

TEST(KyxCallEndpointTest, IdsForVoiceStateMessages) {
  KyxCallEndpoint endpoint;
  CallVoiceStateChange message;
  endpoint.ExtractIds(message, packets::Kyx(0x0A, 20, 0x81, 70000, 0xABCDEF));
  EXPECT_EQ(message.SourceId, 70000u);
  EXPECT_EQ(message.TargetId, 0xABCDEFu);
}

TEST(KyxCallEndpointTest, PlainBufferOfTwelve) {
  EndpointHarness h;
  for (EnumCallType type : {EnumCallType_GroupCall, EnumCallType_PrivateCall}) {
    auto e = h.Make<KyxCallEndpoint>(type, Side(1, 5, 9));
    ASSERT_NE(e->GetEndpointBuffer(), nullptr);
    EXPECT_EQ(dynamic_cast<JovEndpointBuffer*>(e->GetEndpointBuffer()), nullptr);
    // Both call types get a 12-slot buffer that is not a JovEndpointBuffer.
    EXPECT_EQ(e->GetEndpointBuffer()->GetCapacity(), 12u);
  }
}

TEST(KyxCallEndpointTest, CallMessageRules) {
  EndpointHarness h;
  auto own = Side(1, 100, 200);
  const uint32_t J = VoiceStateJoined;
  struct Case {
    const char* name;
    bool onSource;
    uint32_t ownVoice;
    EnumCallState ownState;
    uint32_t otherVoice;
    bool wantKeyed;
    bool wantPrivacy;
  };
  // Keying needs the own side joined while in call, whether it is the source or the target;
  // privacy comes only from the other side's voice state.
  const Case cases[] = {
      {"source joined in call", true, J, EnumCallState_InCall, 0, true, false},
      // The KYX side does not look at the no-keying bit or the other side's state.
      {"no keying is ignored", true, J | VoiceStateNoKeying, EnumCallState_InCall, 0, true, false},
      {"target joined in call", false, J, EnumCallState_InCall, 0, true, false},
      {"joined while setting up", false, J, EnumCallState_Setup, 0, false, false},
      {"privacy from the other side", true, 0, EnumCallState_InCall, VoiceStatePrivacy, false, true},
      {"privacy on the own side only", true, VoiceStatePrivacy, EnumCallState_InCall, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = h.Make<KyxCallEndpoint>(EnumCallType_GroupCall, own);
    auto ownSide = With(own, c.ownVoice, c.ownState);
    auto other = With(Side(2, 7, 8), c.otherVoice, EnumCallState_Setup);
    // onSource puts the own side as the call's first side, otherwise as its second.
    auto call = c.onSource ? MakeCall(EnumCallType_GroupCall, ownSide, other, 0x400)
                           : MakeCall(EnumCallType_GroupCall, other, ownSide, 0x400);
    EXPECT_TRUE(e->HandleCallMessage(call));
    EXPECT_EQ(e->IsKeyed(), c.wantKeyed);
    EXPECT_EQ(e->GetPrivacy(), c.wantPrivacy);
    // The endpoint takes its own side of the call as its call info.
    EXPECT_EQ(e->GetCallInfo(), ownSide);
    EXPECT_EQ(e->GetCallFlags(), 0u);  // the KYX endpoint does not take the call flags
  }
}

TEST(KyxCallEndpointTest, StaysKeyedAndPrivateUntilTheSessionEnds) {
  EndpointHarness h;
  auto own = Side(1, 100, 200);
  auto e = h.Make<KyxCallEndpoint>(EnumCallType_GroupCall, own);
  auto other = Side(2, 7, 8);
  e->HandleCallMessage(MakeCall(EnumCallType_GroupCall, With(own, VoiceStateJoined, EnumCallState_InCall),
                                With(other, VoiceStatePrivacy, EnumCallState_InCall)));
  ASSERT_TRUE(e->IsKeyed());
  // Neither clear voice states nor unkeys from the other side end keying or privacy; only the
  // session end does.
  for (uint32_t otherVoice : {0u, uint32_t{VoiceStateUnkey}, 0u, uint32_t{VoiceStateUnkey}}) {
    e->HandleCallMessage(MakeCall(EnumCallType_GroupCall, With(own, 0, EnumCallState_InCall),
                                  With(other, otherVoice, EnumCallState_InCall)));
  }
  EXPECT_TRUE(e->IsKeyed());
  EXPECT_TRUE(e->GetPrivacy());
}

TEST(KyxCallEndpointTest, RemoteEndpointAndCountersAcrossCallInfoChanges) {
  EndpointHarness h;
  auto first = Side(1, 100, 200);
  first->ipAddress = {127, 0, 0, 2};
  first->port = 4000;
  auto e = h.Make<KyxCallEndpoint>(EnumCallType_GroupCall, first);
  EXPECT_EQ(e->GetMediaState().GetRemoteEndpoint(), UdpEndpoint(boost::asio::ip::make_address_v4("127.0.0.2"), 4000));

  e->AddOutbound(packets::KyxVoice());
  e->SetKeyed(true);
  // RunDue sends the first packet to 127.0.0.2.
  h.scheduler->RunDue();

  auto second = Side(1, 100, 200);
  second->ipAddress = {127, 0, 0, 3};
  second->port = 4002;
  e->SetCallInfo(second);
  e->AddOutbound(packets::KyxVoice(25));
  // The second packet goes out to the new address after one 60 ms step.
  h.scheduler->Advance(60);

  ASSERT_EQ(h.manager->sent.size(), 2u);
  EXPECT_EQ(h.manager->sent[0].remote.address().to_string(), "127.0.0.2");
  EXPECT_EQ(h.manager->sent[1].remote, UdpEndpoint(boost::asio::ip::make_address_v4("127.0.0.3"), 4002));
  // The counters go on without a restart.
  EXPECT_EQ(h.manager->sent[1].sequence, 2);
  // Two stamps of 480 each give the second packet timestamp 960.
  EXPECT_EQ(ReadField(h.manager->sent[1].bytes, kyx::kRtpTimestamp), 960u);
}

TEST(KyxCallEndpointTest, RemoteAddressBytes) {
  struct Case {
    const char* name;
    std::vector<uint8_t> address;
    const char* want;
  };
  const Case cases[] = {
      {"four bytes", {10, 1, 2, 3}, "10.1.2.3"},
      {"missing bytes count as 0", {10, 1}, "10.1.0.0"},
      {"none", {}, "0.0.0.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto info = Side(1, 5, 9);
    info->ipAddress = c.address;
    info->port = 7;
    auto remote = MakeRemoteEndpoint(*info);
    ASSERT_TRUE(remote);
    EXPECT_EQ(remote->address().to_string(), c.want);
    EXPECT_EQ(remote->port(), 7);
  }
}

TEST(KyxCallEndpointTest, OverlongAddressLeavesTheEndpointUnset) {
  EndpointHarness h;
  auto good = Side(1, 5, 9);
  good->ipAddress = {127, 0, 0, 2};
  good->port = 4000;
  auto e = h.Make<KyxCallEndpoint>(EnumCallType_GroupCall, good);
  ASSERT_TRUE(e->GetMediaState().HasRemoteEndpoint());

  auto bad = Side(1, 5, 9);
  bad->ipAddress = {127, 0, 0, 2, 9};
  bad->port = 4000;
  // Five address bytes are too many, so the endpoint clears its remote endpoint and logs a warning
  // instead of keeping the old one.
  e->SetCallInfo(bad);
  EXPECT_FALSE(e->GetMediaState().HasRemoteEndpoint());
  EXPECT_TRUE(h.log.Contains(LogLevel_Warning, "Ignoring a remote address of 5 bytes"));
}

TEST(KyxCallEndpointTest, RtpStampOfAShortPacketMovesNoCounter) {
  KyxCallEndpoint e;
  // A 25-byte packet is too short for the RTP header, so no value is returned and neither counter
  // moves.
  EXPECT_FALSE(e.StampRtpHeader(MakeSharedBuffer(25)));
  // A 26-byte packet gets sequence 1, and the timestamp moves by one 480 step.
  EXPECT_EQ(e.StampRtpHeader(MakeSharedBuffer(26)), 1);
  EXPECT_EQ(e.GetMediaState().GetRtpTimestamp(), 480u);
}

TEST(KyxCallEndpointTest, CountersWrap) {
  KyxCallEndpoint e;
  SharedBuffer packet = packets::KyxVoice();
  // 65536 stamps bring the 16-bit sequence back to 0, so the next stamp gives 1.
  for (int i = 0; i < 65536; ++i) e.StampRtpHeader(packet);
  EXPECT_EQ(e.GetMediaState().GetRtpSequence(), 0);
  EXPECT_EQ(e.StampRtpHeader(packet), 1);
  // The timestamp keeps adding 480 and wraps in 32 bits: 480 * 65537 cut to its low 32 bits.
  EXPECT_EQ(e.GetMediaState().GetRtpTimestamp(), static_cast<uint32_t>(480ull * 65537));
}
