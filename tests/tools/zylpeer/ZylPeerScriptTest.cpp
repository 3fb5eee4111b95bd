// zylpeer's scripts: what they build, when they send, and how a run prints
// what arrives on its ports.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "connectivity/codec/DecodePdu.h"
#include "connectivity/codec/DeviceRecords.h"
#include "connectivity/codec/RolePdus.h"
#include "tools/zylpeer/ZylPeerRunner.h"
#include "tools/zylpeer/ZylPeerScript.h"

namespace {

using namespace Orx;
using Tools::Script;
using Tools::ScriptAction;

// EXPECT rather than ASSERT lets a failed parse return an empty script; the callers' ASSERTs on
// the action count then stop the test.
Script Parse(const std::string& text) {
  Script script;
  std::string error;
  EXPECT_TRUE(Tools::ParseScript(text, script, error)) << error;
  return script;
}

Codec::DecodedPdu Decode(const ScriptAction& action) {
  return Codec::DecodePdu(action.bytes.data(), static_cast<uint32_t>(action.bytes.size()));
}

// Splits text on newlines; a trailing newline does not add an empty last line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(ZylPeerScriptTest, DeviceIdsAndAddresses) {
  uint32_t id = 0;
  ASSERT_TRUE(Tools::ParseDeviceId("3/2/5/1", id));
  // The four fields are shifted by 15, 9 and 4 bits: 3<<15 + 2<<9 + 5<<4 + 1 = 98304 + 1024 + 80 +
  // 1 = 99409.
  EXPECT_EQ(id, (3u << 15) | (2u << 9) | (5u << 4) | 1u);
  ASSERT_TRUE(Tools::ParseDeviceId("0x1FFFFFF", id));
  EXPECT_EQ(id, 0x1FFFFFFu);
  // These are refused: a first field of 1024, a second of 64, a third of 32, a fourth of 2, a
  // wrong number of fields, non-digits, a negative value, and an empty string.
  for (const char* bad : {"1024/0/0/0", "0/64/0/0", "0/0/32/0", "0/0/0/2", "1/2/3", "x", "-1", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Tools::ParseDeviceId(bad, id));
  }
  uint32_t ip = 0;
  ASSERT_TRUE(Tools::ParseIpv4("127.0.1.44", ip));
  EXPECT_EQ(ip, 0x7F00012Cu);
  // A leading zero is read as decimal, so "010" gives 10 (0x0A) and not octal 8.
  ASSERT_TRUE(Tools::ParseIpv4("10.010.0.9", ip));
  EXPECT_EQ(ip, 0x0A0A0009u);
  for (const char* bad : {"127.0.0", "127.0.0.256", "1.2.3.4.5", "1..2.3", "a.b.c.d", "1.2.3.-4"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Tools::ParseIpv4(bad, ip));
  }
}

