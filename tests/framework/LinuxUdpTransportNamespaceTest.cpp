// The UDP transports on their default ports and with real multicast, each
// test run again by itself inside a network namespace of its own (only the
// loopback interface, up, with a route for 224.0.0.0/4 on it), so that
// nothing reaches or disturbs the host's network.

#include <gtest/gtest.h>

#include <boost/any.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/multicast.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/MessageAttributes.h"
#include "framework/TransportPlugins.h"
#include "framework/UdpMulticastSocketTransport.h"
#include "framework/UdpUnicastSocketTransport.h"
#include "messages/Category.h"
#include "tests/framework/TransportTestSupport.h"

namespace {

using namespace transport_test;
using udp = boost::asio::ip::udp;
namespace fs = std::filesystem;

// Set only in the child process that RunInNamespace starts; its presence tells the macro the test
// is already inside the namespace.
constexpr char kInsideVariable[] = "ORX_TRANSPORT_TEST_IN_NETNS";
const boost::asio::ip::address kLoopback = boost::asio::ip::make_address("127.0.0.1");
const boost::asio::ip::address kAny = boost::asio::ip::make_address("0.0.0.0");
const boost::asio::ip::address kGroup = boost::asio::ip::make_address("239.254.42.96");

bool InsideNamespace() { return std::getenv(kInsideVariable) != nullptr; }

// Brings loopback up and routes the multicast range over it, so group joins and sends work with no
// other interface present.
const char kSetUpNamespace[] = "ip link set lo up && ip route add 224.0.0.0/4 dev lo";

// Probes with a throw-away namespace and the same set-up: unshare -r maps the user to root in a
// new user namespace so -n needs no real privileges. Any failure, with its output discarded, means
// the tests skip.
bool NamespacesAvailable() {
  const std::string probe = std::string("unshare -rn sh -c '") + kSetUpNamespace + "' >/dev/null 2>&1";
  return std::system(probe.c_str()) == 0;
}

// Runs the current test alone in a new namespace and reports its outcome.
void RunInNamespace() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const fs::path output = fs::temp_directory_path() / ("orx-netns-" + filter + ".log");
  // The test binary and filter go in as $0 and $1 of sh -c rather than being spliced into the
  // script, and exec replaces the shell, so the test's exit status becomes the command's. All
  // output lands in a temporary log read back below.
  const std::string command = std::string("unshare -rn sh -c '") + kSetUpNamespace + " && " + kInsideVariable +
                              "=1 exec \"$0\" --gtest_filter=\"$1\"' '" + self.string() + "' '" + filter + "' > '" +
                              output.string() + "' 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream in(output);
  std::stringstream text;
  text << in.rdbuf();
  std::error_code ignored;
  // The log is removed even on failure; its text is already in memory for the messages.
  fs::remove(output, ignored);
  EXPECT_EQ(status, 0) << text.str();
  // Status 0 alone would also come from a filter that matched nothing or a test that skipped; the
  // PASSED line shows exactly one test ran and passed.
  EXPECT_NE(text.str().find("[  PASSED  ] 1 test"), std::string::npos) << text.str();
}

// Outside the namespace the macro skips, or reruns this test in a child and returns with the
// child's outcome; inside, it falls through to the test body. The do-while(0) makes it a single
// statement, and both GTEST_SKIP and return leave the calling test function.
#define ORX_RUN_IN_NETWORK_NAMESPACE()                                                          \
  do {                                                                                          \
    if (!InsideNamespace()) {                                                                   \
      if (!NamespacesAvailable()) GTEST_SKIP() << "network namespaces (unshare -rn) are not available"; \
      RunInNamespace();                                                                         \
      return;                                                                                   \
    }                                                                                           \
  } while (0)

// Sends to the group from the loopback interface only, with TTL 0: the
// datagram is looped back to this host's sockets and goes nowhere else.
class GroupSender {
 public:
  // Bound to the loopback address on a free port; Local reports that endpoint, which log lines
  // name as the sender.
  GroupSender() : peer_(udp::endpoint(kLoopback, 0)) {
    peer_.Socket().set_option(boost::asio::ip::multicast::outbound_interface(kLoopback.to_v4()));
    peer_.Socket().set_option(boost::asio::ip::multicast::hops(0));
    peer_.Socket().set_option(boost::asio::ip::multicast::enable_loopback(true));
  }
  void Send(const boost::asio::ip::address& group, unsigned short port, const SharedBuffer& bytes) {
    peer_.SendTo(udp::endpoint(group, port), bytes);
  }
  // Sends raw bytes, possibly none, to the default group, for datagrams that are not encoded
  // messages.
  void Send(unsigned short port, const void* data, std::size_t size) { peer_.SendTo(udp::endpoint(kGroup, port), data, size); }
  udp::endpoint Local() const { return peer_.Local(); }

