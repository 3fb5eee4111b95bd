// The routing service on a real socket, with datagrams of the test's own
// codec: which callbacks each list fires, and the address questions.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "connectivity/client/routing/RoutingService.h"
#include "tests/connectivity/client/routing/FakeRows.h"
#include "tests/connectivity/client/socket/HandDatagram.h"
#include "tests/connectivity/client/socket/SocketTestSupport.h"
#include "tests/connectivity/client/socket/SocketLines.h"

namespace zyl_test {
namespace {

using namespace Orx::Zyl;
using Routing = BasicRoutingService<FakeCodec>;

// Base port 65532: the routing port wraps to 0 and the system picks one.
constexpr uint16_t kPickedBase = 65532;
constexpr uint32_t kTcBit = 1u << 2;

class Events : public EventLog {
 public:
  Routing* routing = nullptr;
  std::atomic<bool> queryInCallback{false};
};

void OnDevice(void* user, const void* record) {
  auto* events = static_cast<Events*>(user);
  const auto* e = static_cast<const ZylDeviceStatusEvent*>(record);
  if (events->queryInCallback) {
    uint32_t address = 0;
    uint16_t port = 0;
    events->routing->GetManagerAddress(e->device_id, false, address, port);
    events->routing->GetDevicePorts(e->device_id);
  }
  events->Add("1:" + std::to_string(e->device_id) + ":" + std::to_string(e->change));
}
void OnTc(void* user, const void* record) {
  const auto* e = static_cast<const ZylTcStatusEvent*>(record);
  static_cast<Events*>(user)->Add("2:" + std::to_string(e->device_id) + ":" + std::to_string(e->change));
}
void OnClients(void* user, const void* record) {
  const auto* e = static_cast<const ZylClientListEvent*>(record);
  static_cast<Events*>(user)->Add("3:" + std::to_string(e->source_device_id) + ":" + std::to_string(e->length));
}
void OnFesk(void* user, const void* record) {
  const auto* e = static_cast<const ZylFeskDestinationsEvent*>(record);
  static_cast<Events*>(user)->Add("6:" + std::to_string(e->first_address) + ":" + std::to_string(e->first_port) +
                                  ":" + std::to_string(e->second_address) + ":" + std::to_string(e->second_port));
}

std::vector<uint8_t> Header(uint32_t opcode, DeviceId source) {
  std::vector<uint8_t> bytes;
  for (uint32_t v : {opcode, source}) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(v >> shift));
  }
  return bytes;
}
std::vector<uint8_t> ListDatagram(uint32_t opcode, DeviceId source, uint32_t sequence, std::vector<FakeRow> rows) {
  FakeList list{sequence, std::move(rows), opcode, source};
  return FakeRowTraits::Encode(list);
}
FakeRow Row(DeviceId id, uint32_t type = 0, uint32_t roles = 0, uint32_t status = 1) {
  return FakeRow{id, 0, type, status, 0x0A010200, 50000, roles};
}

struct Fixture {
  Fixture() : routing(kPickedBase, 3, 2, 5, 0x0A000001, 60000, 1, true) {
    events.routing = &routing;
    routing.RegisterCallback(CallbackRegistry::EventIdOf("onDeviceStatusChanged"), OnDevice, &events);
    routing.RegisterCallback(CallbackRegistry::EventIdOf("onTrunkedControllerStatusChanged"), OnTc, &events);
    routing.RegisterCallback(CallbackRegistry::EventIdOf("onVahtClientListChanged"), OnClients, &events);
    routing.RegisterCallback(CallbackRegistry::EventIdOf("onFESKDestinationsChanged"), OnFesk, &events);
  }
  // Sends the datagram (if any) through the socket, then a marker list of a
  // site of its own, whose row names the peer's address and adds one
  // device; gives the events that came before the marker's.
  std::vector<std::string> SendFromPeer(const std::vector<uint8_t>& datagram) {
    if (!datagram.empty()) peer.SendTo(routing.BoundPort(), datagram);
    const DeviceId id = MakeDeviceId(900 + ++marker, 0, 0, 0);
    FakeRow row = Row(id);
    row.address = LoopbackAddress();
    peer.SendTo(routing.BoundPort(), ListDatagram(kOpcodeSiteList, id, 0, {row}));
    return events.Until("1:" + std::to_string(id) + ":0");
  }
  // As SendFromPeer, the datagram coming from the node's own manager, as
  // every list but another node's does: the loopback address and the node's
  // ZYL port, which a test socket cannot be sure to bind, so it is handed to
  // the service here; the marker follows it.
  std::vector<std::string> Send(const std::vector<uint8_t>& datagram) {
    HandDatagram(routing, datagram, LoopbackAddress(), ZylPort(kPickedBase));
    return SendFromPeer({});
  }