TEST(ZylPeerScriptTest, EachVerbBuildsItsPdu) {
  const Script script = Parse(R"(
    def gw id=1/3/2/0 type=8 ip=10.0.0.8 base=50000 status=0 selectable=1 active=1 static=1,6 dynamic=0,12
    def app id=0/3/4/0 type=1 ip=10.0.0.9 base=50010
    0 row use=gw status=1 to=127.0.0.1:9 seq=7
    1 list op=4 src=0/3/0/1 rows=gw,app redundancy=2@10.0.0.2:50020,5@10.0.0.5:50050 to=127.0.0.1:9
    2 role src=0/1/0/0 type=7 action=1 option=1 to=127.0.0.1:9
    3 notify src=1/1/1/0 id=1/1/1/0 type=2 action=2 option=1 to=127.0.0.1:9
    4 alarm src=99 state=6 reason=3 alarmtype=4 to=127.0.0.1:9
    5 vuzresp src=77 code=2 to=127.0.0.1:9
    6 clients src=0/1/0/0 list=10.0.0.1:5000:1,10.0.0.2:5001:2 to=127.0.0.1:9
  )");
  ASSERT_EQ(script.actions.size(), 7u);

  auto decoded = Decode(script.actions[0]);
  const auto* row = decoded.As<Codec::DevicePropertyTablePDU>();
  ASSERT_NE(row, nullptr);
  // The row takes its id from the def gw, 1/3/2/0, which is (1<<15)|(3<<9)|(2<<4).
  EXPECT_EQ(row->m_descriptor.m_srcUniqueID.getValue(), (1u << 15) | (3u << 9) | (2u << 4));
  EXPECT_EQ(row->m_descriptor.m_sequenceNumber.getValue(), 7u);
  EXPECT_EQ(row->m_descriptor.m_version.getValue(), Codec::kProtocolVersion);
  const auto& p = row->m_dptPayload;
  EXPECT_EQ(p.m_deviceType.getValue(), 8u);
  EXPECT_EQ(p.m_deviceStatus.getValue(), 1u);  // the line's own key wins over the def's
  EXPECT_EQ(p.m_wanIPAddress.getValue(), 0x0A000008u);
  EXPECT_EQ(p.m_wanUDPPort.getValue(), 50000u);
  // static=1,6 sets exactly bits 1 and 6 of the static configuration bit set.
  EXPECT_TRUE(p.m_staticConfig.GetBit(1) && p.m_staticConfig.GetBit(6) && !p.m_staticConfig.GetBit(0));
  EXPECT_TRUE(p.m_dynamicConfig.GetBit(0) && p.m_dynamicConfig.GetBit(12) && !p.m_dynamicConfig.GetBit(1));
  // Setting selectable and active in the def gives exactly one attribute record.
  ASSERT_EQ(p.m_vahtAttributes.count(), 1u);
  EXPECT_TRUE(p.m_vahtAttributes.at(0)->m_selectableReplicator.getValue());
  EXPECT_TRUE(p.m_vahtAttributes.at(0)->m_activeReplicator.getValue());

  decoded = Decode(script.actions[1]);
  const auto* list = decoded.As<Codec::PropertyTableListPDU>();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->m_descriptor.m_opcode.getValue(), 4u);
  // src=0/3/0/1 gives (3<<9)|1 = 1537.
  EXPECT_EQ(list->m_descriptor.m_srcUniqueID.getValue(), (3u << 9) | 1u);
  ASSERT_EQ(list->m_dptList.count(), 2u);
  EXPECT_EQ(list->m_dptList.at(0)->m_dptPayload.m_deviceStatus.getValue(), 0u);  // the def's own status
  EXPECT_EQ(list->m_dptList.at(1)->m_dptPayload.m_deviceType.getValue(), 1u);
  ASSERT_EQ(list->m_redundancyList.count(), 2u);
  EXPECT_EQ(list->m_redundancyList.at(1)->m_serverID.getValue(), 5u);
  EXPECT_EQ(list->m_redundancyList.at(1)->m_wanIPAddress.getValue(), 0x0A000005u);
  EXPECT_EQ(list->m_redundancyList.at(1)->m_wanUDPPort.getValue(), 50050u);

  decoded = Decode(script.actions[2]);
  const auto* role = decoded.As<Codec::RoleAssignmentPDU>();
  ASSERT_NE(role, nullptr);
  EXPECT_EQ(role->m_rolePayload.m_roleType.getValue(), 7u);
  EXPECT_EQ(role->m_rolePayload.m_action.getValue(), 1u);
  EXPECT_TRUE(role->m_rolePayload.m_options.GetBit(0));

  decoded = Decode(script.actions[3]);
  const auto* notify = decoded.As<Codec::RoleNotificationPDU>();
  ASSERT_NE(notify, nullptr);
  // The notify line's id= value fills the quintuplet, here (1<<15)|(1<<9)|(1<<4).
  EXPECT_EQ(notify->m_notifyPayload.m_quintuplet.getValue(), (1u << 15) | (1u << 9) | (1u << 4));
  EXPECT_EQ(notify->m_notifyPayload.m_roleType.getValue(), 2u);
  EXPECT_EQ(notify->m_notifyPayload.m_action.getValue(), 2u);

  decoded = Decode(script.actions[4]);
  const auto* alarm = decoded.As<Codec::AlarmStatusPDU>();
  ASSERT_NE(alarm, nullptr);
  // A plain number is accepted as a device id without the slash form.
  EXPECT_EQ(alarm->m_descriptor.m_srcUniqueID.getValue(), 99u);
  EXPECT_EQ(alarm->m_payload.m_repeaterState.getValue(), 6u);
  EXPECT_EQ(alarm->m_payload.m_reason.getValue(), 3u);
  EXPECT_EQ(alarm->m_payload.m_alarmType.getValue(), 4u);

  decoded = Decode(script.actions[5]);
  const auto* response = decoded.As<Codec::VUZConnectionResponsePDU>();
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->m_payload.m_responseCode.getValue(), 2u);

  decoded = Decode(script.actions[6]);
  const auto* clients = decoded.As<Codec::ConnectedClientsListPDU>();
  ASSERT_NE(clients, nullptr);
  ASSERT_EQ(clients->m_payload.count(), 2u);
  // Each clients entry is written as ip:port:type.
  EXPECT_EQ(clients->m_payload.at(1)->m_ip.getValue(), 0x0A000002u);
  EXPECT_EQ(clients->m_payload.at(1)->m_port.getValue(), 5001u);
  EXPECT_EQ(clients->m_payload.at(1)->m_ccType.getValue(), 2u);
}

