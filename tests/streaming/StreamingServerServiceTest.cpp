/*
 * Tests StreamingServerService: its registration identity, how Start rebuilds the bridge through
 * the injected maker, and how received messages are logged and routed. It also checks how outgoing
 * session messages are stamped, and how a config change made on another thread becomes a rebuild
 * queued on the service's scheduler. SetUp wires bridge id 7, a ForeignScheduler, the Orx node and
 * a send function collecting into sent, then calls Launch. The maker counts builds and keeps the
 * last FakeFactory it made, so factory always points at the current bridge's factory.
 */
#include "streaming/StreamingServerService.h"

#include <gtest/gtest.h>

#include <thread>

#include "BridgeHarness.h"
#include "foundation/LocalConfig.h"
#include "framework/MessageAttributes.h"
#include "framework/Transaction.h"
#include "streaming/SessionManager.h"
#include "streaming/VoiceStateMessages.h"
#include "tools/broker/BusRequests.h"

namespace {

using namespace bridge;
using fixtures::MakeCall;
using fixtures::Side;

// Two valid systems: KYX on the left with Key 11 and JOV on the right with Key 22.
constexpr const char* kSystems =
    "<Orx><Systems>"
    "<System Type=\"KYX\"><Key>11</Key><AudioReceivePort>5000</AudioReceivePort></System>"
    "<System Type=\"JOV\"><Key>22</Key><AudioReceivePort>5002</AudioReceivePort></System>"
    "</Systems></Orx>";

// A scheduler that sees every caller as another thread: handed-over work
// waits until the test runs it.
class ForeignScheduler : public FakeScheduler {
 public:
  // No caller counts as the scheduler's thread, so RunNowOrSchedule always queues at time 0 and
  // the work waits for RunDue instead of running inline.
  bool IsCurrentThread() const override { return false; }
  TaskPtr RunNowOrSchedule(TaskCallback callback) override { return Schedule(0, 0, std::move(callback)); }
};

class StreamingServerServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root->LoadFromString(kSystems);
    node = root->GetChild("Orx");
    service = std::make_shared<StreamingServerService>(
        [this](std::shared_ptr<Orx::Common::TreeConfig>, std::shared_ptr<Orx::Common::TreeConfig>,
               std::shared_ptr<IPriorityScheduler> s) -> std::shared_ptr<StreamingServerFactory> {
          ++builds;
          factory = std::make_shared<FakeFactory>(Layout::Kyx, Layout::Jov, s);
          return factory;
        });
    service->SetBridgeId(7);
    service->SetScheduler(scheduler);
    service->SetConfig(node);
    service->SetSendFunction([this](const IServe::MessagePtr& m) { sent.push_back(m); });
    service->Launch();
  }

  // A group call between FakeFactory's two keys, tagged with a source transport so the receive log
  // line can name it.
  std::shared_ptr<msgs::IOrxMessage> GroupCall() {
    auto call = MakeCall(msgs::EnumCallType_GroupCall, Side(FakeFactory::kLhsKey, 1, 9),
                         Side(FakeFactory::kRhsKey, 2, 9));
    call->Attributes[MessageAttributes::kSourceTransport] = std::string("UdpMulticast");
    return call;
  }

  LogCapture log;
  std::shared_ptr<Orx::Service::LocalConfig::LocalConfig> root =
      std::make_shared<Orx::Service::LocalConfig::LocalConfig>();
  std::shared_ptr<Orx::Common::TreeConfig> node;
  std::shared_ptr<ForeignScheduler> scheduler = std::make_shared<ForeignScheduler>();
  std::shared_ptr<StreamingServerService> service;
  std::shared_ptr<FakeFactory> factory;
  std::vector<IServe::MessagePtr> sent;
  int builds = 0;
};

TEST_F(StreamingServerServiceTest, RegistersAsTheStreamingServer) {
  EXPECT_EQ(service->GetServiceName(), "streaming_server");
  EXPECT_EQ(service->GetServiceType(), 5);
  EXPECT_EQ(service->GetCategories(), (std::vector<int>{9, 5, 3, 4}));
}

