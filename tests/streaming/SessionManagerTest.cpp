/*
 * Drives SessionManager::HandleCallMessage with call messages built by the harness, using a KYX
 * system on the left and a JOV system on the right. Incomplete, unsupported or unbridged messages
 * must only log and never create a session. The first valid message creates one session and places
 * its endpoints by system key. Later messages from either side must find that session, and
 * shutdown states erase it. A shared LogCapture lets each test check the exact log text.
 */
#include "streaming/SessionManager.h"

#include <gtest/gtest.h>

#include "BridgeHarness.h"
#include "TestPackets.h"
#include "streaming/CallKey.h"
#include "streaming/Session.h"

namespace {

using namespace bridge;
using fixtures::MakeCall;
using fixtures::Side;
using msgs::EnumCallType_GroupCall;
using msgs::EnumCallType_PrivateCall;

constexpr uint32_t kL = FakeFactory::kLhsKey;
constexpr uint32_t kR = FakeFactory::kRhsKey;

class SessionManagerTest : public ::testing::Test {
 protected:
  LogCapture log;
  std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
  std::shared_ptr<FakeFactory> factory = std::make_shared<FakeFactory>(Layout::Kyx, Layout::Jov, scheduler);
  std::shared_ptr<RecordingTranslator> translator = std::make_shared<RecordingTranslator>();
  std::shared_ptr<RecordingSender> sender = std::make_shared<RecordingSender>();
  // The manager is built after its translator, factory and sender, so every test starts with no
  // sessions.
  SessionManager manager{translator, factory, sender};

