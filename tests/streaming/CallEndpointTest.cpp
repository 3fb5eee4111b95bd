// The base call endpoint: key-up and unkey detection, the hang timer, the send
// tick and idle detection, and the base call-message rules (which the JOV
// endpoint uses).
#include "streaming/CallEndpoint.h"

#include <gtest/gtest.h>

#include "EndpointHarness.h"
#include "TestPackets.h"
#include "streaming/BasicEndpointBuffer.h"
#include "streaming/JovCallEndpoint.h"
#include "streaming/KyxCallEndpoint.h"

using namespace Orx::Streaming;
using namespace Orx::Message::Messages;
using fixtures::MakeCall;
using fixtures::Side;
using fixtures::With;

namespace {

// Each test gets a fresh harness and a KYX group-call endpoint on system 1 with source 100 and
// target 200.
class CallEndpointTest : public ::testing::Test {
 protected:
  EndpointHarness h;
  std::shared_ptr<KyxCallEndpoint> kyx = h.Make<KyxCallEndpoint>(EnumCallType_GroupCall, Side(1, 100, 200));
};

}  // namespace

TEST_F(CallEndpointTest, KeyupOnFirstPacketUnkeyOnTerminator) {
  // The harness passes 0xFFFF, yet the endpoint reports 2000. The timer tests below count from
  // that 2000.
  EXPECT_EQ(kyx->GetHangTime(), 2000u);
  kyx->OnReceivedPacket(packets::KyxVoice());
  EXPECT_EQ(h.TakeEvents(), "keyup packet");
  EXPECT_TRUE(kyx->IsReceiving());
  // In these tests Pending(1) counts the hang timer and Pending(0) the send tick.
  EXPECT_EQ(h.scheduler->Pending(1), 1u);

  kyx->OnReceivedPacket(packets::KyxVoice(25));
  EXPECT_EQ(h.TakeEvents(), "packet");
  // The second packet re-arms the one hang timer instead of queuing another.
  EXPECT_EQ(h.scheduler->Pending(1), 1u);

  kyx->OnReceivedPacket(packets::KyxTerminator());
  EXPECT_EQ(h.TakeEvents(), "unkey packet");
  EXPECT_FALSE(kyx->IsReceiving());
  // The terminator cancels the hang timer without arming a new one.
  EXPECT_EQ(h.scheduler->Pending(1), 0u);
  // With the timer cancelled, even 10000 ms of virtual time produces no event.
  h.scheduler->Advance(10000);
  EXPECT_EQ(h.TakeEvents(), "");
}

TEST_F(CallEndpointTest, HangTimerFiresAtExactly2000ms) {
  // A first packet that is already a terminator keys up and arms the timer.
  kyx->OnReceivedPacket(packets::KyxTerminator());
  EXPECT_EQ(h.TakeEvents(), "keyup packet");
  // The packet arrived at virtual time 0, so the timer is still quiet at 1999 and fires at exactly
  // 2000.
  h.scheduler->Advance(1999);
  EXPECT_EQ(h.TakeEvents(), "");
  h.scheduler->Advance(1);
  EXPECT_EQ(h.TakeEvents(), "unkey");
  EXPECT_FALSE(kyx->IsReceiving());
  EXPECT_TRUE(h.log.Contains(LogLevel_Trace, "CallEndpoint::Helper::OnHangtimeElapsed - Forcing unkey!"));
}

TEST_F(CallEndpointTest, EveryPacketPushesTheHangTimerBack) {
  kyx->OnReceivedPacket(packets::KyxVoice());
  // The second packet at 1500 moves the deadline to 3500, so the first packet's deadline of 2000
  // passes silently at 1500 + 1999.
  h.scheduler->Advance(1500);
  kyx->OnReceivedPacket(packets::KyxVoice(25));
  h.scheduler->Advance(1999);
  EXPECT_EQ(h.TakeEvents(), "keyup packet packet");
  h.scheduler->Advance(1);
  EXPECT_EQ(h.TakeEvents(), "unkey");
  // The next packet starts a new transmission.
  kyx->OnReceivedPacket(packets::KyxVoice(25));
  EXPECT_EQ(h.TakeEvents(), "keyup packet");
}