TEST(ZylPeerScriptTest, TimesRepeatsAndRanges) {
  const Script script = Parse(R"(
    listen port=0
    500 row id=1 to=127.0.0.1:@0                     # at 500
    def site{i} id={i}/1/1/0 dynamic=1 ip=127.0.{hi}.{lo} for=255..257
    100 list op=3 src={i}/1/1/0 rows=site{i} from=127.0.{hi}.{lo} to=127.0.0.1:65001 for=255..257 step=10
    0 row id=2 every=1000 count=3 to=127.0.0.1:65001
    2500 quit
  )");
  ASSERT_EQ(script.listens.size(), 1u);
  std::vector<std::pair<uint64_t, int>> got;
  for (const ScriptAction& a : script.actions) got.emplace_back(a.atMs, a.lineNumber);
  // Actions come out sorted by time, and each keeps the number of the script line it came from.
  EXPECT_EQ(got, (std::vector<std::pair<uint64_t, int>>{
                     {0, 6}, {100, 5}, {110, 5}, {120, 5}, {500, 3}, {1000, 6}, {2000, 6}, {2500, 7}}));
  EXPECT_EQ(script.actions[1].from.ip, 0x7F0000FFu);
  EXPECT_EQ(script.actions[2].from.ip, 0x7F000100u);
  EXPECT_EQ(script.actions[3].from.ip, 0x7F000101u);
  // @0 in a to= address refers to the first listen socket instead of a fixed port.
  EXPECT_EQ(script.actions[4].to.listenIndex, 0);
  EXPECT_EQ(script.actions.back().kind, ScriptAction::Kind::Quit);
}