// Launch alone builds nothing: a call before Start is dropped and the maker has not run. Each
// Start builds once and starts both sides' managers. The second build's bridge starts with no
// sessions.
TEST_F(StreamingServerServiceTest, EveryStartRebuildsTheBridgeAndCallsReachIt) {
  service->HandleMessage(GroupCall());
  EXPECT_TRUE(log.Contains(LogLevel_Debug, "Dropping a call message: the bridge has not been built yet"));
  EXPECT_EQ(factory, nullptr);

  service->Start();
  ASSERT_EQ(builds, 1);
  EXPECT_EQ(factory->Lhs().starts, 1);
  EXPECT_EQ(factory->Rhs().starts, 1);
  service->HandleMessage(GroupCall());
  EXPECT_TRUE(log.Contains(LogLevel_Debug, "SS Received:  ORX_CALL  via transport:  UdpMulticast"));
  EXPECT_EQ(service->GetBridge().GetSessionManager()->SessionCount(), 1u);

  // A second accepted registration: a new bridge without the old call.
  service->Start();
  EXPECT_EQ(builds, 2);
  EXPECT_EQ(service->GetBridge().GetSessionManager()->SessionCount(), 0u);
}

// Messages other than calls are logged at trace rather than debug, with their type and transport.
TEST_F(StreamingServerServiceTest, OtherMessagesAreLoggedAtTraceAndGoToTheBase) {
  auto other = std::make_shared<msgs::Concrete::Call::CallVoiceStateChange>();
  other->Attributes[MessageAttributes::kSourceTransport] = std::string("UdpUnicast");
  service->HandleMessage(other);
  EXPECT_TRUE(log.Contains(LogLevel_Trace, "SS Received:  ORX_CALLVOICESTATECHANGE  via transport:  UdpUnicast"));
}

// Each bus request must produce exactly one reply through the send function, of the expected type
// and echoing the request's id. tid is pre-incremented, so the cases use 41, 42 and 43.
// Transaction gets the same scheduler before any request is handled.
TEST_F(StreamingServerServiceTest, NonCallMessagesReachTheBaseService) {
  Transaction::Instance().SetScheduler(scheduler);
  struct Case {
    const char* name;
    std::shared_ptr<msgs::Concrete::OrxMessage> request;
    msgs::MessageType answer;
  };
  const Case cases[] = {
      {"hello", std::make_shared<BusRequests::Hello>(), msgs::ORX_ACKMESSAGE},
      {"log level query", std::make_shared<BusRequests::GetLogLevel>(), msgs::ORX_GETLOGLEVELRESP},
      {"service information query", std::make_shared<BusRequests::QueryServiceInfo>(), msgs::ORX_SERVICEINFORESP},
  };
  uint32_t tid = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sent.clear();
    c.request->TransactionId = ++tid;
    c.request->Source.assign(16, 0xAB);
    service->HandleMessage(c.request);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]->GetType(), c.answer);
    EXPECT_EQ(sent[0]->GetTransactionId(), tid);
  }
}

// A message sent through the IMessageSender interface reaches the send function stamped with
// bridge id 7, a non-zero transaction id and the service's own id bytes as source.
TEST_F(StreamingServerServiceTest, SessionMessagesAreStampedAndSent) {
  auto message = std::make_shared<msgs::Concrete::Call::CallVoiceStateChange>();
  message->VoiceState = KeyupVoiceState(false);
  static_cast<IMessageSender&>(*service).Send(message);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]->GetBridgeId(), 7u);
  EXPECT_NE(sent[0]->GetTransactionId(), 0u);
  EXPECT_EQ(sent[0]->GetSource(), service->GetServiceIdBytes());
  EXPECT_TRUE(log.Contains(LogLevel_Debug, "SS Sending:  ORX_CALLVOICESTATECHANGE"));
}

// Writing LHS_Type on another thread builds nothing there. It leaves one task pending at time 0,
// and the unrelated key adds none. Running the queue performs the rebuild.
TEST_F(StreamingServerServiceTest, ATypeChangeOnAnotherThreadRebuildsOnTheServiceThread) {
  service->Start();
  ASSERT_EQ(builds, 1);
  auto config = node;
  std::thread writer([&] {
    config->Set("LHS_Type", std::string("KYX"));
    config->Set("SomethingElse", std::string("3"));
  });
  writer.join();
  // Nothing was built on the writer's thread; the rebuild waits in the queue.
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(scheduler->Pending(0), 1u);
  scheduler->RunDue();
  EXPECT_EQ(builds, 2);

  // A service that is gone ignores the queued rebuild.
  config->Set("RHS_Type", std::string("JOV"));
  // Drops the fixture's reference before the queued task runs, so the task finds the service gone
  // and builds nothing.
  service.reset();
  scheduler->RunDue();
  EXPECT_EQ(builds, 2);
}

}  // namespace