TEST_F(CallEndpointTest, AWholeTransmissionKeepsOneHangTimerQueued) {
  // A packet every 60 ms for six seconds: one timer, never one per packet.
  for (int i = 0; i < 100; ++i) {
    kyx->OnReceivedPacket(packets::KyxVoice(25));
    EXPECT_EQ(h.scheduler->Pending(1), 1u);
    h.scheduler->Advance(60);
  }
  // Fewer than ten scheduler runs across 100 packets shows the packets push the single timer back
  // instead of each one running it.
  EXPECT_LT(h.scheduler->Runs(), 10u);
  EXPECT_EQ(h.TakeEvents().find("unkey"), std::string::npos);
  // 2000 ms after the last packet, not after the first.
  h.scheduler->Advance(2000 - 60 - 1);
  EXPECT_EQ(h.TakeEvents(), "");
  h.scheduler->Advance(1);
  EXPECT_EQ(h.TakeEvents(), "unkey");
  EXPECT_EQ(h.scheduler->Pending(1), 0u);
}

TEST_F(CallEndpointTest, AShorterHangTimeTakesEffectWithTheNextPacket) {
  kyx->OnReceivedPacket(packets::KyxVoice());
  h.scheduler->Advance(100);
  // The shorter time does not cut the timer already armed. The packet at 100 re-arms it with 500,
  // so unkey comes at 600.
  kyx->SetHangTime(500);
  kyx->OnReceivedPacket(packets::KyxVoice(25));
  EXPECT_EQ(h.scheduler->Pending(1), 1u);
  h.scheduler->Advance(499);
  EXPECT_EQ(h.TakeEvents(), "keyup packet packet");
  h.scheduler->Advance(1);
  EXPECT_EQ(h.TakeEvents(), "unkey");
}

TEST_F(CallEndpointTest, HangTimerAfterTheEndpointIsGoneDoesNothing) {
  kyx->OnReceivedPacket(packets::KyxVoice());
  h.TakeEvents();
  // This drops the test's last reference to the endpoint; the queued timer then runs with no
  // endpoint to unkey.
  kyx.reset();
  h.scheduler->Advance(5000);
  EXPECT_EQ(h.TakeEvents(), "");
}

TEST_F(CallEndpointTest, ShortPacketIsDroppedUnread) {
  // The 31-byte packet is rejected on its length alone, and the trace reports that size. The JOV
  // checks below show a 66-byte all-zero buffer is also ignored, while a real voice-header burst
  // keys up.
  const uint8_t shortPacket[31] = {0x80};
  kyx->OnReceivedPacket(CopyToSharedBuffer(shortPacket, sizeof shortPacket));
  EXPECT_EQ(h.TakeEvents(), "");
  EXPECT_FALSE(kyx->IsReceiving());
  EXPECT_TRUE(h.log.Contains(LogLevel_Trace, "CallEndpoint::OnReceivedPacket - Dropping a packet of 31 bytes"));

  auto jov = h.Make<JovCallEndpoint>(EnumCallType_GroupCall, Side(2, 100, 200));
  jov->OnReceivedPacket(MakeSharedBuffer(66));
  EXPECT_EQ(h.TakeEvents(), "");
  jov->OnReceivedPacket(packets::Jov(EnumJovBurstType::VoiceHeader));
  EXPECT_EQ(h.TakeEvents(), "keyup packet");
}

