/*
 * Builds one Session directly around two fake endpoints and checks how it reports traffic. Make
 * sets each endpoint's call info, creates the session, sets the session as owner, then calls
 * Initialize. Packets and call messages fed to the endpoints must produce voice-state messages on
 * the sender and event strings on the translator. A FakeScheduler drives time-based behavior, so
 * hang timers and send ticks run only when a test advances it.
 */
#include "streaming/Session.h"

#include <gtest/gtest.h>

#include "BridgeHarness.h"
#include "TestPackets.h"
#include "streaming/CallKey.h"

namespace {

using namespace bridge;
using fixtures::MakeCall;
using fixtures::Side;
using msgs::EnumCallState_InCall;
using msgs::EnumCallType_GroupCall;
using msgs::VoiceStateJoined;

constexpr uint32_t kGroup = 9;

class SessionTest : public ::testing::Test {
 protected:
  // Make builds a new factory each time, so table tests can call it once per case. It defaults to
  // KYX on the left and JOV on the right.
  void Make(Layout lhs = Layout::Kyx, Layout rhs = Layout::Jov) {
    factory = std::make_shared<FakeFactory>(lhs, rhs, scheduler);
    lhsInfo = Side(FakeFactory::kLhsKey, 1001, kGroup);
    // Only the left side gets call id "77", and keyup messages from the left are expected to carry
    // it.
    lhsInfo->callId = "77";
    rhsInfo = Side(FakeFactory::kRhsKey, 2002, kGroup);
    lhsEndpoint = factory->CreateLhsEndpoint(EnumCallType_GroupCall);
    rhsEndpoint = factory->CreateRhsEndpoint(EnumCallType_GroupCall);
    lhsEndpoint->SetCallInfo(lhsInfo);
    rhsEndpoint->SetCallInfo(rhsInfo);
    session = std::make_shared<Session>(lhsEndpoint, rhsEndpoint, translator, sender);
    lhsEndpoint->SetOwner(session);
    rhsEndpoint->SetOwner(session);
    lhsEndpoint->Initialize();
    rhsEndpoint->Initialize();
  }

  uint64_t LhsKey() const { return Orx::Streaming::MakeCallKey(EnumCallType_GroupCall, 0, kGroup); }