  // Group endpoints are looked up with source 0 and the group as target, even though the call info
  // carries a real source id.
  std::shared_ptr<CallEndpoint> LhsGroupEndpoint(uint32_t group) {
    return factory->Lhs().FindEndpoint(Orx::Streaming::MakeCallKey(EnumCallType_GroupCall, 0, group));
  }
};

TEST_F(SessionManagerTest, IncompleteOrForeignMessagesAreDropped) {
  // A side whose systemInfo is null, used as the source in one case and as the target in another.
  auto noInfo = Side(kL, 1, 9);
  noInfo->systemInfo = nullptr;
  struct Case {
    const char* name;
    std::shared_ptr<fixtures::Call> call;
    LogLevel level;
    const char* text;
  };
  const Case cases[] = {
      {"no source", MakeCall(EnumCallType_GroupCall, nullptr, Side(kR, 2, 9)), LogLevel_Error,
       "Received a call message without a source system!"},
      {"no target", MakeCall(EnumCallType_GroupCall, Side(kL, 1, 9), nullptr), LogLevel_Error,
       "Received a call message without a target system!"},
      {"no source info", MakeCall(EnumCallType_GroupCall, noInfo, Side(kR, 2, 9)), LogLevel_Error,
       "Received a call message without source info!"},
      {"no target info", MakeCall(EnumCallType_GroupCall, Side(kR, 2, 9), noInfo), LogLevel_Error,
       "Received a call message without target info!"},
      {"emergency alert", MakeCall(msgs::EnumCallType_EmergencyAlert, Side(kL, 1, 9), Side(kR, 2, 9)),
       LogLevel_Debug, "Ignoring a call message for an unsupported call type:  EnumCallType_EmergencyAlert"},
      {"unknown system", MakeCall(EnumCallType_GroupCall, Side(kL, 1, 9), Side(33, 2, 9)), LogLevel_Warning,
       "Received a call message for a system that is not bridged.  Source system:  11  Target system:  33"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing before each case means Contains sees only this case's records, and an identical
    // warning is not suppressed as a repeat.
    log.Clear();
    manager.HandleCallMessage(c.call);
    EXPECT_TRUE(log.Contains(c.level, c.text));
    // Every rejected message leaves the manager with no session, whatever level it logged at.
    EXPECT_EQ(manager.SessionCount(), 0u);
  }
}

TEST_F(SessionManagerTest, FirstMessageFromLhsCreatesTheSessionOnce) {
  auto source = Side(kL, 1001, 9);
  auto target = Side(kR, 2002, 19);
  manager.HandleCallMessage(MakeCall(EnumCallType_GroupCall, source, target));
  EXPECT_EQ(manager.SessionCount(), 1u);
  // Side(system key, source, target) ends up in the log as "from source to target". The left side
  // is named first because the message came from the left system.
  EXPECT_TRUE(log.Contains(LogLevel_Info, "Created new session starting on LHS, from 1001 to 9 on Left, 2002 to 19 on Right"));
  auto lhs = LhsGroupEndpoint(9);
  ASSERT_TRUE(lhs);
  EXPECT_EQ(lhs->GetCallInfo(), source);
  const auto rhs = lhs->GetOwner()->GetRhsEndpoint();
  EXPECT_EQ(rhs->GetCallInfo(), target);
  // The right endpoint is expected to get a hang time of 2000.
  EXPECT_EQ(rhs->GetHangTime(), 2000u);

  // The same call reported from the other side is found through its source.
  manager.HandleCallMessage(MakeCall(EnumCallType_GroupCall, Side(kR, 2002, 19), Side(kL, 1001, 9)));
  EXPECT_EQ(manager.SessionCount(), 1u);
  // Exactly one "Created new session" record shows that the reply reused the session.
  EXPECT_EQ(log.Count(LogLevel_Info, "Created new session"), 1);
}

TEST_F(SessionManagerTest, FirstMessageFromRhsPutsTheTargetOnTheLeft) {
  auto source = Side(kR, 2002, 19);
  auto target = Side(kL, 1001, 9);
  manager.HandleCallMessage(MakeCall(EnumCallType_GroupCall, source, target));
  // When the right side speaks first, its target side is placed on the left endpoint.
  EXPECT_TRUE(log.Contains(LogLevel_Info,
                           "Created new session starting on RHS, from 2002 to 19 on Right, from 1001 to 9 on Left"));
  auto lhs = LhsGroupEndpoint(9);
  ASSERT_TRUE(lhs);
  EXPECT_EQ(lhs->GetCallInfo(), target);
  EXPECT_EQ(lhs->GetOwner()->GetRhsEndpoint()->GetCallInfo(), source);
}

TEST_F(SessionManagerTest, ShutdownErasesTheSessionEvenOnItsFirstMessage) {
  for (auto state : {msgs::EnumCallState_NormalShutdown, msgs::EnumCallState_ErrorShutdown}) {
    SCOPED_TRACE(msgs::EnumCallStateName(state));
    log.Clear();
    auto call = MakeCall(EnumCallType_GroupCall, Side(kL, 1001, 9, state), Side(kR, 2002, 19, state));
    // The shutdown state is set on both sides and on the call itself, so the session is created
    // and erased by one message.
    call->callState = state;
    manager.HandleCallMessage(call);
    EXPECT_EQ(manager.SessionCount(), 0u);
    EXPECT_TRUE(log.Contains(LogLevel_Info, "Created new session starting on LHS"));
    EXPECT_TRUE(log.Contains(LogLevel_Info, "Shutdown session with state " + msgs::EnumCallStateName(state) +
                                                ", Source side:  from 1001 to 9 on Right, Target side:  from 2002 "
                                                "to 19 on Left"));
    // The left endpoint is no longer registered once the session is erased.
    EXPECT_EQ(LhsGroupEndpoint(9), nullptr);
  }
}

TEST_F(SessionManagerTest, PrivateCallIsFoundWhicheverPartyTalks) {
  manager.HandleCallMessage(MakeCall(EnumCallType_PrivateCall, Side(kL, 5, 16), Side(kR, 7, 8)));
  // The second message swaps each side's ids, as when the other party talks. It must match the
  // same session.
  manager.HandleCallMessage(MakeCall(EnumCallType_PrivateCall, Side(kL, 16, 5), Side(kR, 8, 7)));
  EXPECT_EQ(manager.SessionCount(), 1u);
  // The left endpoint is found under the swapped ids (16, 5).
  EXPECT_TRUE(factory->Lhs().FindEndpoint(Orx::Streaming::MakeCallKey(EnumCallType_PrivateCall, 16, 5)));
}

TEST_F(SessionManagerTest, OnlyTheTargetKnownUsesItsSession) {
  manager.HandleCallMessage(MakeCall(EnumCallType_GroupCall, Side(kL, 1001, 9), Side(kR, 2002, 19)));
  // Here the source (2002 to 77) is unknown but the target (1001 to 9) is already registered. An
  // error is logged, and the existing session is used.
  manager.HandleCallMessage(MakeCall(EnumCallType_GroupCall, Side(kR, 2002, 77), Side(kL, 1001, 9)));
  EXPECT_TRUE(log.Contains(LogLevel_Error, "Found a target endpoint but not a source endpoint!"));
  EXPECT_EQ(manager.SessionCount(), 1u);
}

TEST_F(SessionManagerTest, MediaOfASessionReachesTheTranslator) {
  manager.HandleCallMessage(MakeCall(EnumCallType_GroupCall, Side(kL, 1001, 9), Side(kR, 2002, 19)));
  auto lhs = LhsGroupEndpoint(9);
  ASSERT_TRUE(lhs);
  // A voice packet on the left endpoint reaches the translator as a keyup followed by the packet,
  // and the sender gets one voice state, 16.
  lhs->OnReceivedPacket(packets::KyxVoice());
  EXPECT_EQ(translator->Take(), "LeftKeyup LeftPacket");
  EXPECT_EQ(sender->VoiceStates(), std::vector<uint32_t>({16}));
}

}  // namespace