  Events events;
  Routing routing;
  Peer peer;
  uint32_t marker = 0;
};

TEST(RoutingServiceTest, ListsFireTheirEvents) {
  Fixture f;
  const DeviceId siteDevice = MakeDeviceId(3, 0, 4, 0);
  const DeviceId tc = MakeDeviceId(0, 1, 0, 0);
  const DeviceId app = MakeDeviceId(0, 2, 0, 0);
  FakeRow appRow = Row(app, 1);
  appRow.address = 0x0A000063;
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    std::vector<uint8_t> datagram;
    V want;
  };
  const std::string s = std::to_string(siteDevice), t = std::to_string(tc), a = std::to_string(app);
  const Case cases[] = {
      {"site list", ListDatagram(kOpcodeSiteList, siteDevice, 0, {Row(siteDevice)}), V{"1:" + s + ":0"}},
      {"same again", ListDatagram(kOpcodeSiteList, siteDevice, 0, {Row(siteDevice)}), V{}},
      {"system list", ListDatagram(kOpcodeSystemList, 1, 0, {Row(tc, 7, kTcBit), appRow}),
       V{"1:" + t + ":0", "1:" + a + ":0", "2:" + t + ":0", "6:167772259:51112:0:0"}},
      {"opcode 5 changes nothing", ListDatagram(kOpcodeList5, 1, 1, {}), V{}},
      {"opcode 2 is dropped", ListDatagram(2, 1, 1, {Row(77)}), V{}},
      {"opcode 6 is dropped", ListDatagram(6, 1, 1, {Row(77)}), V{}},
      {"descriptor only", Header(kOpcodeSystemList, 1), V{}},
      {"too short for a descriptor", {1, 2, 3}, V{}},
      {"an oversized datagram", std::vector<uint8_t>(32769, 0), V{}},
      {"tc row changes, app goes", ListDatagram(kOpcodeSystemList, 1, 1, {Row(tc, 7, kTcBit, 2)}),
       V{"1:" + a + ":1", "1:" + t + ":2", "2:" + t + ":2"}},
      {"client list", [] { auto d = Header(kOpcodeClientList, 42); d.push_back(1); return d; }(), V{"3:42:9"}},
      {"same client list", [] { auto d = Header(kOpcodeClientList, 42); d.push_back(1); return d; }(), V{}},
      {"a client more", [] { auto d = Header(kOpcodeClientList, 42); d.push_back(1); d.push_back(2); return d; }(), V{"3:42:10"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(f.Send(c.datagram), c.want);
  }
}

// A list beyond what a list can carry is refused whole; the next is taken.
TEST(RoutingServiceTest, AListBeyondItsBoundsIsRefused) {
  Fixture f;
  std::vector<FakeRow> rows;
  for (DeviceId id = 1; id <= FakeCodec::kMaxRowsPerList + 1; ++id) rows.push_back(Row(MakeDeviceId(4, id / 32, id % 32, 0)));
  EXPECT_EQ(f.Send(ListDatagram(kOpcodeSiteList, MakeDeviceId(4, 0, 1, 0), 0, rows)), std::vector<std::string>{});
  rows.pop_back();
  EXPECT_EQ(f.Send(ListDatagram(kOpcodeSiteList, MakeDeviceId(4, 0, 1, 0), 0, rows)).size(), FakeCodec::kMaxRowsPerList);
}

TEST(RoutingServiceTest, CallbacksMayQueryTheTable) {
  Fixture f;
  f.events.queryInCallback = true;
  const DeviceId device = MakeDeviceId(3, 0, 4, 0);
  EXPECT_EQ(f.Send(ListDatagram(kOpcodeSiteList, device, 0, {Row(device)})),
            std::vector<std::string>{"1:" + std::to_string(device) + ":0"});
}

TEST(RoutingServiceTest, AddressQuestions) {
  Fixture f;
  const DeviceId local = f.routing.GetLocalDeviceId();
  EXPECT_EQ(local, MakeDeviceId(3, 2, 5, 1));
  EXPECT_EQ(f.routing.GetSiteId(), 3u);
  EXPECT_EQ(f.routing.GetPeerId(), 5u);
  EXPECT_EQ(f.routing.GetApplicationPort(), static_cast<uint16_t>(kPickedBase + 2));
  uint32_t address = 0;
  uint16_t port = 0;
  f.routing.GetIntermediaryAddress(address, port);
  EXPECT_EQ(address, 0x0A000001u);
  EXPECT_EQ(port, 60001);

  const DeviceId siteOnly = MakeDeviceId(4, 0, 5, 1);
  const DeviceId systemOnly = MakeDeviceId(0, 9, 0, 0);
  FakeRow localRow = Row(local);
  localRow.address = 0x0A0000AA;
  FakeRow siteTc = Row(MakeDeviceId(3, 0, 1, 0), 0, 1u << 3);
  siteTc.address = 0x0A000001;
  f.Send(ListDatagram(kOpcodeSiteList, siteOnly, 0, {Row(siteOnly)}));
  f.Send(ListDatagram(kOpcodeSiteList, local, 0, {siteTc}));
  f.Send(ListDatagram(kOpcodeSystemList, 1, 0, {Row(systemOnly), localRow}));

  EXPECT_TRUE(f.routing.GetManagerAddress(local, true, address, port));
  EXPECT_EQ(address, 0x7F000001u);
  EXPECT_EQ(port, static_cast<uint16_t>(kPickedBase + 1));
  EXPECT_TRUE(f.routing.GetManagerAddress(local, false, address, port));
  EXPECT_EQ(address, 0x0A0000AAu);
  EXPECT_TRUE(f.routing.GetManagerAddress(siteOnly, false, address, port));
  EXPECT_EQ(address, 0x0A010225u);  // 10.1.2.37
  EXPECT_EQ(port, 50001);
  EXPECT_TRUE(f.routing.GetVuzAddress(siteOnly, address, port));
  EXPECT_EQ(address, 0x0A010225u);
  EXPECT_EQ(port, 50014);
  EXPECT_FALSE(f.routing.GetVuzAddress(systemOnly, address, port));
  EXPECT_EQ(address, 0u);
  EXPECT_FALSE(f.routing.GetManagerAddress(MakeDeviceId(7, 7, 7, 0), false, address, port));

  // The site trunk controller answers until a system one appears.
  EXPECT_EQ(f.routing.GetTcDeviceId(), siteTc.id);
  EXPECT_TRUE(f.routing.GetTcRoutingInfo(address, port));
  EXPECT_EQ(address, 0x0A000004u);
  EXPECT_EQ(port, 50003);
  const DeviceId systemTc = MakeDeviceId(0, 8, 0, 0);
  FakeRow tcRow = Row(systemTc, 7, kTcBit);
  tcRow.address = 0x0A000050;
  f.Send(ListDatagram(kOpcodeSystemList, 1, 1, {Row(systemOnly), localRow, tcRow}));
  EXPECT_EQ(f.routing.GetTcDeviceId(), siteTc.id);  // the local site's comes first here
  EXPECT_TRUE(f.routing.GetTcRoutingInfo(address, port));
  EXPECT_EQ(address, 0x0A000050u);

  const DevicePorts ports = f.routing.GetDevicePorts(siteOnly);
  EXPECT_TRUE(ports.found);
  EXPECT_EQ(ports.vuz, 50014);
  // A snapshot takes row and ports from one lookup.
  const auto row = f.routing.FindDeviceRow(siteOnly);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(Routing::DevicePortsOfRow(*row), ports);
  EXPECT_FALSE(f.routing.GetDevicePorts(MakeDeviceId(9, 9, 9, 1)).found);
  std::vector<DeviceId> ids;
  f.routing.CollectDeviceIds(ids);
  EXPECT_FALSE(ids.empty());
}

// Id 0 names no device: a row of it that carries a trunk-controller bit is
// nobody, and the real holder is answered and reported.
TEST(RoutingServiceTest, ARowOfIdZeroHidesNoTrunkController) {
  Fixture f;
  const DeviceId local = f.routing.GetLocalDeviceId();
  const DeviceId systemTc = MakeDeviceId(0, 8, 0, 0);
  FakeRow tcRow = Row(systemTc, 7, kTcBit);
  tcRow.address = 0x0A000050;
  const std::string t = std::to_string(systemTc);
  EXPECT_EQ(f.Send(ListDatagram(kOpcodeSiteList, local, 0, {Row(0, 0, 1u << 3)})),
            std::vector<std::string>{"1:0:0"});
  EXPECT_EQ(f.Send(ListDatagram(kOpcodeSystemList, 1, 0, {Row(0, 7, kTcBit), tcRow})),
            (std::vector<std::string>{"1:0:0", "1:" + t + ":0", "2:" + t + ":0"}));
  EXPECT_EQ(f.routing.GetTcDeviceId(), systemTc);
  uint32_t address = 0;
  uint16_t port = 0;
  EXPECT_TRUE(f.routing.GetTcRoutingInfo(address, port));
  EXPECT_EQ(address, 0x0A000050u);
  EXPECT_EQ(port, 50003);
  // Without the holder, id 0 is no trunk controller either.
  EXPECT_EQ(f.Send(ListDatagram(kOpcodeSystemList, 1, 1, {Row(0, 7, kTcBit)})),
            (std::vector<std::string>{"1:" + t + ":1", "2:" + t + ":1"}));
  EXPECT_EQ(f.routing.GetTcDeviceId(), 0u);
  EXPECT_FALSE(f.routing.GetTcRoutingInfo(address, port));
}

// Every site that gives its rows back is named in a Warning, even when the
// same site's list was refused within the minute; the refusal gives the rows
// as they stand. Lists are handed to the
// service directly, at times of the test's clock.
TEST(RoutingServiceTest, AGiveBackIsWarnedAboutAfterARefusalOfTheSameSite) {
  std::chrono::milliseconds elapsed{0};
  Routing routing(kPickedBase, 3, 2, 5, 0, 0, 0, false, {}, false,
                  [&] { return Routing::Table::Clock::time_point{} + elapsed; });
  const auto list = [&](uint32_t site, std::size_t rows) {
    std::vector<FakeRow> made;
    for (DeviceId n = 0; n < rows; ++n) made.push_back(Row(MakeDeviceId(site, n / 32, n % 32, 0)));
    HandDatagram(routing, ListDatagram(kOpcodeSiteList, MakeDeviceId(site, 0, 1, 0), 0, made), LoopbackAddress(),
                 ZylPort(kPickedBase));
  };
  constexpr std::size_t kShare = FakeCodec::kMaxRowsPerList;
  constexpr uint32_t kSites = Routing::Table::kSharedRows / kShare - 1;
  const auto refreshOthers = [&] {
    for (uint32_t site = 10; site < 10 + kSites; ++site) list(site, kShare);
    list(500, kShare / 2 - 4);
  };
  // The shared rows held but for 4, site 600 coming in last.
  refreshOthers();
  list(600, kShare / 2);
  ASSERT_EQ(routing.table().SharedRows(), Routing::Table::kSharedRows - 4);
  SocketLines lines;
  elapsed = std::chrono::seconds(1);
  list(600, kShare / 2 + 5);
  elapsed += kSilentAfter + std::chrono::milliseconds(1);
  refreshOthers();
  list(700, 5);
  const std::string out = lines.TakeOfThisThread();
  const std::string site600 = std::to_string(MakeDeviceId(600, 0, 1, 0));
  // The counts as they stand: the list's rows, the site's and the sites' together.
  const std::string counts = " is refused: its " + std::to_string(kShare / 2 + 5) + " rows (" +
                             std::to_string(kShare / 2) + " held now) do not fit in the 8192 rows the sites share, 8188 "
                             "of them held";
  EXPECT_NE(out.find("list of " + site600 + counts), std::string::npos) << out;
  EXPECT_NE(out.find("Warning: the rows of site 600 are given back to the opcode-3 list of " +
                     std::to_string(MakeDeviceId(700, 0, 1, 0))),
            std::string::npos)
      << out;
}

// A datagram carrying the node's own id comes from its own manager, on the
// loopback address or the node's own, from the node's ZYL port: from any
// other address or port it changes nothing and is warned about. Other nodes'
// lists are taken (from the address their rows name), but not their copy of
// the node's own row, which only the node's manager sets.
TEST(RoutingServiceTest, TheOwnIdIsTakenOnlyFromTheNodesOwnAddress) {
  constexpr uint32_t kOwnAddress = 0x0A000007, kOther = 0x7F000909, kThird = 0x7F000908, kFourth = 0x7F000907;
  Routing routing(kPickedBase, 3, 2, 5, 0, 0, 0, false, {}, false, {}, kOwnAddress);
  const DeviceId own = routing.GetLocalDeviceId();
  const DeviceId agent = MakeDeviceId(3, 0, 1, 0);
  const DeviceId otherAgent = MakeDeviceId(4, 0, 1, 0);
  const std::string refused = "is refused: it carries this node's own id " + std::to_string(own);
  const std::string notTaken = "carries this node's own id " + std::to_string(own) + ": that row is not taken";
  const std::string foreign = "rows of other sites: they are not taken";
  const uint16_t zyl = ZylPort(kPickedBase);
  struct Case {
    const char* name;
    uint32_t from;
    uint16_t port;
    uint32_t opcode;
    DeviceId source;
    uint32_t type;  // the own row's type the list carries; 0: the list leaves it out
    uint32_t want;  // the own row's type afterwards
    const std::string* warning;
  };
  const Case cases[] = {
      {"from the loopback address", LoopbackAddress(), zyl, kOpcodeSiteList, own, 7, 7, nullptr},
      {"from another address", kOther, zyl, kOpcodeSiteList, own, 1, 7, &refused},
      {"its client list too", kThird, zyl, kOpcodeClientList, own, 8, 7, &refused},
      // Warned about once a minute per address: a fourth one.
      {"in its site's list from another node", kFourth, zyl, kOpcodeSiteList, agent, 1, 7, &notTaken},
      {"left out of its site's list from another node", kFourth, zyl, kOpcodeSiteList, agent, 0, 7, nullptr},
      {"from the node's own address", kOwnAddress, zyl, kOpcodeSiteList, own, 2, 2, nullptr},
      {"its site's list from its own address", kOwnAddress, zyl, kOpcodeSiteList, agent, 6, 6, nullptr},
      // Another process of the host: the loopback address, or the node's own
      // (warned about once a minute per address, so each its own case).
      {"from the loopback address, another port", LoopbackAddress(), static_cast<uint16_t>(zyl + 1), kOpcodeSiteList,
       own, 3, 6, &refused},
      // Another site's list speaks for no device of this site: not even this one.
      {"in another site's list from the own address, another port", kOwnAddress, 40000, kOpcodeSiteList, otherAgent,
       4, 6, &foreign},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The list's source row names the address it comes from.
    FakeRow sourceRow = Row(c.source == own ? agent : c.source, 0);
    sourceRow.address = c.from;
    std::vector<FakeRow> rows{sourceRow};
    if (c.type != 0) rows.push_back(Row(own, c.type));
    std::vector<uint8_t> datagram =
        c.opcode == kOpcodeClientList ? Header(kOpcodeClientList, c.source) : ListDatagram(c.opcode, c.source, 0, rows);
    SocketLines lines;
    HandDatagram(routing, datagram, c.from, c.port);
    const std::string out = lines.TakeOfThisThread();
    for (const std::string* warning : {&refused, &notTaken, &foreign})
      EXPECT_EQ(out.find(*warning) != std::string::npos, warning == c.warning) << out;
    ASSERT_NE(routing.FindDeviceRow(own), nullptr);
    EXPECT_EQ(routing.FindDeviceRow(own)->type, c.want);
  }
  EXPECT_EQ(routing.clients().Size(), 0u);
}

// Another node's system list naming this node the trunk controller or an
// active application changes neither: the node's own row says what it holds.
TEST(RoutingServiceTest, AnotherNodesSystemListSetsNoRoleOfTheNode) {
  constexpr uint32_t kOwnAddress = 0x0A000007, kOther = 0x7F000909;
  // kOther is the intermediary the node follows: its lists are taken.
  Routing routing(kPickedBase, 3, 2, 5, kOther, 0, 0, false, {}, false, {}, kOwnAddress);
  const DeviceId own = routing.GetLocalDeviceId();
  const DeviceId intermediary = MakeDeviceId(0, 1, 0, 0);
  auto send = [&](uint32_t from, std::vector<FakeRow> rows) {
    SocketLines lines;
    HandDatagram(routing, ListDatagram(kOpcodeSystemList, intermediary, 0, std::move(rows)), from, ZylPort(kPickedBase));
    lines.TakeOfThisThread();
  };
  const uint32_t tcRole = 1u << kRoleSystemTc;
  send(kOther, {Row(intermediary, 7), Row(own, kTypeWovApplication, tcRole, kStatusActive)});
  EXPECT_EQ(routing.GetTcDeviceId(), 0u);
  EXPECT_EQ(routing.FindDeviceRow(own), nullptr);
  send(kOwnAddress, {Row(intermediary, 7), Row(own, 10, tcRole)});
  EXPECT_EQ(routing.GetTcDeviceId(), own);
  // Held, the own row stands for what another node's list says of it.
  send(kOther, {Row(intermediary, 7), Row(own, 1)});
  EXPECT_EQ(routing.GetTcDeviceId(), own);
  ASSERT_NE(routing.FindDeviceRow(own), nullptr);
  EXPECT_EQ(routing.FindDeviceRow(own)->type, 10u);
}

// The site id is kept in 16 bits by the launcher; the local id holds 10, and
// the local answers follow the id.
TEST(RoutingServiceTest, LocalSiteFollowsTheDeviceId) {
  Routing routing(kPickedBase, 1024 + 3, 2, 5, 0, 0, 0, false);
  EXPECT_EQ(routing.GetSiteId(), 3u);
  EXPECT_EQ(SiteIdOf(routing.GetLocalDeviceId()), 3u);
  EXPECT_EQ(routing.GetApplicationPort(), 0);
}

}  // namespace
}  // namespace zyl_test