 private:
  Peer peer_;
};

TEST(LinuxUdpUnicastNamespaceTest, DefaultsReachTheBrokerOnLocalhost7999) {
  ORX_RUN_IN_NETWORK_NAMESPACE();
  LogCapture capture;
  Peer broker(udp::endpoint(kLoopback, 7999));
  UdpUnicastPlugin plugin;
  // An empty config: the values checked below are the transport's defaults.
  auto config = MakeConfig({});
  Rig rig(plugin, config);

  EXPECT_EQ(config->Get<std::string>("unicast_server_address", "unset"), "localhost");
  EXPECT_EQ(config->Get<unsigned short>("unicast_udp_port", 0), 7999);

  // The transport sends first; the broker learns the transport's endpoint from that datagram and
  // answers to it.
  rig.proxy->Send(MakeLogMessage("hello", rig.service->GetServiceId()));
  auto first = broker.Receive();
  ASSERT_TRUE(first);
  broker.SendTo(first->from, Encode(MakeLogMessage("welcome", RandomId())));
  ASSERT_TRUE(rig.service->WaitForCount(1));
  const MessagePtr got = rig.service->Received()[0];
  // Unicast receives carry local and remote IP attributes; the multicast delivery test expects
  // neither.
  EXPECT_EQ(TextAttribute(got, MessageAttributes::kLocalIp), "127.0.0.1");
  EXPECT_EQ(TextAttribute(got, MessageAttributes::kRemoteIp), "127.0.0.1");

  const auto connected = capture.Matching("Succeeded in connecting to remote endpoint:");
  ASSERT_EQ(connected.size(), 1u);
  // The connect line names the broker endpoint and the local port the broker saw the first
  // datagram come from.
  EXPECT_EQ(connected[0].message, "Succeeded in connecting to remote endpoint:  127.0.0.1:7999\r\n    Used local port:  " +
                                      std::to_string(first->from.port()));
  EXPECT_EQ(capture.Matching("Possible outbound endpoint:  127.0.0.1").size(), 1u);
}

// A broker port of 0 would leave every message unsent: refused as -1 is.
TEST(LinuxUdpUnicastNamespaceTest, AnUnusableBrokerPortIsReportedAndTheDefaultUsed) {
  ORX_RUN_IN_NETWORK_NAMESPACE();
  Peer broker(udp::endpoint(kLoopback, 7999));
  UdpUnicastPlugin plugin;
  // Port 0 and a negative port are both refused in favour of 7999, so the message still reaches
  // the broker there.
  for (const char* port : {"0", "-1"}) {
    SCOPED_TRACE(port);
    LogCapture capture;
    Rig rig(plugin, MakeConfig({{"unicast_server_address", "127.0.0.1"}, {"unicast_udp_port", port}}));
    rig.proxy->Send(MakeLogMessage(port, rig.service->GetServiceId()));
    auto first = broker.Receive();
    ASSERT_TRUE(first);
    const auto unusable = capture.Matching(std::string("Unusable setting \"unicast_udp_port\" holds \"") + port + "\"");
    ASSERT_EQ(unusable.size(), 1u);
    EXPECT_EQ(unusable[0].level, LogLevel_Error);
    EXPECT_NE(unusable[0].message.find("; using 7999"), std::string::npos) << unusable[0].message;
  }
}

