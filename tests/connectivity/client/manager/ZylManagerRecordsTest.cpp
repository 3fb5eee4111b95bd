// The connectivity manager's own row as an alternate intermediary, the
// forwarded opcode-4 template, the expiry of devices it has heard from, and
// the VUZ connection request, on the recording socket service.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connectivity/client/manager/ZylManager.h"
#include "tests/connectivity/client/manager/ManagerTestSupport.h"

namespace zyl_test {
namespace {

ZylLauncher AlternateIntermediary() {
  ZylLauncher launcher;
  launcher.deviceType = 7;
  launcher.deviceModel = 2;
  launcher.alternateIntermediary = true;
  launcher.ip = 0x0A000007;
  launcher.basePort = 50020;
  launcher.systemId = 5;
  launcher.serverId = 3;
  launcher.peerId = 1;
  launcher.redundancyGroup = 1;
  launcher.serialNumber = "ALT-1";
  launcher.intermediaryIp = 0x0A000001;
  launcher.intermediaryPort = 50000;
  return launcher;
}

std::vector<int> DynamicBits(const DevicePropertyTablePDU& row) {
  std::vector<int> set;
  for (int bit = 0; bit < 13; ++bit)
    if (row.m_dptPayload.m_dynamicConfig.GetBit(bit)) set.push_back(bit);
  return set;
}

std::vector<DeviceId> IdsOf(const PropertyTableListPDU& list) {
  std::vector<DeviceId> ids;
  for (const auto& row : list.m_dptList) ids.push_back(CodecRowTraits::IdOf(*row));
  return ids;
}

TEST(ZylManagerRecordsTest, AnAlternateIntermediaryRowEqualsItsReference) {
  Node node(AlternateIntermediary());
  EXPECT_EQ(node.manager->GetLocalKind(), LocalKind::AlternateIntermediary);
  const Bytes reference = ReadDer("alternate_row");
  if (reference.empty()) GTEST_SKIP() << "no openssl reference";
  EXPECT_EQ(node.manager->EncodeLocalRow(), reference);
  EXPECT_EQ(node.manager->EncodeMaskedLocalRow(), reference);  // nothing to mask yet
}

TEST(ZylManagerRecordsTest, TheMaskedRowLeavesTheLocalRowAsItIs) {
  Node node(AlternateIntermediary());
  ZylManagerImpl& manager = *node.manager;
  manager.SetRoleBit(6, 0);  // active intermediary: bit 0
  manager.SetRoleBit(1, 0);  // system trunk controller: bit 2
  manager.SetRoleBit(2, 0);  // gux of timeslot 1, system option: bits 6 and 10
  manager.SetRoleBit(7, 0);  // activated: status 1
  const Bytes reference = ReadDer("alternate_row_masked");
  if (reference.empty()) GTEST_SKIP() << "no openssl reference";
  EXPECT_EQ(manager.EncodeMaskedLocalRow(), reference);
  const auto row = DecodeRow(manager.EncodeLocalRow());
  ASSERT_TRUE(row);
  EXPECT_EQ(DynamicBits(*row), (std::vector<int>{0, 2, 6, 10}));
  EXPECT_EQ(row->m_dptPayload.m_deviceStatus.getValue(), 1u);
  EXPECT_EQ(manager.EncodeMaskedLocalRow(), reference);  // the same again
}

// Rows of the full opcode-4 template: which reach the forwarded one.
TEST(ZylManagerRecordsTest, TheForwardedTemplateHoldsActiveRowsAndTheLowestAlternateIntermediaryLast) {
  Node node(Bridge());
  ASSERT_EQ(node.manager->Start(), 1);
  const auto alternate = [](uint32_t server, uint32_t peer, uint32_t status) {
    DevicePropertyTablePDU* row = MakeRow(MakeDeviceId(0, server, peer, 1), 7, 0x0A000000 + server, 50000);
    row->m_dptPayload.m_deviceModel.setValue(2);
    row->m_dptPayload.m_staticConfig.Allocate(11);
    row->m_dptPayload.m_staticConfig.SetBit(1);
    row->m_dptPayload.m_deviceStatus.setValue(status);
    return row;
  };
  const auto inactive = [](DeviceId id, uint32_t type) {
    DevicePropertyTablePDU* row = MakeRow(id, type, 0x0A000100 + id, 50000);
    row->m_dptPayload.m_deviceStatus.setValue(0);
    return row;
  };
  const auto gateway = [&](DeviceId id, bool activeReplicator) {
    DevicePropertyTablePDU* row = inactive(id, 8);
    auto* vaht = new Orx::Codec::VahtAttributes;
    vaht->m_activeReplicator.setValue(activeReplicator);
    row->m_dptPayload.m_vahtAttributes.addMember(vaht);
    return row;
  };
  const DeviceId active = MakeDeviceId(0, 4, 1, 0);
  const DeviceId wov = MakeDeviceId(0, 4, 2, 0);
  const DeviceId intermediary = MakeDeviceId(0, 4, 3, 0);
  const DeviceId replicator = MakeDeviceId(0, 4, 4, 0);
  const DeviceId lowestAlternate = MakeDeviceId(0, 2, 1, 1);
  std::vector<DevicePropertyTablePDU*> rows = {
      alternate(3, 1, 1),            // active, but a higher server
      MakeRow(active, 10, 0x0A000010, 50000),
      alternate(2, 1, 0),            // the lowest server, first of its server
      inactive(wov, 1),
      inactive(intermediary, 7),
      alternate(2, 2, 1),            // same server, later
      gateway(replicator, true),
      gateway(MakeDeviceId(0, 4, 5, 0), false),
      inactive(MakeDeviceId(0, 4, 6, 0), 2),
  };
  for (DevicePropertyTablePDU* row : rows) {
    node.manager->AddRow(ListKind::System, *row);
    delete row;
  }
  const std::vector<DeviceId> forwarded = {active, wov, intermediary, replicator, lowestAlternate};
  EXPECT_EQ(IdsOf(*node.manager->Template(TemplateId::Opcode4Forwarded)), forwarded);
  EXPECT_EQ(IdsOf(*node.manager->Template(TemplateId::Opcode4Full)).size(), rows.size());
  // Each change goes on to the routing service; the last is the whole template.
  const auto toRouting = SentTo(node.service->TakeSent(), 0x7F000001, node.routing.GetRoutingServicePort());
  ASSERT_EQ(toRouting.size(), rows.size());
  const auto last = DecodeList(toRouting.back().bytes);
  ASSERT_TRUE(last);
  EXPECT_EQ(ZylCodec::ListOpcode(*last), 4u);
  EXPECT_EQ(IdsOf(*last), forwarded);
}

// Agent rows heard in a site list become known sites; one that falls silent
// is forgotten after its miss limit, a repeater's with an announcement.
TEST(ZylManagerRecordsTest, ASilentAgentExpiresAtItsMissLimit) {
  struct Case {
    const char* name;
    uint32_t type;
    uint64_t version;
    bool refreshed;      // the list comes again every period
    int expiresAt;       // refresh period of the expiry, 0 for never
    bool announced;      // an empty opcode-3 list under the agent's site goes to the routing service
  };
  const Case cases[] = {
      {"repeater", 0, 0x2070000, false, 5, true},
      {"application", 1, 0x2070000, false, 5, false},
      {"repeater, version 0", 0, 0, false, 9, true},
      {"refreshed", 0, 0x2070000, true, 0, false},
  };
  const DeviceId agent = MakeDeviceId(2, 1, 2, 0);
  const DeviceId site = SiteBitsOf(agent);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Node node(Bridge());
    ASSERT_EQ(node.manager->Start(), 1);
    const uint16_t routingPort = node.routing.GetRoutingServicePort();
    DevicePropertyTablePDU* row = MakeRow(agent, c.type, 0x0A000020, 50000);
    row->m_dptPayload.m_dynamicConfig.Allocate(13);
    row->m_dptPayload.m_dynamicConfig.SetBit(kRoleAgent);
    const Bytes list = ListBytes(3, MakeDeviceId(2, 1, 1, 0), {row}, c.version);
    // From the address its agent row names.
    node.service->Deliver(list, 0x0A000020);
    ASSERT_EQ(node.manager->SiteCount(), 1u);
    ASSERT_EQ(IdsOf(*node.manager->Template(TemplateId::Opcode5)), std::vector<DeviceId>{site});
    for (int period = 1; period <= 10; ++period) {
      SCOPED_TRACE(period);
      if (c.refreshed) node.service->Deliver(list, 0x0A000020);
      node.service->Advance(5000);
      const bool expired = c.expiresAt != 0 && period >= c.expiresAt;
      EXPECT_EQ(node.manager->SiteCount(), expired ? 0u : 1u);
      EXPECT_EQ(node.manager->KnownDeviceCount(), 1u);  // the local device
      EXPECT_EQ(node.manager->Template(TemplateId::Opcode5)->m_dptList.count(), expired ? 0u : 1u);
      int announcements = 0;
      for (const Sent& sent : SentTo(node.service->TakeSent(), 0x7F000001, routingPort)) {
        const auto decoded = DecodeList(sent.bytes);
        ASSERT_TRUE(decoded);
        if (ZylCodec::ListOpcode(*decoded) == 3 && ZylCodec::ListSource(*decoded) == site &&
            decoded->m_dptList.count() == 0)
          ++announcements;
      }
      EXPECT_EQ(announcements, c.announced && period == c.expiresAt ? 1 : 0);
    }
  }
}

// A list as the node's own manager forwards it to its routing service.
template <class Routing>
void RouteFromThisNode(Routing& routing, const Bytes& list) {
  // The manager's own address and port, as the routing service knows them.
  uint32_t address = 0;
  uint16_t port = 0;
  routing.GetManagerAddress(routing.GetLocalDeviceId(), true, address, port);
  zyl_test::HandDatagram(routing, list, address, port);
}

TEST(ZylManagerRecordsTest, AVuzConnectionRequestGoesOnlyWithEveryAddressAndPort) {
  Node node(Bridge());
  ASSERT_EQ(node.manager->Start(), 1);
  const DeviceId local = node.manager->GetLocalId();
  const DeviceId destination = MakeDeviceId(2, 1, 3, 0);
  const DeviceId wrapping = MakeDeviceId(2, 1, 4, 0);  // its VUZ port, base + 14, is 0
  const auto route = [&](const Bytes& list) { RouteFromThisNode(node.routing, list); };
  // The destinations' site reports them; the local device is not known yet.
  route(ListBytes(3, MakeDeviceId(2, 1, 1, 0),
                  {MakeRow(destination, 0, 0x0A000100, 50000), MakeRow(wrapping, 0, 0x0A000100, 65522)}));
  struct Case {
    const char* name;
    DeviceId destination;
    uint16_t port;
    bool localKnown;
    bool sent;
  };
  const Case cases[] = {
      {"local address unknown", destination, 7000, false, false},
      {"sent", destination, 7000, true, true},
      {"port 0", destination, 0, true, false},
      {"destination unknown", MakeDeviceId(2, 1, 5, 0), 7000, true, false},
      {"destination port 0", wrapping, 7000, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The system list tells the local device's own address.
    if (c.localKnown) route(ListBytes(4, kPrimary, {MakeRow(local, 10, 0x0A00000B, 49101)}));
    EXPECT_EQ(node.manager->SendVuzConnectionRequest(c.destination, c.port), c.sent);
    const std::vector<Sent> sent = node.service->TakeSent();
    if (!c.sent) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    // The repeater's own address from its site's row (+ 3 * peer + 21), base + 14.
    EXPECT_EQ(sent[0].ip, 0x0A000100u + 3 * 3 + 21);
    EXPECT_EQ(sent[0].port, 50014);
    const Bytes reference = ReadDer("vuz_request");
    if (!reference.empty()) {
      EXPECT_EQ(sent[0].bytes, reference);
    }
  }
}

// "1 sent" means a socket took the request: before a start, and after a start
// that failed, there is none.
TEST(ZylManagerRecordsTest, AVuzConnectionRequestWithoutASocketIsNotSent) {
  struct Case {
    const char* name;
    bool start;
    bool failOpen;
    bool failStart;
    int started;
    bool sent;
  };
  const Case cases[] = {
      {"before a start", false, false, false, 0, false},
      {"the port could not be opened", true, true, false, 0, false},
      {"the thread could not be started", true, false, true, 0, false},
      {"started", true, false, false, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ZylLauncher launcher = Bridge();
    RoutingServiceImpl routing(kPickedBase, launcher.siteId, launcher.serverId, launcher.peerId, launcher.intermediaryIp,
                               launcher.intermediaryPort, 0, false);
    std::vector<RecordingService*> services;
    ZylManagerOptions options;
    options.serviceFactory = [&](QASInterface* owner) {
      auto* service = new RecordingService(owner);
      service->failOpen = c.failOpen;
      service->failStart = c.failStart;
      services.push_back(service);
      return service;
    };
    auto manager = std::make_unique<ZylManagerImpl>(launcher, routing, std::move(options));
    const DeviceId destination = MakeDeviceId(2, 1, 3, 0);
    const auto route = [&](const Bytes& list) { RouteFromThisNode(routing, list); };
    route(ListBytes(3, MakeDeviceId(2, 1, 1, 0), {MakeRow(destination, 0, 0x0A000100, 50000)}));
    route(ListBytes(4, kPrimary, {MakeRow(manager->GetLocalId(), 10, 0x0A00000B, 49101)}));
    if (c.start) { EXPECT_EQ(manager->Start(), c.started); }
    EXPECT_EQ(manager->SendVuzConnectionRequest(destination, 7000), c.sent);
    std::size_t sent = 0;
    for (RecordingService* service : services) sent += service->sent.size();
    EXPECT_EQ(sent, c.sent ? 1u : 0u);
    manager.reset();
    for (RecordingService* service : services) delete service;
  }
}

}  // namespace
}  // namespace zyl_test