TEST_F(CallEndpointTest, SendTickPacesPacketsWithRtpCounters) {
  auto info = Side(1, 100, 200);
  info->ipAddress = {127, 0, 0, 9};
  info->port = 5000;
  kyx->SetCallInfo(info);
  // Three packets are queued before keying; the ticks will send them in this order.
  for (uint8_t len : {20, 25, 25}) kyx->AddOutbound(packets::KyxVoice(len));

  kyx->SetKeyed(true);
  // Keying twice gives one idle:false and one pending send tick, so the repeat does not start a
  // second tick.
  kyx->SetKeyed(true);
  EXPECT_EQ(h.TakeEvents(), "idle:false");
  EXPECT_EQ(h.scheduler->Pending(0), 1u);
  // The first tick is due at once, then one every 60 ms.
  h.scheduler->RunDue();
  ASSERT_EQ(h.manager->sent.size(), 1u);
  h.scheduler->Advance(59);
  EXPECT_EQ(h.manager->sent.size(), 1u);
  // The clock goes from 59 to 120, covering the ticks at 60 and 120, which send packets 2 and 3.
  // Sequence numbers run 1, 2, 3 and timestamps 480, 960, 1440.
  h.scheduler->Advance(61);
  ASSERT_EQ(h.manager->sent.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto& bytes = h.manager->sent[i].bytes;
    EXPECT_EQ(ReadField(bytes, kyx::kRtpSequence), i + 1);
    EXPECT_EQ(ReadField(bytes, kyx::kRtpTimestamp), 480 * (i + 1));
    EXPECT_EQ(h.manager->sent[i].remote, UdpEndpoint(boost::asio::ip::make_address_v4("127.0.0.9"), 5000));
  }
  EXPECT_TRUE(h.log.Contains(LogLevel_Trace, "Sending packet to LHS"));
}

TEST_F(CallEndpointTest, PacketsAfterTheManagerIsGoneAreDropped) {
  kyx->AddOutbound(packets::KyxVoice());
  kyx->SetKeyed(true);
  // The manager is gone before the first tick. The queued packet is still taken from the buffer,
  // leaving count 0, and under-run protection then reads false.
  h.manager.reset();
  h.scheduler->RunDue();
  EXPECT_EQ(kyx->GetEndpointBuffer()->GetItemCount(), 0u);
  EXPECT_FALSE(kyx->GetUnderRunProtection());
}

TEST_F(CallEndpointTest, IdleAfterExactlyFiveEmptyTicks) {
  auto jov = h.Make<JovCallEndpoint>(EnumCallType_GroupCall, Side(2, 100, 200));
  // Two rounds show the empty-tick count and the idle state start again after the endpoint has
  // gone idle and is keyed once more.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    jov->SetKeyed(true);
    h.scheduler->RunDue();
    // Keyed with nothing queued for 600 ms, the endpoint raises only idle:false, never idle:true.
    h.scheduler->Advance(600);
    EXPECT_EQ(h.TakeEvents(), "idle:false");
    h.log.Clear();

    // The unkey's break is the first empty tick; the jitter buffer then reports
    // breaks while it waits for audio.
    jov->SetKeyed(false);
    // Ticks fall every 60 ms after the unkey at 600. The four at 660 to 840 log delay steps 1/4 to
    // 4/4, and the fifth at 900 goes idle and stops the tick.
    h.scheduler->Advance(299);
    EXPECT_EQ(h.TakeEvents(), "");
    EXPECT_TRUE(jov->IsSending());
    h.scheduler->Advance(1);
    EXPECT_EQ(h.TakeEvents(), "idle:true");
    EXPECT_FALSE(jov->IsSending());
    EXPECT_EQ(h.scheduler->Pending(0), 0u);
    for (int n = 1; n <= 4; ++n) {
      EXPECT_EQ(h.log.Count(LogLevel_Trace, "Delaying transition to idle... " + std::to_string(n) + " / 4"), 1);
    }
    EXPECT_EQ(h.log.Count(LogLevel_Trace, "Delaying transition to idle... 5"), 0);
  }
}