TEST(LinuxUdpUnicastNamespaceTest, StartFailsLoudlyWhenTheBrokerCannotBeReached) {
  ORX_RUN_IN_NETWORK_NAMESPACE();
  struct Case {
    const char* name;
    const char* address;
    const char* want;
    // Per-candidate connect errors logged before Start gives up: none when the name does not
    // resolve, one for the single broadcast candidate.
    std::size_t connectErrors;
  };
  const Case cases[] = {
      {"a name that does not resolve", "no-such-broker.invalid",
       "Tried to lookup remote endpoint, but endpoint could not be found:  no-such-broker.invalid  ec:  ", 0},
      // A UDP socket may not connect to the broadcast address without asking
      // for broadcast: every IPv4 candidate fails.
      {"no candidate connects", "255.255.255.255",
       "Tried to connect to remote endpoint, but endpoint could not be found:  255.255.255.255", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture capture;
    auto proxy = std::make_shared<Proxy>();
    auto service = std::make_shared<FakeService>();
    ITransportPtr transport = UdpUnicastPlugin().Create(proxy, service);
    transport->SetConfig(MakeConfig({{"unicast_server_address", c.address}}));
    try {
      transport->Start();
      ADD_FAILURE() << "Start did not fail";
    } catch (const std::exception& e) {
      // rfind at position 0 checks that the exception text begins with want.
      EXPECT_EQ(std::string(e.what()).rfind(c.want, 0), 0u) << e.what();
    }
    const auto errors = capture.Matching("Tried to connect to remote endpoint 255.255.255.255:7999, but an error occurred:  ");
    EXPECT_EQ(errors.size(), c.connectErrors);
    for (const auto& error : errors) EXPECT_EQ(error.level, LogLevel_Error);
  }
}

TEST(LinuxUdpUnicastNamespaceTest, PortUnreachableIsReportedAndReceivingGoesOn) {
  ORX_RUN_IN_NETWORK_NAMESPACE();
  LogCapture capture;
  UdpUnicastPlugin plugin;
  ::testing::internal::CaptureStdout();
  // Stdout is captured because the receive loop prints its errors there; nothing listens on 7999
  // yet, so the first send draws a port-unreachable answer.
  Rig rig(plugin, MakeConfig({}));  // nothing listens on 7999 yet
  rig.proxy->Send(MakeLogMessage("into the void", rig.service->GetServiceId()));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  Peer broker(udp::endpoint(kLoopback, 7999));
  rig.proxy->Send(MakeLogMessage("hello", rig.service->GetServiceId()));
  auto first = broker.Receive();
  ASSERT_TRUE(first);
  broker.SendTo(first->from, Encode(MakeLogMessage("still there", RandomId())));
  const bool delivered = rig.service->WaitForCount(1);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(delivered);
  // The connected socket reports that answer as a failed receive with Linux's ECONNREFUSED, 111,
  // and the loop keeps receiving, as the delivery above shows.
  EXPECT_NE(out.find("Error on DoReceive for UdpUnicastSocketTransport:111\n"), std::string::npos) << out;
}

TEST(LinuxUdpMulticastNamespaceTest, ListensPerCategoryOnTheDefaultPortsAndDelivers) {
  ORX_RUN_IN_NETWORK_NAMESPACE();
  LogCapture capture;
  UdpMulticastPlugin plugin;
  // Categories 9, 5, 3 and 4 are listened to on ports 8008, 8004, 8002 and 8003, and logged in the
  // order given, as the lines below expect.
  Rig rig(plugin, MakeConfig({}), {9, 5, 3, 4});

  const auto listening = capture.Matching("Listening for UDP multicast");
  const std::vector<std::string> want = {
      "Listening for UDP multicast from group 239.254.42.96 on endpoint:  0.0.0.0:8008  for category:  CAT_SYSTEM",
      "Listening for UDP multicast from group 239.254.42.96 on endpoint:  0.0.0.0:8004  for category:  CAT_CONFIG",
      "Listening for UDP multicast from group 239.254.42.96 on endpoint:  0.0.0.0:8002  for category:  CAT_BASECALL",
      "Listening for UDP multicast from group 239.254.42.96 on endpoint:  0.0.0.0:8003  for category:  "
      "CAT_CALLREGISTRATION",
  };
  ASSERT_EQ(listening.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(listening[i].message, want[i]);
    EXPECT_EQ(listening[i].level, LogLevel_Debug);
  }

  // A log message on the System category's port is delivered all the same.
  GroupSender sender;
  const SharedBuffer bytes = Encode(MakeLogMessage("on 8008", RandomId()));
  sender.Send(kGroup, 8008, bytes);
  ASSERT_TRUE(rig.service->WaitForCount(1));
  const MessagePtr got = rig.service->Received()[0];
  EXPECT_EQ(TextOf(got), "on 8008");
  EXPECT_TRUE(HasAttribute(got, MessageAttributes::kEncodedMessage));
  EXPECT_TRUE(HasAttribute(got, MessageAttributes::kReceivedMs));
  // The sender attribute must hold a MessageSender; any_cast on a pointer returns null for any
  // other type instead of throwing.
  EXPECT_NE(boost::any_cast<MessageSender>(&got->Attributes.at(MessageAttributes::kMessageSender)), nullptr);
  EXPECT_EQ(TextAttribute(got, MessageAttributes::kSourceTransport), "udp_multicast");
  EXPECT_FALSE(HasAttribute(got, MessageAttributes::kLocalIp));
  EXPECT_FALSE(HasAttribute(got, MessageAttributes::kRemoteIp));

  const auto trace = capture.Matching("UDP Multicast Received Message:");
  ASSERT_EQ(trace.size(), 1u);
  EXPECT_EQ(trace[0].level, LogLevel_Trace);
  std::ostringstream line;
  line << "UDP Multicast Received Message:  ORX_LOGMESSAGE    from:  " << sender.Local()
       << "    on endpoint:  0.0.0.0:8008    expecting category:  CAT_SYSTEM\r\nSource:  ";
  // The trace line opens with the message type, the sender's endpoint, the local endpoint and the
  // category that port expects, then the source.
  EXPECT_EQ(trace[0].message.rfind(line.str(), 0), 0u) << trace[0].message;
  EXPECT_NE(trace[0].message.find("Target:  std::shared_ptr<"), std::string::npos) << trace[0].message;

  // Every subscribed port receives.
  for (unsigned short port : {8004, 8002, 8003}) sender.Send(kGroup, port, bytes);
  // Four in all: the first message plus one on each of the other three ports.
  EXPECT_TRUE(rig.service->WaitForCount(4));
}

TEST(LinuxUdpMulticastNamespaceTest, CorruptAndEmptyDatagramsAreDroppedAndTheNextIsDelivered) {
  ORX_RUN_IN_NETWORK_NAMESPACE();
  LogCapture capture;
  UdpMulticastPlugin plugin;
  Rig rig(plugin, MakeConfig({}), {9});
  GroupSender sender;
  const uint8_t garbage[] = {0x10, 0, 0, 0, 0xde, 0xad};
  // A zero-length datagram and a garbage one: only one corrupt-packet Notice is written for the
  // two, and the good datagram after them is still delivered.
  sender.Send(8008, garbage, 0);
  sender.Send(8008, garbage, sizeof garbage);
  sender.Send(kGroup, 8008, Encode(MakeLogMessage("good", RandomId())));
  ASSERT_TRUE(rig.service->WaitForCount(1));
  EXPECT_EQ(TextOf(rig.service->Received()[0]), "good");
  const auto corrupt = capture.Matching("UDP Multicast received corrupt packet");
  ASSERT_EQ(corrupt.size(), 1u);
  EXPECT_EQ(corrupt[0].level, LogLevel_Notice);
  std::ostringstream want;
  want << "UDP Multicast received corrupt packet from endpoint " << sender.Local()
       << " at local endpoint 0.0.0.0:8008, subscribed to multicast endpoint 0.0.0.0:8008";
  EXPECT_EQ(corrupt[0].message, want.str());
}

TEST(LinuxUdpMulticastNamespaceTest, OwnMessagesAreDroppedBeforeAnyLineIsWritten) {
  ORX_RUN_IN_NETWORK_NAMESPACE();
  LogCapture capture;
  UdpMulticastPlugin plugin;
  Rig rig(plugin, MakeConfig({}), {9});
  GroupSender sender;
  // Sent with the service's own id as source, it is dropped before its trace line, so only the
  // other message leaves one.
  sender.Send(kGroup, 8008, Encode(MakeLogMessage("own", rig.service->GetServiceId())));
  sender.Send(kGroup, 8008, Encode(MakeLogMessage("other", RandomId())));
  ASSERT_TRUE(rig.service->WaitForCount(1));
  EXPECT_EQ(TextOf(rig.service->Received()[0]), "other");
  EXPECT_EQ(capture.Matching("UDP Multicast Received Message:").size(), 1u);
}

TEST(LinuxUdpMulticastNamespaceTest, ACategoryThatCannotBindIsSkippedAndTheOthersWork) {
  ORX_RUN_IN_NETWORK_NAMESPACE();
  LogCapture capture;
  Peer squatter(udp::endpoint(kAny, 8004));  // without address reuse: the port cannot be shared
  UdpMulticastPlugin plugin;
  // Port 8004, category 5's, is taken, so exactly one Error is logged for it while categories 9
  // and 3 still listen.
  Rig rig(plugin, MakeConfig({}), {9, 5, 3});
  const auto errors = capture.Matching("System Error attempting to listen on endpoint:  0.0.0.0:8004    code:  ");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].level, LogLevel_Error);
  EXPECT_EQ(capture.Matching("System Error attempting").size(), 1u);

  GroupSender sender;
  sender.Send(kGroup, 8002, Encode(MakeLogMessage("basecall", RandomId())));
  ASSERT_TRUE(rig.service->WaitForCount(1));
  EXPECT_EQ(TextOf(rig.service->Received()[0]), "basecall");
}

