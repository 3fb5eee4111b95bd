/*
 * Tests the proxy that sits between transports and one service. After Start it builds a ping
 * receiver through the factory given to its constructor. Each received message is filtered by
 * start state, bridge id and source, then offered to the ping receiver, for some types and
 * targets, before the service. The fixture wires a Proxy to an EventService and an
 * ImmediateScheduler, and both receivers append to the shared events_ list, so a test can check
 * who saw a message and in what order. Other tests cover the nil-id sender, the transport set,
 * what the proxy keeps alive, and a proxy with no factory.
 */
#include "framework/Proxy.h"

#include <gtest/gtest.h>

#include <boost/uuid/nil_generator.hpp>

#include <memory>
#include <string>
#include <vector>

#include "tests/framework/TransportTestSupport.h"

namespace {

using namespace transport_test;
using Messages::MessageType;

// Messages carry this bridge id unless a case passes another. SetUp gives the proxy the same
// value, so a message on kBridgeId + 1 reaches neither receiver.
constexpr uint32_t kBridgeId = 0x0A000105;

// Shares one event list with the service stand-in, so that the order in which
// the ping receiver and the service see a message shows.
class RecordingPingHandler : public IPingHandler {
 public:
  explicit RecordingPingHandler(std::vector<std::string>* events) : events_(events) {}
  void Start() override { events_->push_back("ping-start"); }
  // Records the numeric message type, so expected entries are built with std::to_string of the
  // same MessageType values.
  void HandleMessage(const std::shared_ptr<Messages::IOrxMessage>& message) override {
    events_->push_back("ping:" + std::to_string(message->GetType()));
  }

 private:
  std::vector<std::string>* events_;
};

class EventService : public FakeService {
 public:
  explicit EventService(std::vector<std::string>* events) : events_(events) {}
  void HandleMessage(const MessagePtr& message) override {
    events_->push_back("service:" + std::to_string(message->GetType()));
    // Passes the message on to FakeService after recording it, so whatever the fake tracks still
    // happens.
    FakeService::HandleMessage(message);
  }

 private:
  std::vector<std::string>* events_;
};

// A transport with no behaviour, used only to check how the proxy stores and releases transports.
class NullTransport : public ITransport {
 public:
  void Start() override {}
  void ConnectReceiveHandler(ReceiveHandler) override {}
  void SetConfig(std::shared_ptr<Orx::Common::TreeConfig>) override {}
  void PrepareRegister(const RegisterPtr&) override {}
};

class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_ = std::make_shared<EventService>(&events_);
    scheduler_ = std::make_shared<ImmediateScheduler>();
    // Proxy::Start runs this factory, not the constructor. The factory stores its arguments so a
    // test can compare them with the proxy, scheduler and service set below, and returns a handler
    // that writes into the same events_ list.
    proxy_ = std::make_shared<Proxy>(
        [this](IMessage& proxy, std::shared_ptr<IPriorityScheduler> scheduler, std::weak_ptr<IServe> service) {
          factoryProxy_ = &proxy;
          factoryScheduler_ = scheduler;
          factoryService_ = service;
          return std::make_unique<RecordingPingHandler>(&events_);
        });
    // All three setters run before any test calls Start, so the factory sees the scheduler and
    // service already in place.
    proxy_->SetBridgeId(kBridgeId);
    proxy_->SetService(service_);
    proxy_->SetScheduler(scheduler_);
  }

  // kNone leaves Source unset, and kAbsent leaves Target unset. The table treats an unset target
  // as addressed to nobody, unlike kNil, which sets the nil UUID.
  enum class Source { kOwn, kOther, kNone };
  enum class Target { kAbsent, kNil, kOwn, kOther };

  // kOwn uses the service's own id, and kOther a fresh RandomId, so a kOther source or target
  // differs from the service's id.
  MessagePtr Make(MessageType type, Source source, Target target, uint32_t bridgeId = kBridgeId) {
    auto message = std::make_shared<TestMessage>(type);
    message->BridgeId = bridgeId;
    if (source == Source::kOwn) message->Source = Bytes(service_->GetServiceId());
    if (source == Source::kOther) message->Source = Bytes(RandomId());
    if (target == Target::kNil) message->Target = Bytes(boost::uuids::nil_uuid());
    if (target == Target::kOwn) message->Target = Bytes(service_->GetServiceId());
    if (target == Target::kOther) message->Target = Bytes(RandomId());
    return message;
  }

  std::vector<std::string> events_;
  std::shared_ptr<EventService> service_;
  std::shared_ptr<ImmediateScheduler> scheduler_;
  std::shared_ptr<Proxy> proxy_;
  // Filled in by the factory when Start runs; they stay null or empty in tests that never start
  // the proxy.
  IMessage* factoryProxy_ = nullptr;
  std::shared_ptr<IPriorityScheduler> factoryScheduler_;
  std::weak_ptr<IServe> factoryService_;
};