TEST(ZylPeerScriptTest, BadLinesNameTheirLine) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Each error begins with "line N: ", counting the leading empty line in the second case.
  const Case cases[] = {
      {"row id=1", "line 1: row needs to=<ip>:<port>"},
      {"\nrow to=127.0.0.1", "line 2: no port in 127.0.0.1"},
      {"list op=6 to=127.0.0.1:1", "line 1: list needs op=3, 4, 5 or 9"},
      {"list op=3 rows=nope to=127.0.0.1:1", "line 1: no row named nope"},
      {"row id=1/2 to=127.0.0.1:1", "line 1: bad device id id=1/2"},
      {"row static=11 to=127.0.0.1:1", "line 1: bad bit static=11"},
      {"row to=127.0.0.1:@0", "line 1: no listen socket @0"},
      {"jump to=127.0.0.1:1", "line 1: unknown verb jump"},
      {"row to=127.0.0.1:1 for=3..1", "line 1: bad range for=3..1"},
      {"row to=127.0.0.1:1 nokey", "line 1: expected key=value: nokey"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Script script;
    std::string error;
    EXPECT_FALSE(Tools::ParseScript(c.text, script, error));
    EXPECT_EQ(error, c.error);
  }
}

TEST(ZylPeerScriptTest, DescribesAReceivedDatagramWithItsOpcodeAndSource) {
  const Script script = Parse("row id=672 to=127.0.0.1:1");
  const auto& bytes = script.actions[0].bytes;
  // Four bytes are too short to read, so op and src print as "-". They are followed by the
  // sender's address and port.
  EXPECT_EQ(Tools::DescribeReceived(65001, "127.0.0.9", 40000, bytes.data(), 4).substr(0, 33),
            "65001 op=- src=- 127.0.0.9:40000 ");
  const std::string line = Tools::DescribeReceived(65001, "127.0.0.9", 40000, bytes.data(), bytes.size());
  // The full datagram shows its opcode, its source id 672, and then its bytes as hex.
  EXPECT_EQ(line.substr(0, 37), "65001 op=2 src=672 127.0.0.9:40000 30");
}

