/*
 * Exercises the unicast UDP transport end to end against a Peer that acts as the broker on a
 * loopback port. The fixture builds a Rig whose config points at that port. It sends one message
 * so the transport's endpoint can be read from the datagram's source, and each test then sends or
 * receives through that endpoint. The cases cover byte-exact sending, the attributes set on
 * receive and their reuse when forwarding, and dropping of corrupt, empty and foreign datagrams.
 * They also cover concurrent sends, destruction from the receive thread, Start failure, and prompt
 * shutdown.
 */
#include "framework/UdpUnicastSocketTransport.h"

#include <gtest/gtest.h>

#include <boost/any.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/uuid/nil_generator.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/MessageAttributes.h"
#include "framework/TransportPlugins.h"
#include "tests/framework/TransportTestSupport.h"

// Every datagram here stays on 127.0.0.1: the broker stand-in listens on a
// free loopback port that the transport's configuration names.
namespace {

using namespace transport_test;
using udp = boost::asio::ip::udp;

const boost::asio::ip::address kLoopback = boost::asio::ip::make_address("127.0.0.1");

class UdpUnicastSocketTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the OS pick a free port, which the config then names.
    broker_ = std::make_unique<Peer>(udp::endpoint(kLoopback, 0));
    rig_ = std::make_unique<Rig>(plugin_, MakeConfig({{"unicast_server_address", "127.0.0.1"},
                                                      {"unicast_udp_port", std::to_string(broker_->Local().port())}}));
    // The transport's port shows in the first datagram it sends.
    rig_->proxy->Send(MakeLogMessage("hello", rig_->service->GetServiceId()));
    auto first = broker_->Receive();
    // Without this datagram there is no endpoint to send to, so SetUp stops the test here.
    ASSERT_TRUE(first);
    transportEndpoint_ = first->from;
  }

  // Members are destroyed in reverse order, so rig_ goes before broker_ and capture_, and the
  // transport stops while the broker socket and the log sink still exist.
  UdpUnicastPlugin plugin_;
  LogCapture capture_;
  std::unique_ptr<Peer> broker_;
  std::unique_ptr<Rig> rig_;
  udp::endpoint transportEndpoint_;
};

TEST_F(UdpUnicastSocketTransportTest, SendsEachMessageAsOneDatagramToTheBroker) {
  const MessagePtr message = MakeLogMessage("to the broker", rig_->service->GetServiceId());
  rig_->proxy->Send(message);
  auto got = broker_->Receive();
  ASSERT_TRUE(got);
  const SharedBuffer want = Encode(message);
  // The datagram must equal the encoder's output exactly: one message per datagram, with nothing
  // added.
  EXPECT_EQ(got->bytes, std::vector<uint8_t>(GetBufferData(want), GetBufferData(want) + GetBufferSize(want)));
  EXPECT_EQ(transportEndpoint_.address(), kLoopback);
  // The datagram comes from the endpoint seen in SetUp, so the transport keeps sending from one
  // bound socket.
  EXPECT_EQ(got->from, transportEndpoint_);
}

TEST_F(UdpUnicastSocketTransportTest, DeliversWithTheAttributesOfTheReceivePath) {
  const SharedBuffer sent = Encode(MakeLogMessage("from the broker", RandomId()));
  broker_->SendTo(transportEndpoint_, sent);
  ASSERT_TRUE(rig_->service->WaitForCount(1));
  const MessagePtr got = rig_->service->Received()[0];
  EXPECT_EQ(TextOf(got), "from the broker");

  // The received bytes are kept on the message under kEncodedMessage and must equal what the
  // broker sent.
  const SharedBuffer* stored = boost::any_cast<SharedBuffer>(&got->Attributes.at(MessageAttributes::kEncodedMessage));
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(GetBufferData(*stored), GetBufferData(*stored) + GetBufferSize(*stored)),
            std::vector<uint8_t>(GetBufferData(sent), GetBufferData(sent) + GetBufferSize(sent)));
  EXPECT_NE(boost::any_cast<int64_t>(&got->Attributes.at(MessageAttributes::kReceivedMs)), nullptr);
  EXPECT_NE(boost::any_cast<MessageSender>(&got->Attributes.at(MessageAttributes::kMessageSender)), nullptr);
  EXPECT_EQ(TextAttribute(got, MessageAttributes::kLocalIp), "127.0.0.1");
  EXPECT_EQ(TextAttribute(got, MessageAttributes::kRemoteIp), "127.0.0.1");
  EXPECT_EQ(TextAttribute(got, MessageAttributes::kSourceTransport), "udp_unicast");

  // Sent on, a received message goes out with exactly the received bytes.
  rig_->proxy->Send(got);
  auto again = broker_->Receive();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->bytes, std::vector<uint8_t>(GetBufferData(sent), GetBufferData(sent) + GetBufferSize(sent)));
}