TEST(LinuxUdpMulticastNamespaceTest, HearsOnlyItsOwnGroupOnASharedPort) {
  ORX_RUN_IN_NETWORK_NAMESPACE();
  LogCapture capture;
  const auto otherGroup = boost::asio::ip::make_address("239.1.2.3");
  // Another process's socket on the same port, joined to another group.
  Peer other(udp::endpoint(kAny, 0));
  {
    udp::socket& socket = other.Socket();
    // The socket is reopened so address reuse can be set before binding 8008, the port the
    // transport also binds; it joins only the other group.
    socket.close();
    socket.open(udp::v4());
    socket.set_option(udp::socket::reuse_address(true));
    socket.bind(udp::endpoint(kAny, 8008));
    socket.set_option(boost::asio::ip::multicast::join_group(otherGroup));
    socket.non_blocking(true);
  }
  UdpMulticastPlugin plugin;
  Rig rig(plugin, MakeConfig({}), {9});
  GroupSender sender;
  sender.Send(otherGroup, 8008, Encode(MakeLogMessage("other group", RandomId())));
  // The other group's datagram reaches the other socket, so it was surely sent before the service
  // is checked to have missed it.
  ASSERT_TRUE(other.Receive());
  sender.Send(kGroup, 8008, Encode(MakeLogMessage("our group", RandomId())));
  ASSERT_TRUE(rig.service->WaitForCount(1));
  // Gives a stray datagram time to arrive before the count is checked to be exactly one.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(rig.service->Received().size(), 1u);
  EXPECT_EQ(TextOf(rig.service->Received()[0]), "our group");
}

