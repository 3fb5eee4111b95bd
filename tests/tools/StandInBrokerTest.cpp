#include "tools/broker/StandInBroker.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/address_v4.hpp>

#include <mutex>
#include <thread>

#include "messages/concrete/AckMessage.h"
#include "messages/concrete/Register.h"
#include "messages/interfaces/Ack.h"
#include "messages/interfaces/Presence.h"
#include "messages/concrete/ShutdownRequest.h"
#include "tests/tools/support/BusPeer.h"
#include "tools/broker/BusRequests.h"

namespace {

namespace M = Orx::Message::Messages;
using boost::asio::ip::udp;
using namespace std::chrono_literals;

// The broker reads its port as the services do, so that both meet on the
// default when the settings name a port they refuse.
TEST(StandInBrokerSettingsTest, APortTheServicesRefuseIsTheDefaultForTheBrokerToo) {
  // The text of the unicast_udp_port setting and the port ReadBusSettings should give for it.
  struct Case {
    const char* text;
    uint16_t want;
  };
  // "0" and "-1" are refused and fall back to 7999, while "17999" is kept as it is.
  for (const Case& c : {Case{"0", 7999}, Case{"-1", 7999}, Case{"17999", 17999}}) {
    SCOPED_TRACE(c.text);
    auto root = std::make_shared<Orx::Common::TreeConfig>();
    root->LoadFromString(std::string("<Transports><unicast_udp_port>") + c.text + "</unicast_udp_port></Transports>");
    EXPECT_EQ(ReadBusSettings(*root->GetChild("Transports")).unicastPort, c.want);
  }
}

class StandInBrokerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BusSettings settings;
    settings.unicastAddress = "127.0.0.1";
    // With port 0 the system picks the port, so at_ is built from LocalEndpoint once the broker
    // exists.
    settings.unicastPort = 0;  // any free port
    settings.multicastAddress = "239.255.77.2";
    StandInBroker::Options options;
    options.pingPeriod = 100ms;
    broker_ = std::make_unique<StandInBroker>(settings, options);
    // The observer is set before the thread starts, so no datagram goes unrecorded.
    Observe();
    at_ = udp::endpoint(boost::asio::ip::address_v4::loopback(), broker_->LocalEndpoint().port());
    thread_ = std::thread([this] { broker_->Run(); });
  }
  // Needs a joinable thread_, which every test, Restart included, has to keep.
  void TearDown() override {
    broker_->Stop();
    thread_.join();
  }

  // Registers the peer; returns the acknowledgement.
  std::optional<BusPeer::Received> Register(BusPeer& peer, uint32_t tid) {
    auto reg = std::make_shared<M::Concrete::Service::Register>();
    reg->ServiceName = "peer";
    // An all-zero target of 16 bytes; the acknowledgement comes back addressed to the peer's own
    // id instead.
    reg->Target.assign(16, 0);
    reg->TransactionId = tid;
    reg->BridgeId = 7;
    peer.Send(reg, at_);
    // Gives an empty optional when no acknowledgement arrives within 2 s.
    return peer.WaitFor([](const BusPeer::MessagePtr& m) { return m->GetType() == M::ORX_ACKMESSAGE; }, 2s);
  }

  // Replaces the running broker by one with these options, not yet running.
  void Restart(const StandInBroker::Options& options) {
    // The old broker is stopped and joined before the new one takes its place; thread_ is then not
    // joinable until the caller starts it again.
    broker_->Stop();
    thread_.join();
    BusSettings settings;
    settings.unicastAddress = "127.0.0.1";
    settings.unicastPort = 0;
    broker_ = std::make_unique<StandInBroker>(settings, options);
    // Only the port changes; at_ keeps the loopback address.
    at_.port(broker_->LocalEndpoint().port());
    Observe();
  }

  void Observe() {
    // Called on the broker's thread while the test reads on its own, hence the mutex.
    broker_->SetObserver([this](const StandInBroker::Passed& passed, const StandInBroker::MessagePtr&) {
      std::lock_guard<std::mutex> lock(mutex_);
      passed_.push_back(passed);
    });
  }

  // A copy, so callers can scan it without holding the lock.
  std::vector<StandInBroker::Passed> Passed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return passed_;
  }

  std::unique_ptr<StandInBroker> broker_;
  udp::endpoint at_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<StandInBroker::Passed> passed_;
};