  LogCapture log;
  std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
  std::shared_ptr<RecordingTranslator> translator = std::make_shared<RecordingTranslator>();
  std::shared_ptr<RecordingSender> sender = std::make_shared<RecordingSender>();
  std::shared_ptr<FakeFactory> factory;
  std::shared_ptr<fixtures::CallSide> lhsInfo;
  std::shared_ptr<fixtures::CallSide> rhsInfo;
  std::shared_ptr<CallEndpoint> lhsEndpoint;
  std::shared_ptr<CallEndpoint> rhsEndpoint;
  std::shared_ptr<Session> session;
};

TEST_F(SessionTest, RegistersEndpointsWhileItLives) {
  Make();
  // While the session lives, each side's registry holds its endpoint under the group key.
  EXPECT_EQ(factory->Lhs().FindEndpoint(LhsKey()), lhsEndpoint);
  EXPECT_EQ(factory->Rhs().FindEndpoint(LhsKey()), rhsEndpoint);
  // This packet puts the left side into a keyup, which sends voice state 16 before the session is
  // released.
  lhsEndpoint->OnReceivedPacket(packets::KyxVoice());
  session.reset();
  EXPECT_EQ(factory->Lhs().FindEndpoint(LhsKey()), nullptr);
  EXPECT_EQ(factory->Rhs().FindEndpoint(LhsKey()), nullptr);
  // Erasing a session whose endpoint is receiving sends no unkey message.
  EXPECT_EQ(sender->VoiceStates(), std::vector<uint32_t>({16}));
}

TEST_F(SessionTest, KeyupAnnouncesIdsFromThePacketThenTellsTheTranslator) {
  struct Case { const char* name; bool emergency; uint32_t want; };
  // Plain keyup is expected to announce voice state 16, and emergency to announce 18.
  for (const Case& c : {Case{"plain", false, 16}, Case{"emergency", true, 18}}) {
    SCOPED_TRACE(c.name);
    Make();
    lhsEndpoint->SetEmergency(c.emergency);
    // The packet is data type 0x0A (voice) with burst length 20, source 300 and target 400.
    lhsEndpoint->OnReceivedPacket(packets::Kyx(0x0A, 20, 0x80, 300, 400));
    ASSERT_EQ(sender->sent.size(), 1u);
    const auto& m = *sender->sent[0];
    EXPECT_EQ(m.VoiceState, c.want);
    // The announced ids come from the packet (300 and 400), while the log line names the call info
    // (1001 and 9).
    EXPECT_EQ(m.SourceId, 300u);
    EXPECT_EQ(m.TargetId, 400u);
    EXPECT_EQ(m.CallId, "77");
    EXPECT_EQ(m.CallType, EnumCallType_GroupCall);
    EXPECT_EQ(m.SystemInfo->GetSystemId(), FakeFactory::kLhsKey);
    EXPECT_EQ(translator->Take(), "LeftKeyup LeftPacket");
    EXPECT_TRUE(log.Contains(LogLevel_Info, "Detected LHS keyup.  Source:  1001  Target:  9  Type:  "
                                            "EnumCallType_GroupCall  LHS Call ID:  77"));
    // Clearing the sent list and releasing the session keeps the first case's messages out of the
    // second.
    sender->sent.clear();
    session.reset();
  }
}

TEST_F(SessionTest, UnkeyAnnouncesTheCallInformationIds) {
  struct Case { const char* name; bool emergency; uint32_t want; };
  // Plain unkey is expected to announce 8, and emergency to announce 10.
  for (const Case& c : {Case{"plain", false, 8}, Case{"emergency", true, 10}}) {
    SCOPED_TRACE(c.name);
    Make();
    log.Clear();
    rhsEndpoint->OnReceivedPacket(packets::Jov(EnumJovBurstType::VoiceHeader, 1, 555, 666));
    // Emergency is set between the header and the terminator, so only the unkey message is
    // affected.
    rhsEndpoint->SetEmergency(c.emergency);
    rhsEndpoint->OnReceivedPacket(packets::Jov(EnumJovBurstType::Terminator, 1, 555, 666));
    ASSERT_EQ(sender->VoiceStates(), std::vector<uint32_t>({16, c.want}));
    // The keyup carries the packet's source 555, but the unkey carries the call info's 2002 and 9.
    EXPECT_EQ(sender->sent[0]->SourceId, 555u);
    EXPECT_EQ(sender->sent[1]->SourceId, 2002u);
    EXPECT_EQ(sender->sent[1]->TargetId, kGroup);
    EXPECT_EQ(translator->Take(), "RightKeyup RightPacket RightUnkey RightPacket");
    EXPECT_TRUE(log.Contains(LogLevel_Info, "Detected RHS unkey.  Source:  2002"));
    EXPECT_TRUE(log.Contains(LogLevel_Trace, "Received Right packet.  Source:  2002  Target:  9"));
    sender->sent.clear();
    session.reset();
  }
}

TEST_F(SessionTest, SendingTowardJovArmsTheKyxHangTimerAndStoppingArmsNothing) {
  Make();
  // The JOV side joins: the bridge starts sending to it.
  auto joined = Side(FakeFactory::kRhsKey, 2002, kGroup, EnumCallState_InCall, VoiceStateJoined);
  // A joined voice state on the right side makes the bridge start sending toward JOV. After
  // RunDue, the sender gets state 128.
  session->HandleCallMessage(MakeCall(EnumCallType_GroupCall, Side(FakeFactory::kLhsKey, 1001, kGroup), joined));
  scheduler->RunDue();
  EXPECT_EQ(sender->VoiceStates(), std::vector<uint32_t>({128}));
  EXPECT_TRUE(log.Contains(LogLevel_Info, "RHS Idle Change: false  Source:  2002"));
  // The KYX side says nothing for the hang time: forced unkey.
  scheduler->Advance(1999);
  EXPECT_EQ(sender->VoiceStates().size(), 1u);
  scheduler->Advance(1);
  EXPECT_EQ(sender->VoiceStates(), std::vector<uint32_t>({128, 8}));
  EXPECT_EQ(translator->Take(), "LeftUnkey");

  // The KYX side's transmission ends (its unkey bit, after a message without
  // it): five empty ticks later the send tick toward JOV stops; idle arms
  // nothing.
  auto unkeyed = Side(FakeFactory::kLhsKey, 1001, kGroup, EnumCallState_InCall, msgs::VoiceStateUnkey);
  session->HandleCallMessage(MakeCall(EnumCallType_GroupCall, unkeyed, Side(FakeFactory::kRhsKey, 2002, kGroup)));
  // Six 60-unit ticks cover the five empty ticks before the send tick toward JOV stops and
  // announces 64.
  scheduler->Advance(60 * 6);
  EXPECT_EQ(sender->VoiceStates(), std::vector<uint32_t>({128, 8, 64}));
  // Pending(1) reporting zero shows that going idle scheduled nothing further.
  EXPECT_EQ(scheduler->Pending(1), 0u);

  // Both idle changes name the call information's ids and call id.
  for (std::size_t i : {std::size_t{0}, std::size_t{2}}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sender->sent[i]->SourceId, 2002u);
    EXPECT_EQ(sender->sent[i]->TargetId, kGroup);
    EXPECT_EQ(sender->sent[i]->SystemInfo->GetSystemId(), FakeFactory::kRhsKey);
  }
}