TEST_F(CallEndpointTest, APacketSentWhileWindingDownRestartsTheEmptyTickCount) {
  auto jov = h.Make<JovCallEndpoint>(EnumCallType_GroupCall, Side(2, 100, 200));
  jov->SetKeyed(true);
  h.scheduler->RunDue();
  jov->SetKeyed(false);
  // RunDue ran the tick at 0, so the ticks at 60 and 120 are the two empty ones.
  h.scheduler->Advance(120);  // two empty ticks
  // A late transmission with its break: sent, and the count starts again
  // with that tick (its break makes it the first empty tick of the count).
  jov->AddOutbound(packets::Jov(EnumJovBurstType::BurstA));
  jov->GetEndpointBuffer()->InsertDelimiter();
  h.scheduler->Advance(60);
  ASSERT_EQ(h.manager->sent.size(), 1u);
  // No idle:true appears among the events since keying, so the two empty ticks did not reach idle.
  EXPECT_EQ(h.TakeEvents(), "idle:false");
  // The ticks at 240, 300 and 360 are empty ticks two to four of the new count, so the endpoint is
  // still sending.
  h.scheduler->Advance(180);
  EXPECT_EQ(h.TakeEvents(), "");
  EXPECT_TRUE(jov->IsSending());
  h.scheduler->Advance(60);
  // The tick at 420 is the fifth empty one, which goes idle.
  EXPECT_EQ(h.TakeEvents(), "idle:true");
}

TEST_F(CallEndpointTest, KeyedAgainWhileWindingDownKeepsTheTick) {
  auto jov = h.Make<JovCallEndpoint>(EnumCallType_GroupCall, Side(2, 100, 200));
  jov->SetKeyed(true);
  h.scheduler->RunDue();
  jov->SetKeyed(false);
  h.scheduler->Advance(120);
  // Keying again after two empty ticks keeps the same tick running. After a further second there
  // is still no idle:true and exactly one tick pending.
  jov->SetKeyed(true);
  h.scheduler->Advance(1000);
  EXPECT_EQ(h.TakeEvents(), "idle:false");
  EXPECT_TRUE(jov->IsSending());
  EXPECT_EQ(h.scheduler->Pending(0), 1u);
}

TEST_F(CallEndpointTest, SendTickStopsWithTheEndpoint) {
  kyx->SetKeyed(true);
  EXPECT_EQ(h.scheduler->Pending(0), 1u);
  kyx.reset();
  // Destroying the endpoint takes its send tick out of the scheduler queue at once.
  EXPECT_EQ(h.scheduler->Pending(0), 0u);
}