// Start calls the factory with this proxy, the fixture's scheduler and a weak handle to the
// service, then starts the handler it returns; that start is the only event recorded.
TEST_F(ProxyTest, StartCreatesAndStartsThePingReceiverWithItsProxySchedulerAndService) {
  proxy_->Start();
  EXPECT_EQ(events_, std::vector<std::string>{"ping-start"});
  EXPECT_EQ(factoryProxy_, proxy_.get());
  EXPECT_EQ(factoryScheduler_, scheduler_);
  EXPECT_EQ(factoryService_.lock(), service_);
}

// Per the rows: nothing arrives before Start, from another bridge id, or from the service's own
// id. Otherwise the service gets the message in every row. The ping receiver sees it first only
// for ack, ping and register request messages whose target is absent or the service's own. Only
// register requests that reach the ping receiver log the Info line.
TEST_F(ProxyTest, ReceiveFilterTable) {
  struct Case {
    const char* name;
    bool started;
    uint32_t bridgeId;
    Source source;
    Target target;
    MessageType type;
    std::vector<std::string> want;  // after the ping receiver's start
    int infoLines;                  // "Received a register request..."
  };
  const std::string ack = std::to_string(MessageType::ORX_ACKMESSAGE);
  const std::string ping = std::to_string(MessageType::ORX_PING);
  const std::string request = std::to_string(MessageType::ORX_REGISTERREQUEST);
  const std::string info = std::to_string(MessageType::ORX_QUERYSERVICEINFO);
  const std::string log = std::to_string(MessageType::ORX_LOGMESSAGE);
  const Case cases[] = {
      {"not started: ack to the service", false, kBridgeId, Source::kOther, Target::kOwn, MessageType::ORX_ACKMESSAGE,
       {}, 0},
      {"other bridge id: ack to the service", true, kBridgeId + 1, Source::kOther, Target::kOwn,
       MessageType::ORX_ACKMESSAGE, {}, 0},
      {"own source: ping to nobody", true, kBridgeId, Source::kOwn, Target::kAbsent, MessageType::ORX_PING, {}, 0},
      {"own source: service info request to another", true, kBridgeId, Source::kOwn, Target::kOther,
       MessageType::ORX_QUERYSERVICEINFO, {}, 0},
      {"ack, target absent", true, kBridgeId, Source::kOther, Target::kAbsent, MessageType::ORX_ACKMESSAGE,
       {"ping:" + ack, "service:" + ack}, 0},
      {"ping, target own", true, kBridgeId, Source::kOther, Target::kOwn, MessageType::ORX_PING,
       {"ping:" + ping, "service:" + ping}, 0},
      {"register request, target absent", true, kBridgeId, Source::kOther, Target::kAbsent,
       MessageType::ORX_REGISTERREQUEST, {"ping:" + request, "service:" + request}, 1},
      {"register request, target own", true, kBridgeId, Source::kOther, Target::kOwn, MessageType::ORX_REGISTERREQUEST,
       {"ping:" + request, "service:" + request}, 1},
      // The nil id is an id like any other, not "nobody".
      {"ping, target nil", true, kBridgeId, Source::kOther, Target::kNil, MessageType::ORX_PING, {"service:" + ping}, 0},
      {"ping, target another", true, kBridgeId, Source::kOther, Target::kOther, MessageType::ORX_PING,
       {"service:" + ping}, 0},
      {"register request, target another", true, kBridgeId, Source::kOther, Target::kOther,
       MessageType::ORX_REGISTERREQUEST, {"service:" + request}, 0},
      {"service info request, target own", true, kBridgeId, Source::kOther, Target::kOwn,
       MessageType::ORX_QUERYSERVICEINFO, {"service:" + info}, 0},
      {"log message, target absent", true, kBridgeId, Source::kOther, Target::kAbsent, MessageType::ORX_LOGMESSAGE,
       {"service:" + log}, 0},
      {"no source id: ack to the service", true, kBridgeId, Source::kNone, Target::kOwn, MessageType::ORX_ACKMESSAGE,
       {"ping:" + ack, "service:" + ack}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // TearDown then SetUp give each case a new service, scheduler and proxy. SetUp leaves events_
    // as it is, and only the clear after Start empties it; the one unstarted row works because it
    // comes first, while events_ is still empty.
    TearDown();
    SetUp();
    // Made per case, so the Info-line count covers only this case's message.
    LogCapture capture;
    if (c.started) {
      proxy_->Start();
      // Drops the "ping-start" entry so that want lists only what the message caused.
      events_.clear();
    }
    proxy_->OnMessageReceived(Make(c.type, c.source, c.target, c.bridgeId));
    EXPECT_EQ(events_, c.want);
    EXPECT_EQ(capture.Matching("Received a register request.  We should register.").size(),
              static_cast<std::size_t>(c.infoLines));
  }
}

// The line is logged at Info level, in exactly this text, once for a register request that reaches
// the ping receiver.
TEST_F(ProxyTest, RegisterRequestLogsOneLocalInfoLine) {
  LogCapture capture;
  proxy_->Start();
  proxy_->OnMessageReceived(Make(MessageType::ORX_REGISTERREQUEST, Source::kOther, Target::kAbsent));
  const auto lines = capture.Matching("Received a register request.");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, LogLevel_Info);
  EXPECT_EQ(lines[0].message, "Received a register request.  We should register.");
}