// Ports past 65535 wrap as the peers' do; every category that wraps is
// named in a Warning, the one on port 0 (chosen at random, which no sender
// reaches) in a text of its own.
TEST(LinuxUdpMulticastNamespaceTest, EveryCategoryWhosePortWrapsIsNamed) {
  ORX_RUN_IN_NETWORK_NAMESPACE();
  const std::string zero = "The multicast port of category CAT_ACKNOWLEDGEMENTS comes to 0 with "
                           "\"multicast_starting_port\" 65535: it is a port chosen at random, which no sender reaches";
  const auto wraps = [](const char* category, const char* start, const char* port) {
    return std::string("The multicast port of category ") + category + " passes 65535 with \"multicast_starting_port\" " +
           start + ": it wraps to port " + port;
  };
  struct Row {
    const char* start;
    std::vector<int> categories;
    std::vector<std::string> ports;  // as the Debug line writes the endpoint
    std::vector<std::string> warnings;
  };
  // Each row follows port = start + category - 1, modulo 65536: 65535 + 2 - 1 wraps to 0 and 65535
  // + 3 - 1 to 1; 65530 + 9 - 1 wraps to 2; 65527 + 9 - 1 is exactly 65535 and warns nothing.
  const Row rows[] = {
      {"65535", {2, 3}, {"0.0.0.0:0  for category:  CAT_ACKNOWLEDGEMENTS", "0.0.0.0:1  for category:  CAT_BASECALL"},
       {zero, wraps("CAT_BASECALL", "65535", "1")}},
      {"65530", {9}, {"0.0.0.0:2  for category:  CAT_SYSTEM"}, {wraps("CAT_SYSTEM", "65530", "2")}},
      {"65527", {9}, {"0.0.0.0:65535  for category:  CAT_SYSTEM"}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.start);
    LogCapture capture;
    UdpMulticastPlugin plugin;
    Rig rig(plugin, MakeConfig({{"multicast_starting_port", row.start}}), row.categories);
    const auto listening = capture.Matching("Listening for UDP multicast");
    ASSERT_EQ(listening.size(), row.ports.size());
    for (std::size_t k = 0; k < row.ports.size(); ++k) {
      EXPECT_NE(listening[k].message.find(row.ports[k]), std::string::npos) << listening[k].message;
    }
    std::vector<std::string> warnings;
    for (const auto& record : capture.Matching("The multicast port of category")) {
      EXPECT_EQ(record.level, LogLevel_Warning);
      warnings.push_back(record.message);
    }
    // Warnings are compared in full and in order: one per wrapping category, with port 0 given its
    // own text.
    EXPECT_EQ(warnings, row.warnings);
  }
}

}  // namespace