TEST_F(SessionTest, KyxBecomingActiveArmsNothing) {
  // Both sides are KYX here, so joining sends 128 but, unlike the JOV case, leaves Pending(1) at
  // zero.
  Make(Layout::Kyx, Layout::Kyx);
  auto joined = Side(FakeFactory::kLhsKey, 1001, kGroup, EnumCallState_InCall, VoiceStateJoined);
  session->HandleCallMessage(MakeCall(EnumCallType_GroupCall, joined, Side(FakeFactory::kRhsKey, 2002, kGroup)));
  scheduler->RunDue();
  EXPECT_EQ(sender->VoiceStates(), std::vector<uint32_t>({128}));
  EXPECT_EQ(scheduler->Pending(1), 0u);
}

TEST_F(SessionTest, WithoutTheServiceOnlyPacketsReachTheTranslator) {
  Make();
  // After the fixture's sender reference is released, the translator is expected to get only the
  // two packets, and no keyup or unkey is logged.
  sender.reset();
  lhsEndpoint->OnReceivedPacket(packets::KyxVoice());
  lhsEndpoint->OnReceivedPacket(packets::KyxTerminator());
  EXPECT_EQ(translator->Take(), "LeftPacket LeftPacket");
  EXPECT_FALSE(log.Contains(LogLevel_Info, "Detected LHS"));
}

TEST_F(SessionTest, CallMessageReachesRhsBeforeLhs) {
  Make();
  auto source = Side(FakeFactory::kLhsKey, 1001, kGroup, EnumCallState_InCall, VoiceStateJoined);
  auto target = Side(FakeFactory::kRhsKey, 2002, kGroup, EnumCallState_InCall, VoiceStateJoined);
  session->HandleCallMessage(MakeCall(EnumCallType_GroupCall, source, target));
  std::vector<std::string> joined;
  for (const auto& m : log.Messages(LogLevel_Info)) {
    // Only the first 48 characters are kept, so the match looks at the start of each "Joined Call"
    // line.
    if (m.find("Joined Call") != std::string::npos) joined.push_back(m.substr(0, 48));
  }
  ASSERT_EQ(joined.size(), 2u);
  // The target system's join is logged before the source's, so the right endpoint handles the
  // message first.
  EXPECT_NE(joined[0].find("Target System"), std::string::npos);
  EXPECT_NE(joined[1].find("Source System"), std::string::npos);
  // Each endpoint's call info is replaced by the matching side of the message.
  EXPECT_EQ(lhsEndpoint->GetCallInfo(), source);
  EXPECT_EQ(rhsEndpoint->GetCallInfo(), target);
}

}  // namespace