// With stateToPass set to State::Timeout, the handover to the scheduler still happens once. The
// ping receiver's part is skipped when the task runs with that state, while the service still gets
// the message.
TEST_F(ProxyTest, HandOverTaskRunWithAnotherStateSkipsThePingReceiverButNotTheService) {
  proxy_->Start();
  events_.clear();
  scheduler_->stateToPass = State::Timeout;
  proxy_->OnMessageReceived(Make(MessageType::ORX_PING, Source::kOther, Target::kOwn));
  EXPECT_EQ(scheduler_->handedOver.load(), 1);
  EXPECT_EQ(events_, std::vector<std::string>{"service:" + std::to_string(MessageType::ORX_PING)});
}

// The proxy keeps the service only weakly. Once the test drops its last strong reference, a
// received message reaches neither the service nor the ping receiver.
TEST_F(ProxyTest, DestroyedServiceGetsNothing) {
  proxy_->Start();
  events_.clear();
  std::weak_ptr<IServe> weak = service_;
  auto message = Make(MessageType::ORX_PING, Source::kOther, Target::kAbsent);
  service_.reset();
  ASSERT_TRUE(weak.expired());
  proxy_->OnMessageReceived(message);
  EXPECT_TRUE(events_.empty());
}

// Send ignores senders registered under any other id. Registering again under the nil id replaces
// the earlier sender, so "first" gets the first message and "second" the next one.
TEST_F(ProxyTest, SendGoesToTheSenderRegisteredUnderTheNilIdOnly) {
  const auto message = Make(MessageType::ORX_LOGMESSAGE, Source::kOwn, Target::kOther);
  proxy_->Send(message);  // nothing registered: dropped without a report

  std::vector<std::string> sent;
  proxy_->RegisterSender(RandomId(), [&sent](const MessagePtr&) { sent.push_back("other id"); });
  proxy_->Send(message);
  EXPECT_TRUE(sent.empty());

  proxy_->RegisterSender(boost::uuids::nil_uuid(), [&sent](const MessagePtr&) { sent.push_back("first"); });
  proxy_->Send(message);
  proxy_->RegisterSender(boost::uuids::nil_uuid(), [&sent](const MessagePtr& m) {
    sent.push_back(m->GetType() == MessageType::ORX_LOGMESSAGE ? "second" : "wrong message");
  });
  proxy_->Send(message);
  EXPECT_EQ(sent, (std::vector<std::string>{"first", "second"}));
}

// A transport added twice is kept once. The proxy holds strong references to its transports and to
// each sender's captures, so both outlive the test's handles and are released only when the proxy
// is destroyed.
TEST_F(ProxyTest, TransportsAreHeldOnceAndReleasedWithTheProxy) {
  int calls = 0;
  proxy_->ForEachTransport([&calls](const ITransportPtr&) { ++calls; });
  EXPECT_EQ(calls, 0);

  auto transport = std::make_shared<NullTransport>();
  proxy_->AddTransport(transport);
  proxy_->AddTransport(transport);
  proxy_->ForEachTransport([&calls, &transport](const ITransportPtr& t) {
    ++calls;
    EXPECT_EQ(t, transport);
  });
  EXPECT_EQ(calls, 1);

  std::weak_ptr<ITransport> weakTransport = transport;
  // This shared_ptr is captured by the sender lambda, so its weak handle shows when the proxy lets
  // go of that sender.
  auto sender = std::make_shared<int>(0);
  std::weak_ptr<int> weakSender = sender;
  proxy_->RegisterSender(boost::uuids::nil_uuid(), [sender](const MessagePtr&) {});
  transport.reset();
  sender.reset();
  EXPECT_FALSE(weakTransport.expired());
  EXPECT_FALSE(weakSender.expired());
  proxy_.reset();
  EXPECT_TRUE(weakTransport.expired());
  EXPECT_TRUE(weakSender.expired());
}

// A Proxy built with no factory creates no ping receiver on Start, so a ping addressed to the
// service is recorded only by the service.
TEST_F(ProxyTest, WithoutAPingReceiverFactoryEverythingGoesToTheServiceAlone) {
  auto proxy = std::make_shared<Proxy>();
  proxy->SetBridgeId(kBridgeId);
  proxy->SetService(service_);
  proxy->SetScheduler(scheduler_);
  proxy->Start();
  proxy->OnMessageReceived(Make(MessageType::ORX_PING, Source::kOther, Target::kOwn));
  EXPECT_EQ(events_, std::vector<std::string>{"service:" + std::to_string(MessageType::ORX_PING)});
}

}  // namespace