TEST_F(StandInBrokerTest, AcceptsRegisterFromItsUnicastSocketAndPings) {
  BusPeer peer;
  auto ack = Register(peer, 41);
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->from, at_) << "answered from the socket the Register came in on";
  EXPECT_TRUE(ack->message->IsResponse());
  EXPECT_EQ(ack->message->GetTransactionId(), 41u);
  EXPECT_EQ(ack->message->GetBridgeId(), 7u);
  // The broker fills in the target as the peer's id, not the zero target that was sent.
  EXPECT_EQ(ack->message->GetTarget(), std::vector<uint8_t>(peer.Id().begin(), peer.Id().end()));
  EXPECT_TRUE(std::dynamic_pointer_cast<M::Interfaces::Ack::IAckMessage>(ack->message)->IsSuccess());

  auto ping = peer.WaitFor([](const BusPeer::MessagePtr& m) { return m->GetType() == M::ORX_PING; }, 2s);
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->message->GetBridgeId(), 7u);
  EXPECT_EQ(*ping->message->GetTargetId(), peer.Id());
  EXPECT_EQ(*ping->message->GetSourceId(), broker_->GetBrokerId());
}

TEST_F(StandInBrokerTest, DeliversTargetedMessagesAndReportsEveryDatagram) {
  BusPeer a, b;
  ASSERT_TRUE(Register(a, 1));
  ASSERT_TRUE(Register(b, 1));
  auto hello = std::make_shared<BusRequests::Hello>();
  hello->TransactionId = 77;
  hello->BridgeId = 7;
  hello->Target.assign(b.Id().begin(), b.Id().end());
  a.Send(hello, at_);
  auto delivered = b.WaitFor([](const BusPeer::MessagePtr& m) { return m->GetType() == M::ORX_HELLO; }, 2s);
  ASSERT_TRUE(delivered);
  EXPECT_EQ(delivered->message->GetTransactionId(), 77u);
  EXPECT_EQ(*delivered->message->GetSourceId(), a.Id());

  // Three raw bytes fail to decode, and a Hello to a target of 16 bytes of 0x44 names nobody
  // registered; both are reported as dropped.
  a.SendRaw({1, 2, 3}, at_);
  auto unknown = std::make_shared<BusRequests::Hello>();
  unknown->Target.assign(16, 0x44);
  a.Send(unknown, at_);
  // Polls for up to 1 s (100 × 10 ms) until five reports are in.
  for (int i = 0; i < 100 && Passed().size() < 5; ++i) std::this_thread::sleep_for(10ms);
  const auto passed = Passed();
  ASSERT_GE(passed.size(), 5u);
  // Reports 0 and 1 are the two Registers, 2 is the Hello, 3 the corrupt datagram and 4 the Hello
  // with no known target.
  EXPECT_EQ(passed[2].typeName, "ORX_HELLO");
  EXPECT_EQ(passed[2].route, "unicast");
  EXPECT_EQ(StandInBroker::FormatLine(passed[2]),
            "ORX_HELLO source=" + passed[2].source + " target=" + passed[2].target + " unicast");
  EXPECT_EQ(passed[3].route, "dropped");
  EXPECT_EQ(passed[3].typeName, "corrupt(3 bytes)");
  EXPECT_EQ(passed[4].route, "dropped");
}

TEST_F(StandInBrokerTest, RefusesRegistersWhenAskedTo) {
  StandInBroker::Options options;
  options.acceptRegisters = false;
  Restart(options);
  // Restart leaves the thread to the caller.
  thread_ = std::thread([this] { broker_->Run(); });
  BusPeer peer;
  auto ack = Register(peer, 5);
  ASSERT_TRUE(ack);
  auto a = std::dynamic_pointer_cast<M::Interfaces::Ack::IAckMessage>(ack->message);
  EXPECT_FALSE(a->IsSuccess());
  EXPECT_EQ(a->GetFailureReason(), static_cast<uint32_t>(M::FailureReasons_REQUEST_REJECTED));
  // A refused Register leaves nothing registered.
  EXPECT_TRUE(broker_->RegisteredServices().empty());
}