TEST_F(CallEndpointTest, IsMatchByCallType) {
  struct Case {
    const char* name;
    EnumCallType type;
    std::shared_ptr<fixtures::CallSide> own;
    std::shared_ptr<fixtures::CallSide> other;
    bool want;
  };
  const Case cases[] = {
      {"group: same system and target", EnumCallType_GroupCall, Side(1, 5, 9), Side(1, 6, 9), true},
      {"group: other target", EnumCallType_GroupCall, Side(1, 5, 9), Side(1, 5, 8), false},
      {"group: other system", EnumCallType_GroupCall, Side(1, 5, 9), Side(2, 5, 9), false},
      {"private: same ids", EnumCallType_PrivateCall, Side(1, 5, 9), Side(1, 5, 9), true},
      {"private: swapped ids", EnumCallType_PrivateCall, Side(1, 5, 9), Side(1, 9, 5), true},
      {"private: other party", EnumCallType_PrivateCall, Side(1, 5, 9), Side(1, 5, 8), false},
      {"emergency alert", EnumCallType_EmergencyAlert, Side(1, 5, 9), Side(1, 5, 9), false},
      {"unknown call type", static_cast<EnumCallType>(7), Side(1, 5, 9), Side(1, 5, 9), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = h.Make<JovCallEndpoint>(c.type, c.own);
    // Per the table, group calls match on system and target whatever the source, and private calls
    // match their two ids in either order. Other call types never match; an unknown type also
    // writes a debug line.
    EXPECT_EQ(e->IsMatch(c.own, c.other), c.want);
  }
  EXPECT_TRUE(h.log.Contains(LogLevel_Debug, "CallEndpoint::IsMatch - Unknown callType: EnumCallType(7)"));
}

TEST_F(CallEndpointTest, BaseCallMessageRules) {
  // Each step is one call message to a JOV endpoint on system 2 (group 200),
  // which is the call's source side or its target side.
  struct Step {
    bool onSource;
    uint32_t ownVoice;
    EnumCallState ownState;
    uint32_t otherVoice;
    EnumCallState otherState;
    bool wantKeyed;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    const char* wantLog;
  };
  // Voice states are bit flags, so a step can combine them, as J | N does.
  const uint32_t J = VoiceStateJoined, U = VoiceStateUnkey, N = VoiceStateNoKeying;
  const EnumCallState In = EnumCallState_InCall, Setup = EnumCallState_Setup;
  const Case cases[] = {
      {"source joined, both in call", {{true, J, In, 0, In, true}}, "Source System Joined Call: 2  with state: EnumCallState_InCall"},
      {"source joined, target not in call", {{true, J, In, 0, Setup, false}}, "Target System Not InCall: 3"},
      {"source joined but no keying", {{true, J | N, In, 0, In, false}}, "Source System Joined Call: 2"},
      {"source not joined", {{true, 0, In, 0, In, false}}, ""},
      {"target joined, source state ignored", {{false, J, In, 0, Setup, true}}, "Target System Joined Call: 2  with state: EnumCallState_InCall"},
      {"target joined while setting up", {{false, J, Setup, 0, In, false}}, "Target System Joined Call: 2  with state: EnumCallState_Setup"},
      {"unkey in the first message is not acted on", {{true, J, In, U, In, true}}, ""},
      // Acted on once; a later message that still says joined and in call keys
      // the endpoint again.
      {"unkey after a message without it",
       {{true, J, In, U, In, true}, {true, J, In, 0, In, true}, {true, J, In, U, In, false}, {true, J, In, U, In, true}},
       "Target System Unkey: 3"},
      {"unkey of a side that is not joined",
       {{true, 0, In, 0, In, false}, {true, 0, In, U, In, false}},
       "Target System Unkey: 3"},
      {"source unkey seen from the target side",
       {{false, J, In, 0, In, true}, {false, J, In, U, In, false}},
       "Source System Unkey: 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.log.Clear();
    auto own = Side(2, 100, 200);
    auto e = h.Make<JovCallEndpoint>(EnumCallType_GroupCall, own);
    // The steps of a case run against one endpoint, so each step sees the keyed state the earlier
    // ones left.
    for (const Step& s : c.steps) {
      auto ownSide = With(own, s.ownVoice, s.ownState);
      auto otherSide = With(Side(3, 7, 8), s.otherVoice, s.otherState);
      // onSource decides whether the endpoint's own side is the source or the target of the call
      // message.
      auto call = s.onSource ? MakeCall(EnumCallType_GroupCall, ownSide, otherSide, 0x400)
                             : MakeCall(EnumCallType_GroupCall, otherSide, ownSide, 0x400);
      EXPECT_TRUE(e->HandleCallMessage(call));
      EXPECT_EQ(e->IsKeyed(), s.wantKeyed);
      // After every step, the call info becomes the message's copy of the own side, and the flags
      // are taken from the message.
      EXPECT_EQ(e->GetCallInfo(), ownSide);
      EXPECT_EQ(e->GetCallFlags(), 0x400u);
    }
    // An empty wantLog means no line is checked; it does not assert that nothing was logged.
    if (*c.wantLog) {
      EXPECT_EQ(h.log.Count(LogLevel_Info, std::string("CallEndpoint::HandleCallMessage - ") + c.wantLog), 1);
    }
  }
}

TEST_F(CallEndpointTest, CallMessageOfAnotherCallChangesNothing) {
  auto own = Side(2, 100, 200);
  auto e = h.Make<JovCallEndpoint>(EnumCallType_GroupCall, own);
  // A message for another group, one with no sides and a null message each return false. Call info
  // and flags stay as they were.
  EXPECT_FALSE(e->HandleCallMessage(MakeCall(EnumCallType_GroupCall, Side(2, 1, 201), Side(3, 1, 9), 0x400)));
  EXPECT_FALSE(e->HandleCallMessage(MakeCall(EnumCallType_GroupCall, nullptr, nullptr)));
  EXPECT_FALSE(e->HandleCallMessage(nullptr));
  EXPECT_EQ(e->GetCallInfo(), own);
  EXPECT_EQ(e->GetCallFlags(), 0u);
}