// Whether a datagram sent from a socket bound to 127.0.0.2 arrives from that
// address (wine delivers every loopback datagram from 127.0.0.1).
bool LoopbackKeepsSourceAddress() {
  using udp = boost::asio::ip::udp;
  boost::asio::io_context io;
  udp::socket receiver(io, udp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  udp::socket sender(io, udp::endpoint(boost::asio::ip::make_address_v4("127.0.0.2"), 0));
  const uint8_t byte = 0;
  // The receive below blocks with no time-out and relies on loopback delivering this single byte.
  sender.send_to(boost::asio::buffer(&byte, 1), receiver.local_endpoint());
  uint8_t got = 0;
  udp::endpoint from;
  receiver.receive_from(boost::asio::buffer(&got, 1), from);
  return from.address().to_string() == "127.0.0.2";
}

// A run on loopback: two listen sockets, sends from addresses of their own and
// from a listen socket, a peer outside the run, and the quit.
TEST(ZylPeerScriptTest, ARunSendsOnTimeFromItsAddressesAndPrintsWhatArrives) {
  boost::asio::io_context io;
  using udp = boost::asio::ip::udp;
  // The outside socket is bound first so that its port can be written into the script.
  udp::socket outside(io, udp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  const std::string outsidePort = std::to_string(outside.local_endpoint().port());
  const Script script = Parse(
      "listen port=0\n"
      "listen port=0 ip=127.0.0.1\n"
      "0 row id=5 from=127.0.0.2 to=127.0.0.1:@0\n"
      "50 list op=3 src={i}/0/0/0 from=127.0.0.{i} to=127.0.0.1:@1 for=3..4 step=50\n"
      "200 alarm src=9 state=1 from=:@1 to=127.0.0.1:@0\n"
      "250 vuzresp src=8 code=1 to=127.0.0.1:" + outsidePort + "\n"
      "400 quit\n");
  std::ostringstream out;
  std::ostringstream err;
  // RunScript runs on its own thread because the test blocks in receive_from on the outside socket
  // while the script runs.
  std::thread runner([&] { EXPECT_EQ(Tools::RunScript(script, out, err), 0); });
  std::vector<uint8_t> got(100);
  udp::endpoint from;
  // This returns when vuzresp arrives at 250 ms; join then waits for the quit at 400 ms.
  got.resize(outside.receive_from(boost::asio::buffer(got), from));
  runner.join();
  EXPECT_EQ(err.str(), "");
  auto decoded = Codec::DecodePdu(got.data(), static_cast<uint32_t>(got.size()));
  ASSERT_NE(decoded.As<Codec::VUZConnectionResponsePDU>(), nullptr);

  const std::vector<std::string> lines = Lines(out.str());
  // There are two ready lines and then the four datagrams that reach listen sockets: the row, two
  // lists and the alarm. vuzresp goes to the outside socket and is not printed.
  ASSERT_EQ(lines.size(), 6u) << out.str();
  EXPECT_EQ(lines[0].rfind("ready ", 0), 0u);
  EXPECT_EQ(lines[1].rfind("ready ", 0), 0u);
  // Each ready line gives the port its listen socket was bound to, after the six characters of
  // "ready ".
  const std::string port0 = lines[0].substr(6);
  const std::string port1 = lines[1].substr(6);
  const bool ownAddresses = LoopbackKeepsSourceAddress();
  const auto head = [&](const std::string& line) {  // without the hex and the sending port
    std::istringstream in(line);
    std::string local, op, src, address;
    in >> local >> op >> src >> address;
    // Where loopback does not keep source addresses, the address is compared as "-".
    return local + " " + op + " " + src + " " + (ownAddresses ? address.substr(0, address.find(':')) : "-");
  };
  const auto source = [&](const char* address) { return std::string(ownAddresses ? address : "-"); };
  EXPECT_EQ(head(lines[2]), port0 + " op=2 src=5 " + source("127.0.0.2"));
  // src={i}/0/0/0 puts i in the top field, so i = 3 gives 3<<15 = 98304.
  EXPECT_EQ(head(lines[3]), port1 + " op=3 src=" + std::to_string(3u << 15) + " " + source("127.0.0.3"));
  EXPECT_EQ(head(lines[4]), port1 + " op=3 src=" + std::to_string(4u << 15) + " " + source("127.0.0.4"));
  EXPECT_EQ(head(lines[5]), port0 + " op=106 src=9 " + source("127.0.0.1"));
  // from=:@1 sends from the second listen socket, so its port appears as the sender whatever the
  // loopback does with addresses.
  EXPECT_NE(lines[5].find("127.0.0.1:" + port1 + " "), std::string::npos) << "sent from the second listen socket";
}

TEST(ZylPeerScriptTest, ListensOnSeveralPortsUntilStopped) {
  boost::asio::io_context io;
  using udp = boost::asio::ip::udp;
  // Two free ports, known to the test.
  std::vector<uint16_t> ports;
  // Each probe is closed at the end of its iteration, which leaves its port free for the listener.
  for (int i = 0; i < 2; ++i) {
    udp::socket probe(io, udp::endpoint(udp::v4(), 0));
    ports.push_back(probe.local_endpoint().port());
  }
  std::ostringstream out;
  std::ostringstream err;
  std::atomic<bool> stop{false};
  std::thread listener([&] {
    EXPECT_EQ(Tools::ListenOn(ports, out, err, &stop), 0);
  });
  udp::socket sender(io, udp::v4());
  const uint8_t junk[] = {1, 2, 3};
  // Until both ports answer (the listener binds them first), send again.
  for (int round = 0; round < 200 && Lines(out.str()).size() < 4; ++round) {
    for (uint16_t port : ports) sender.send_to(boost::asio::buffer(junk), udp::endpoint(boost::asio::ip::address_v4::loopback(), port));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The stop flag makes ListenOn return 0.
  stop = true;
  listener.join();
  const std::string text = out.str();
  for (uint16_t port : ports) {
    EXPECT_NE(text.find("ready " + std::to_string(port)), std::string::npos);
    // Three junk bytes cannot be read as a PDU, so op and src print as "-".
    EXPECT_NE(text.find(std::to_string(port) + " op=- src=- 127.0.0.1:"), std::string::npos);
  }
}

}  // namespace