TEST_F(StandInBrokerTest, LosesTheFirstAcknowledgementsWhenAskedTo) {
  StandInBroker::Options options;
  options.pingPeriod = 100ms;
  options.lostAcks = 1;
  Restart(options);
  thread_ = std::thread([this] { broker_->Run(); });
  BusPeer peer;
  // The one lost acknowledgement makes this Register time out after 2 s, although the broker has
  // accepted it and starts pinging.
  EXPECT_FALSE(Register(peer, 5));
  EXPECT_EQ(broker_->RegisteredServices().size(), 1u) << "registered all the same";
  EXPECT_TRUE(peer.WaitFor([](const BusPeer::MessagePtr& m) { return m->GetType() == M::ORX_PING; }, 2s));
  auto ack = Register(peer, 6);
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->message->GetTransactionId(), 6u);
  // The broker reports a datagram after it has answered it.
  std::vector<std::string> routes;
  // Passed gives a snapshot, so routes is built again on each pass until both Registers have been
  // reported.
  for (int i = 0; i < 100 && routes.size() < 2; ++i) {
    if (i > 0) std::this_thread::sleep_for(10ms);
    routes.clear();
    for (const StandInBroker::Passed& passed : Passed()) {
      if (passed.typeName == "ORX_REGISTER") routes.push_back(passed.route);
    }
  }
  EXPECT_EQ(routes, (std::vector<std::string>{"broker, acknowledgement lost", "broker"}));
}

TEST_F(StandInBrokerTest, TellsAcceptedServicesTheIntermediaryAndShutsEveryoneDownOnRequest) {
  StandInBroker::Options options;
  options.intermediary = ParseIntermediary("10.1.2.3:50000:77");
  options.shutdownEndDelay = 300ms;
  Restart(options);
  bool ended = false;
  // The flag is set on the broker's thread, and the join below makes it visible to the test.
  thread_ = std::thread([this, &ended] {
    broker_->Run();
    ended = true;
  });
  BusPeer a, b;
  ASSERT_TRUE(Register(a, 1));
  ASSERT_TRUE(Register(b, 1));
  for (BusPeer* peer : {&a, &b}) {
    auto info = peer->WaitFor([](const BusPeer::MessagePtr& m) { return m->GetType() == M::ORX_MANAGERPRESENCEINFO; }, 2s);
    ASSERT_TRUE(info);
    auto presence = std::dynamic_pointer_cast<M::Interfaces::Presence::IManagerPresenceInfo>(info->message);
    ASSERT_TRUE(presence && presence->GetTarvixSystemInfo());
    EXPECT_EQ(presence->GetTarvixSystemInfo()->GetIntermediaryIp(), 0x0A010203u);
    EXPECT_EQ(presence->GetTarvixSystemInfo()->GetIntermediaryPort(), 50000);
    EXPECT_EQ(presence->GetTarvixSystemInfo()->GetSystemId(), 77u);
    EXPECT_EQ(*info->message->GetTargetId(), peer->Id());
  }

  auto request = std::make_shared<M::Concrete::System::ShutdownRequest>();
  request->BridgeId = 7;
  a.Send(request, at_);
  for (BusPeer* peer : {&a, &b}) {
    auto shutdown = peer->WaitFor([](const BusPeer::MessagePtr& m) { return m->GetType() == M::ORX_SHUTDOWN; }, 2s);
    ASSERT_TRUE(shutdown);
    EXPECT_TRUE(std::dynamic_pointer_cast<M::Interfaces::System::IShutdown>(shutdown->message)->ShouldExitProcess());
    EXPECT_EQ(*shutdown->message->GetTargetId(), peer->Id());
  }
  // Run returns by itself about shutdownEndDelay (300 ms) after the shutdown, so no Stop is needed
  // here.
  thread_.join();  // the broker ends by itself shortly after
  EXPECT_TRUE(ended);
  // An empty thread so that TearDown's Stop and join still have a joinable thread to end.
  thread_ = std::thread([] {});
}

TEST(StandInBrokerIntermediaryTest, RejectsMalformedText) {
  // An empty text, missing fields, a missing system id, a port above 65535, a host name, and a
  // system id that is not a number or is negative.
  for (const char* text : {"", "10.1.2.3", "10.1.2.3:5", "10.1.2.3:70000:1", "host:1:2", "10.1.2.3:1:x", "1.2.3.4:1:-1"}) {
    EXPECT_THROW(ParseIntermediary(text), std::invalid_argument) << text;
  }
}

}  // namespace