TEST_F(UdpUnicastSocketTransportTest, CorruptAndEmptyDatagramsAreDroppedAndTheNextIsDelivered) {
  const uint8_t garbage[] = {0xff, 0xff, 0xff, 0x7f, 1, 2, 3};
  // A size of 0 sends an empty datagram from the same buffer.
  broker_->SendTo(transportEndpoint_, garbage, 0);
  broker_->SendTo(transportEndpoint_, garbage, sizeof garbage);
  broker_->SendTo(transportEndpoint_, Encode(MakeLogMessage("good", RandomId())));
  ASSERT_TRUE(rig_->service->WaitForCount(1));
  EXPECT_EQ(TextOf(rig_->service->Received()[0]), "good");

  const auto corrupt = capture_.Matching("UDP Unicast received corrupt packet");
  ASSERT_EQ(corrupt.size(), 1u);  // the empty datagram is ignored without a line
  EXPECT_EQ(corrupt[0].level, LogLevel_Notice);
  std::ostringstream want;
  want << "UDP Unicast received corrupt packet from endpoint " << broker_->Local() << " at local endpoint "
       << transportEndpoint_;
  // The line names the broker as sender and the transport as local endpoint, in the endpoints'
  // stream format.
  EXPECT_EQ(corrupt[0].message, want.str());
}

TEST_F(UdpUnicastSocketTransportTest, DatagramsFromAnyoneButTheBrokerNeverArrive) {
  Peer stranger(udp::endpoint(kLoopback, 0));
  stranger.SendTo(transportEndpoint_, Encode(MakeLogMessage("stranger", RandomId())));
  broker_->SendTo(transportEndpoint_, Encode(MakeLogMessage("broker", RandomId())));
  ASSERT_TRUE(rig_->service->WaitForCount(1));
  // The wait ends at the first message, so the extra 50 ms gives a late stranger datagram time to
  // arrive and be counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(rig_->service->Received().size(), 1u);
  EXPECT_EQ(TextOf(rig_->service->Received()[0]), "broker");
}

TEST_F(UdpUnicastSocketTransportTest, SendsFromSeveralThreadsAtOnceAllArriveWhole) {
  constexpr int kThreads = 4;
  constexpr int kEach = 25;
  // The broker reads while the senders run: a hundred datagrams queued at
  // once can overflow a loaded machine's default receive buffer, which would
  // test the buffer size rather than the sending.
  std::set<std::string> texts;
  int received = 0;
  bool decoded = true;
  // received, decoded and texts are touched only by the reader until join, so they need no lock.
  std::thread reader([&] {
    for (; received < kThreads * kEach; ++received) {
      auto got = broker_->Receive();
      // A two-second gap ends reading early, and the shortfall in received then fails the first
      // check.
      if (!got) return;
      MessagePtr message = BaseTransport::DecodeDatagram(got->bytes.data(), got->bytes.size());
      if (!message) {
        // A datagram that does not decode counts as torn and fails the check below.
        decoded = false;
        continue;
      }
      texts.insert(TextOf(message));
    }
  });
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i) {
        // Each text is unique per thread and index, for example "3/24", so 100 distinct texts show
        // that nothing was lost or duplicated.
        rig_->proxy->Send(MakeLogMessage(std::to_string(t) + "/" + std::to_string(i), rig_->service->GetServiceId()));
      }
    });
  }
  for (std::thread& sender : senders) sender.join();
  reader.join();
  EXPECT_EQ(received, kThreads * kEach);
  EXPECT_TRUE(decoded);
  EXPECT_EQ(texts.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST_F(UdpUnicastSocketTransportTest, TheLastReferenceDroppedOnTheReceiveThreadDoesNotJoinItself) {
  // Only the test holds the transport: the proxy and its send function let go.
  std::weak_ptr<ITransport> weak = rig_->transport;
  std::shared_ptr<ITransport> holder = std::move(rig_->transport);
  rig_.reset();
  // A use count of 1 shows that neither the proxy nor the rig kept a strong reference.
  ASSERT_EQ(weak.use_count(), 1);

  std::atomic<bool> handled{false};
  // The handler runs on the transport's receive thread and drops the last reference there.
  // Destruction must then not join the thread it is running on, which std::thread reports as an
  // error.
  holder->ConnectReceiveHandler([&holder, &handled](const MessagePtr&) {
    holder.reset();
    handled = true;
  });
  broker_->SendTo(transportEndpoint_, Encode(MakeLogMessage("last", RandomId())));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  // Polls until the transport has been destroyed, for at most two seconds.
  while (!weak.expired() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(handled);
  EXPECT_TRUE(weak.expired());
}

TEST(UdpUnicastSocketTransportStartTest, FailuresRaiseTheirTexts) {
  LogCapture capture;
  UdpUnicastPlugin plugin;
  auto service = std::make_shared<FakeService>();
  auto config = MakeConfig({{"unicast_server_address", "127.0.0.1"}, {"unicast_udp_port", "9"}});

  // Proxy gone before Start.
  std::weak_ptr<IMessage> goneProxy = std::make_shared<Proxy>();
  ITransportPtr transport = plugin.Create(goneProxy, service);
  transport->SetConfig(config);
  try {
    transport->Start();
    ADD_FAILURE() << "Start did not fail";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "IMessage instance has already been freed??");
  }
}

TEST(UdpUnicastSocketTransportStartTest, StopsPromptlyWithoutDatagramsAndWithoutStart) {
  LogCapture capture;
  UdpUnicastPlugin plugin;
  { ITransportPtr never = plugin.Create({}, {}); }
  Peer broker(udp::endpoint(kLoopback, 0));
  const auto begin = std::chrono::steady_clock::now();
  {
    Rig rig(plugin, MakeConfig({{"unicast_server_address", "127.0.0.1"},
                                {"unicast_udp_port", std::to_string(broker.Local().port())}}));
  }
  // Destroying a started Rig that received nothing must finish well within two seconds, so
  // shutdown must not wait out a blocked read.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
}

}  // namespace
