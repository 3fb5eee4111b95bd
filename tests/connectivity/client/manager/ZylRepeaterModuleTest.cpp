// The repeater's modules period by period, on a recording socket service
// with a manual clock: who becomes the agent and when, the agent's states,
// releases for an old device, peers, alarms.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "connectivity/client/manager/ZylAssignmentSM.h"
#include "tests/connectivity/client/manager/RepeaterTestSupport.h"
#include "tests/connectivity/client/socket/SocketLines.h"

namespace zyl_test {
namespace {

constexpr uint16_t kSite = 5;
constexpr uint16_t kBase = 46500;
constexpr uint32_t kBroadcast = 0x19FFFFFF;
constexpr uint32_t kPeriod = 5000;
constexpr DeviceId kIntermediary = MakeDeviceId(0, 1, 0, 0);

std::set<int> Bits(uint32_t mask) {
  std::set<int> bits;
  for (int bit = 0; bit < 13; ++bit)
    if ((mask >> bit) & 1u) bits.insert(bit);
  return bits;
}

// The local row's bits in a broadcast list, or -1 without it.
int64_t LocalBitsIn(const Bytes& bytes, DeviceId local) {
  auto list = ZylCodec::DecodeWhole<PropertyTableListPDU>(bytes.data(), bytes.size());
  if (!list) return -1;
  for (const auto& row : list->m_dptList)
    if (CodecRowTraits::IdOf(*row) == local) return RolesOf(*row);
  return -1;
}

class ZylRepeaterModuleTest : public ::testing::Test {
 protected:
  ZylRepeaterModuleTest() : node(RepeaterLauncher(kSite, 1, kBase)), local(node.manager->GetLocalId()) {}

  // Moves on by whole refresh periods.
  void Periods(int n) { node.service->Advance(static_cast<uint64_t>(n) * kPeriod); }
  uint32_t Module() const { return node.manager->CurrentModuleType(); }
  uint32_t RowBits() const { return RolesOf(*node.manager->LocalRowCopy()); }
  void Answer(uint32_t roleType, bool site) { node.service->Deliver(NoteBytes(local, roleType, kNoteHeld, site)); }
  // Agent in state 1 with its roles taken.
  void BecomeAgentWithRoles() {
    Periods(8);
    Answer(kRoleTypePov, true);
    Answer(kRoleTypeGuxSlot2, true);
    Answer(kRoleTypeTc, true);
    node.service->TakeSent();
  }

  // Two periods with a row of the site kept fresh, unchanged: each forwards
  // the site list, with the row, to the routing service.
  void ForwardsEveryPeriod(uint32_t module);

  RecordedRepeater node;
  DeviceId local;
};

TEST_F(ZylRepeaterModuleTest, ALoneRepeaterBecomesAgentAtTheThirdPeriodAndTakesItsRoles) {
  ASSERT_TRUE(node.started);
  EXPECT_EQ(Module(), kModuleUnknown);
  for (int period = 1; period <= 8; ++period) {
    Periods(1);
    SCOPED_TRACE(period);
    EXPECT_EQ(Module(), period < 3 ? kModuleUnknown : kModuleAgent);
    const auto sent = node.service->TakeSent();
    std::set<uint16_t> rolePorts;
    int64_t broadcastBits = -1;
    for (const Sent& s : sent) {
      if (s.ip == 0x7F000001 && s.port != kBase + 4 && s.port >= kBase + 2 && s.port <= kBase + 9)
        rolePorts.insert(s.port);
      if (s.ip == kBroadcast && s.port == kBase + 1 && LocalBitsIn(s.bytes, local) >= 0)
        broadcastBits = LocalBitsIn(s.bytes, local);
    }
    // Four periods in state 0 (broadcasting its site list), then its roles.
    if (period < 8) {
      EXPECT_TRUE(rolePorts.empty());
    } else {
      EXPECT_EQ(rolePorts, (std::set<uint16_t>{kBase + 2, kBase + 3, kBase + 9}));
      EXPECT_EQ(Bits(static_cast<uint32_t>(broadcastBits)), (std::set<int>{3, 4, 7, 9, 11}));
    }
  }
  Answer(kRoleTypePov, true);
  Answer(kRoleTypeGuxSlot2, true);
  Answer(kRoleTypeTc, true);
  EXPECT_EQ(Bits(RowBits()), (std::set<int>{1, 3, 4, 7, 9, 11}));
}

// The agent's own row in the system list it forwards to its routing service
// is the intermediary's only as sent from the intermediary's address.
TEST_F(ZylRepeaterModuleTest, TheAgentTakesItsOwnRowOnlyFromItsIntermediarysAddress) {
  BecomeAgentWithRoles();
  const auto forwardedIds = [&](uint32_t from) {
    SocketLines lines;
    node.service->Deliver(ListBytes(4, kIntermediary, {NewRow(local, 1, 0x0A000009, 40000)}), from);
    lines.TakeOfThisThread();
    std::vector<DeviceId> ids;
    for (const Sent& s : node.SentTo(0x7F000001, node.routing.GetRoutingServicePort())) {
      auto list = ZylCodec::DecodeWhole<PropertyTableListPDU>(s.bytes.data(), s.bytes.size());
      if (!list || ZylCodec::ListOpcode(*list) != 4) continue;
      for (const auto& row : list->m_dptList) ids.push_back(CodecRowTraits::IdOf(*row));
    }
    node.service->TakeSent();
    return ids;
  };
  EXPECT_EQ(forwardedIds(0x0A090909), std::vector<DeviceId>{});
  EXPECT_EQ(forwardedIds(0x7F000001), std::vector<DeviceId>{local});
}

TEST_F(ZylRepeaterModuleTest, TheIntermediarysListsMoveTheAgentToSystemTrunkingUntilItFallsSilent) {
  BecomeAgentWithRoles();
  node.service->Deliver(ListBytes(4, kIntermediary, {NewRow(MakeDeviceId(0, 1, 3, 0), 1, 0x7F000001, 50000)}));
  // Relayed to the site as the agent's own.
  auto relayed = node.SentTo(kBroadcast, kBase + 1);
  ASSERT_EQ(relayed.size(), 1u);
  auto list = ZylCodec::DecodeWhole<PropertyTableListPDU>(relayed[0].bytes.data(), relayed[0].bytes.size());
  ASSERT_TRUE(list);
  EXPECT_EQ(ZylCodec::ListOpcode(*list), 4u);
  EXPECT_EQ(ZylCodec::ListSource(*list), local);
  EXPECT_EQ(list->m_dptList.count(), 1u);

  Periods(1);
  const auto announced = node.SentTo(kBroadcast, kBase + 1);
  ASSERT_FALSE(announced.empty());
  EXPECT_EQ(Bits(static_cast<uint32_t>(LocalBitsIn(announced.back().bytes, local))), (std::set<int>{4, 7, 10, 12}));
  for (int period = 2; period <= 4; ++period) {
    Periods(1);
    SCOPED_TRACE(period);
    const auto sent = node.SentTo(kBroadcast, kBase + 1);
    bool emptyOpcode4 = false;
    for (const Sent& s : sent) {
      auto l = ZylCodec::DecodeWhole<PropertyTableListPDU>(s.bytes.data(), s.bytes.size());
      if (l && ZylCodec::ListOpcode(*l) == 4 && l->m_dptList.count() == 0 && ZylCodec::ListSource(*l) == local)
        emptyOpcode4 = true;
    }
    EXPECT_EQ(emptyOpcode4, period == 4);
  }
  // Back in state 1: site trunking and the site trunk controller again.
  Periods(1);
  const auto site = node.SentTo(kBroadcast, kBase + 1);
  ASSERT_FALSE(site.empty());
  EXPECT_EQ(Bits(static_cast<uint32_t>(LocalBitsIn(site.back().bytes, local))), (std::set<int>{3, 4, 7, 9, 11}));
}

TEST_F(ZylRepeaterModuleTest, AVersionZeroDeviceHasItsRolesReleased) {
  // The site's address (the repeater's own); each device of the site sends
  // from the repeater address the site's plan derives from it and its id,
  // where its roles are released.
  const uint32_t address = 0x7F000001;
  const auto plan = [&](DeviceId id) { return RepeaterAddress(address, id); };
  const auto filed = [&](DeviceId id) {
    for (const auto& listed : node.manager->Template(TemplateId::Opcode3)->m_dptList)
      if (CodecRowTraits::IdOf(*listed) == id) return true;
    return false;
  };
  // A row from elsewhere than the plan's address, or naming another address
  // than its own, is refused whole, before and after the election: the
  // releases would go where it only names, and filed, it would keep the
  // device it names out as heard from elsewhere. The device itself, from
  // its address, is taken at once.
  const auto refusedFromElsewhere = [&](DeviceId named, uint32_t from, const std::string& dotted) {
    std::unique_ptr<DevicePropertyTablePDU> naming(NewRow(named, 0, address, 50000, 0, 0));
    std::unique_ptr<DevicePropertyTablePDU> namingAnother(NewRow(named, 0, from, 50000, 0, 0));
    SocketLines lines;
    node.service->Deliver(EncodeUnit(*naming), from);
    node.service->Deliver(EncodeUnit(*namingAnother), plan(named));
    const std::string out = lines.TakeOfThisThread();
    for (const Sent& s : node.service->TakeSent()) EXPECT_FALSE(DecodeAssignment(s.bytes).valid) << s.ip << ":" << s.port;
    EXPECT_NE(out.find("Warning: the row of device " + std::to_string(named) + " from " + dotted +
                       " is refused: the site's address plan puts device " + std::to_string(named) + " at " +
                       DottedAddress(plan(named)).c_str()),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Warning: the row of device " + std::to_string(named) + " from " +
                       DottedAddress(plan(named)).c_str() + " is refused: it names " + dotted +
                       ", where it would be routed and its roles released"),
              std::string::npos)
        << out;
    EXPECT_FALSE(filed(named));
    node.service->Deliver(EncodeUnit(*naming), plan(named));
    EXPECT_TRUE(filed(named));
    node.service->TakeSent();
  };
  ASSERT_EQ(Module(), kModuleUnknown);
  refusedFromElsewhere(MakeDeviceId(kSite, 1, 6, 0), 0x0A090909, "10.9.9.9");
  Periods(3);
  ASSERT_EQ(Module(), kModuleAgent);
  node.service->TakeSent();
  const DeviceId old = MakeDeviceId(kSite, 1, 4, 0);
  std::unique_ptr<DevicePropertyTablePDU> row(NewRow(old, 0, address, 50000, 0, 0));
  const uint32_t repeaterAddress = address + 21 + 3 * 4;
  // The releases sent for one delivery of the row: to the device's role
  // functions, and the assignments of the agent's own controller.
  struct Sends {
    std::multiset<std::pair<uint16_t, bool>> releases;
    int controllerAssignments = 0;
  };
  const auto deliver = [&](const DevicePropertyTablePDU& pdu, uint32_t from) {
    node.service->Deliver(EncodeUnit(pdu), from);
    Sends sends;
    for (const Sent& s : node.service->TakeSent()) {
      const DecodedAssignment a = DecodeAssignment(s.bytes);
      if (!a.valid) continue;
      if (s.ip == repeaterAddress) {
        EXPECT_EQ(a.action, 1u);
        sends.releases.insert({s.port, a.site});
      } else {
        // The agent's own controller, as older peers expect.
        EXPECT_EQ(s.ip, 0x7F000001u);
        EXPECT_EQ(s.port, kBase + 3);
        EXPECT_EQ(a.roleType, 1u);
        EXPECT_EQ(a.action, 0u);
        EXPECT_FALSE(a.site);
        ++sends.controllerAssignments;
      }
    }
    return sends;
  };
  refusedFromElsewhere(MakeDeviceId(kSite, 1, 5, 0), 0x0A090908, "10.9.9.8");
  // A row that names no address asks for no releases, and is taken.
  const DeviceId unnamed = MakeDeviceId(kSite, 1, 7, 0);
  std::unique_ptr<DevicePropertyTablePDU> nowhere(NewRow(unnamed, 0, 0, 50000, 0, 0));
  node.service->Deliver(EncodeUnit(*nowhere), plan(unnamed));
  for (const Sent& s : node.service->TakeSent()) EXPECT_FALSE(DecodeAssignment(s.bytes).valid) << s.ip << ":" << s.port;
  EXPECT_TRUE(filed(unnamed));
  const Sends first = deliver(*row, plan(old));
  EXPECT_EQ(first.releases, (std::multiset<std::pair<uint16_t, bool>>{
                                {50008, true}, {50008, false}, {50009, true}, {50009, false}, {50002, true}, {50002, false}}));
  EXPECT_EQ(first.controllerAssignments, 1);
  // Once a period, however often the row comes.
  for (int copy = 0; copy < 5; ++copy) EXPECT_TRUE(deliver(*row, plan(old)).releases.empty()) << copy;
  Periods(1);
  node.service->TakeSent();
  EXPECT_EQ(deliver(*row, plan(old)).releases.size(), 6u);
  // Another site's table is ignored.
  std::unique_ptr<DevicePropertyTablePDU> foreign(NewRow(MakeDeviceId(kSite + 1, 1, 4, 0), 0, address, 50000, 0, 0));
  node.service->Deliver(EncodeUnit(*foreign), address);
  EXPECT_TRUE(node.service->TakeSent().empty());
}

// Whatever address a device's version-0 row names (the site's, or the
// repeater address it sent from), and whichever of the two it sent from,
// its roles are released where the site's address plan puts that device's
// role functions, never at an address derived once more from a derived one.
TEST_F(ZylRepeaterModuleTest, AVersionZeroRowsReleasesGoWhereThePlanPutsTheDevice) {
  const uint32_t site = 0x7F000001;  // the site's address: the agent's own
  Periods(3);
  ASSERT_EQ(Module(), kModuleAgent);
  struct Case {
    const char* name;
    bool fromRepeaterAddress;
    bool namesRepeaterAddress;
  };
  const Case cases[] = {
      {"from the repeater address, naming the site's", true, false},
      {"from the repeater address, naming itself", true, true},
      {"from the site's address, naming it", false, false},
  };
  uint8_t peer = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DeviceId id = MakeDeviceId(kSite, 1, ++peer, 0);
    const uint32_t plan = RepeaterAddress(site, id);
    std::unique_ptr<DevicePropertyTablePDU> row(NewRow(id, 0, c.namesRepeaterAddress ? plan : site, 50000, 0, 0));
    node.service->TakeSent();
    node.service->Deliver(EncodeUnit(*row), c.fromRepeaterAddress ? plan : site);
    std::set<uint32_t> to;
    std::size_t releases = 0;
    for (const Sent& s : node.service->TakeSent()) {
      const DecodedAssignment a = DecodeAssignment(s.bytes);
      if (!a.valid || a.roleType == kRoleTypeTc) continue;
      to.insert(s.ip);
      ++releases;
    }
    EXPECT_EQ(releases, 6u);
    EXPECT_EQ(to, std::set<uint32_t>{plan});
  }
}

// The site list goes to every peer of the site, the intermediary and the
// applications: rows of new devices are filed only while the lists the agent
// sends of them, with the role bits it gives every row, fit a peer's receive
// buffer; and one address cannot fill them while others are left out.
TEST_F(ZylRepeaterModuleTest, TheSiteListFitsAPeersBufferAndNoAddressFillsIt) {
  BecomeAgentWithRoles();
  const auto id = [](int n) { return MakeDeviceId(kSite, 2 + n / 32, n % 32, 0); };
  // Gux-capable rows without role bits yet, which the agent's role list gives
  // them; long serial numbers fill the list in fewer rows.
  const auto rowFrom = [&](int n, uint32_t from, std::size_t serial) {
    std::unique_ptr<DevicePropertyTablePDU> row(MakeRow(id(n), 0, from, 50000));
    row->m_dptPayload.m_staticConfig.Allocate(11);
    row->m_dptPayload.m_staticConfig.SetBit(10);
    row->m_dptPayload.m_serialNumber.setValue(std::string(serial, 'S').c_str());
    node.service->Deliver(EncodeUnit(*row), from);
  };
  const auto listed = [&](int n) {
    for (const auto& row : node.manager->Template(TemplateId::Opcode3)->m_dptList)
      if (CodecRowTraits::IdOf(*row) == id(n)) return true;
    return false;
  };
  // From the site's address (which the plan gives every device of the
  // site), then from each device's repeater address.
  const auto plan = [&](int n) { return RepeaterAddress(0x7F000001, id(n)); };
  for (int n = 0; n < 40; ++n) rowFrom(n, 0x7F000001, 400);
  EXPECT_GE(node.manager->Template(TemplateId::Opcode3)->m_dptList.count(), 10u);
  EXPECT_FALSE(listed(39));
  rowFrom(1000, plan(1000), 400);
  EXPECT_TRUE(listed(1000));
  for (int n = 40; n < 120; ++n) rowFrom(n, plan(n), 400);
  for (int n = 120; n < 200; ++n) rowFrom(n, plan(n), 0);
  EXPECT_FALSE(listed(199));
  Periods(1);
  std::size_t largest = 0;
  for (const Sent& s : node.service->TakeSent()) largest = std::max(largest, s.bytes.size());
  EXPECT_GT(largest, QasRxBuffer::kCapacity * 3 / 4);
  EXPECT_LE(EncodeUnit(*node.manager->Template(TemplateId::Opcode3)).size(), QasRxBuffer::kCapacity);
  EXPECT_LE(EncodeUnit(*node.manager->Template(TemplateId::Opcode9)).size(), QasRxBuffer::kCapacity);
}

// The site list is forwarded to the routing service once per row taken; a
// burst of rows can overrun its receive buffer, so every period forwards the
// list again, changed or not.
TEST_F(ZylRepeaterModuleTest, EveryPeriodForwardsTheSiteListToTheRoutingService) {
  BecomeAgentWithRoles();
  ForwardsEveryPeriod(kModuleAgent);
}

// So does a repeater from its start, in the periods before the election.
TEST_F(ZylRepeaterModuleTest, BeforeTheElectionEveryPeriodForwardsTheSiteListToo) {
  ForwardsEveryPeriod(kModuleUnknown);
}

void ZylRepeaterModuleTest::ForwardsEveryPeriod(uint32_t module) {
  const DeviceId device = MakeDeviceId(kSite, 3, 1, 0);
  const uint32_t from = RepeaterAddress(0x7F000001, device);
  std::unique_ptr<DevicePropertyTablePDU> row(MakeRow(device, 0, 0x7F000001, 50000));
  node.service->Deliver(EncodeUnit(*row), from);
  node.service->TakeSent();
  for (int period = 0; period < 2; ++period) {
    Periods(1);
    ASSERT_EQ(Module(), module);
    std::size_t carrying = 0;
    for (const Sent& s : node.SentTo(0x7F000001, node.routing.GetRoutingServicePort())) {
      auto list = ZylCodec::DecodeWhole<PropertyTableListPDU>(s.bytes.data(), s.bytes.size());
      if (!list || ZylCodec::ListOpcode(*list) != 3) continue;
      for (const auto& listed : list->m_dptList) carrying += CodecRowTraits::IdOf(*listed) == device;
    }
    EXPECT_EQ(carrying, 1u) << period;
    node.service->TakeSent();
    node.service->Deliver(EncodeUnit(*row), from);  // kept fresh, unchanged
  }
}

// The agent files every device of its site in the site list, applications
// and intermediaries too: one that falls silent leaves that list, not only
// its record.
TEST_F(ZylRepeaterModuleTest, ASilentDeviceOfTheSiteLeavesTheSiteListWhateverItsType) {
  BecomeAgentWithRoles();
  const auto listed = [&](DeviceId id) {
    for (const auto& row : node.manager->Template(TemplateId::Opcode3)->m_dptList)
      if (CodecRowTraits::IdOf(*row) == id) return true;
    return false;
  };
  const uint32_t types[] = {kTypeWovApplication, kTypeGateway3, kTypeDevice5, kTypeDevice6};
  std::vector<DeviceId> ids;
  for (uint32_t type : types) {
    const DeviceId id = MakeDeviceId(kSite, 3, static_cast<uint16_t>(ids.size()), 0);
    std::unique_ptr<DevicePropertyTablePDU> row(MakeRow(id, type, RepeaterAddress(0x7F000001, id), 50000));
    node.service->Deliver(EncodeUnit(*row), RepeaterAddress(0x7F000001, id));
    EXPECT_TRUE(listed(id)) << type;
    ids.push_back(id);
  }
  Periods(10);
  for (std::size_t n = 0; n < ids.size(); ++n) EXPECT_FALSE(listed(ids[n])) << types[n];
  EXPECT_EQ(node.manager->FindDeviceRecord(ids[0]), nullptr);
}

// A peer takes its intermediary's list as its agent relays it to the site,
// under the agent's id, from where the site's plan puts the agent; the same
// list under another site's id is of no use to it and goes unwritten.
TEST_F(ZylRepeaterModuleTest, APeerTakesTheSystemListItsAgentRelays) {
  const DeviceId agent = MakeDeviceId(kSite, 1, 4, 0);
  const uint32_t agentAt = RepeaterAddress(0x7F000001, agent);
  node.service->Deliver(ListBytes(3, agent, {NewRow(local, 0, 0x7F000001, kBase, 0x210)}), agentAt);
  ASSERT_EQ(Module(), kModulePeer);
  const DeviceId gateway = MakeDeviceId(0, 3, 2, 0);
  const auto relay = [&](DeviceId source) { return ListBytes(4, source, {NewRow(gateway, 3, 0x0A000030, 50000)}); };
  SocketLines lines;
  node.service->TakeSent();
  node.service->Deliver(relay(MakeDeviceId(kSite + 1, 1, 1, 0)), 0x0A000006);
  EXPECT_TRUE(node.SentTo(0x7F000001, node.routing.GetRoutingServicePort()).empty());
  node.service->Deliver(relay(agent), agentAt);
  const std::vector<Sent> forwarded = node.SentTo(0x7F000001, node.routing.GetRoutingServicePort());
  ASSERT_EQ(forwarded.size(), 1u);
  EXPECT_EQ(DecodeList(forwarded[0].bytes)->m_descriptor.m_opcode.getValue(), 4u);
  EXPECT_EQ(lines.TakeOfThisThread().find("Warning"), std::string::npos);
}

TEST_F(ZylRepeaterModuleTest, ASameSiteListMakesAPeerThatFallsBackAfterThreeSilentPeriods) {
  const DeviceId agent = MakeDeviceId(kSite, 1, 0, 0);
  // Another site's list and a version-0 list change nothing.
  node.service->Deliver(ListBytes(3, MakeDeviceId(kSite + 1, 1, 0, 0), {NewRow(local, 0, 0x7F000001, kBase, 0x210)}));
  node.service->Deliver(ListBytes(3, agent, {NewRow(local, 0, 0x7F000001, kBase, 0x210)}, 0));
  EXPECT_EQ(Module(), kModuleUnknown);
  EXPECT_EQ(node.manager->RoleMachine(1)->State(), 1u);
  node.service->TakeSent();
  node.service->Deliver(ListBytes(3, agent, {NewRow(local, 0, 0x7F000001, kBase, 0x210)}));
  EXPECT_EQ(Module(), kModulePeer);
  EXPECT_EQ(node.manager->RoleMachine(1)->State(), 4u);
  EXPECT_EQ(node.SentTo(0x7F000001, kBase + 2).size(), 1u);
  Periods(2);
  EXPECT_EQ(Module(), kModulePeer);
  node.service->Deliver(ListBytes(9, agent, {NewRow(local, 0, 0x7F000001, kBase, 0x210)}));
  Periods(2);
  EXPECT_EQ(Module(), kModulePeer);
  Periods(1);
  EXPECT_EQ(Module(), kModuleUnknown);
  // The machines stay as they were.
  EXPECT_EQ(node.manager->RoleMachine(1)->State(), 4u);
}

TEST_F(ZylRepeaterModuleTest, AlarmsOfTheLocalDeviceSetItsStatusAndModule) {
  struct Step {
    uint32_t repeaterState;
    uint32_t status;
    uint32_t module;
  };
  const Step steps[] = {{1, 0, kModuleRedundancy}, {3, 0, kModuleRedundancy}, {6, 3, kModuleRedundancy},
                        {0, 1, kModuleUnknown},    {5, 2, kModuleRedundancy}, {7, 1, kModuleRedundancy}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.repeaterState);
    node.service->Deliver(AlarmBytes(local, step.repeaterState));
    EXPECT_EQ(CodecRowTraits::DeviceStatus(*node.manager->LocalRowCopy()), step.status);
    EXPECT_EQ(Module(), step.module);
  }
  // Only the node's own equipment reports its alarms: the same alarm from
  // another host resets nothing.
  node.service->Deliver(AlarmBytes(local, 0), 0x0A090909);
  EXPECT_EQ(Module(), kModuleRedundancy);
  node.service->Deliver(AlarmBytes(local + 16, 0));  // another device's alarm
  EXPECT_EQ(Module(), kModuleRedundancy);
  // The machines of the unknown start stay through every switch.
  EXPECT_NE(node.manager->RoleMachine(1), nullptr);
}

// A device of the site (or of another) as the tests describe it.
struct Device {
  uint8_t peer;
  std::vector<int> capabilities;  // static bits
  uint32_t roles = 0;             // dynamic bits as a mask
  uint32_t status = 1;
  uint16_t site = kSite;
};

DeviceId IdOf(const Device& device) { return MakeDeviceId(device.site, 1, device.peer, 0); }

// Each device names the site's address, which it sends from.
Bytes RowBytes(const Device& device) {
  std::unique_ptr<DevicePropertyTablePDU> row(NewRow(IdOf(device), 0, 0x7F000001, 50000, device.roles));
  row->m_dptPayload.m_deviceStatus.setValue(device.status);
  for (int bit : device.capabilities) row->m_dptPayload.m_staticConfig.SetBit(bit);
  return EncodeUnit(*row);
}

// Refresh periods with every device's table heard before each.
void PeriodsHearing(RecordedRepeater& node, const std::vector<Device>& devices, int periods) {
  for (int period = 0; period < periods; ++period) {
    for (const Device& device : devices) node.service->Deliver(RowBytes(device));
    node.service->Advance(kPeriod);
  }
}

ZylLauncher WithoutPov() {
  ZylLauncher launcher = RepeaterLauncher(kSite, 2, kBase);
  launcher.povCapable = false;
  return launcher;
}

TEST(ZylRepeaterElectionTest, AnotherSitesTablesTakeNoPartInTheElection) {
  struct Case {
    const char* name;
    ZylLauncher launcher;
    Device foreign;
  };
  const Case cases[] = {
      {"a lower id of another site", WithoutPov(), {0, {}, 0, 1, kSite - 1}},
      {"a pov-capable one of another site", RepeaterLauncher(kSite, 2, kBase), {0, {8}, 0, 1, kSite - 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordedRepeater node(c.launcher);
    PeriodsHearing(node, {c.foreign}, 3);
    EXPECT_EQ(node.manager->CurrentModuleType(), kModuleAgent);
    for (const auto& row : node.manager->Template(TemplateId::Opcode3)->m_dptList)
      EXPECT_EQ(SiteIdOf(CodecRowTraits::IdOf(*row)), kSite);
  }
}

TEST(ZylRepeaterElectionTest, WithoutAPovCandidateTheLowestIdOfTheSiteBecomesTheAgent) {
  // The local repeater is peer 2 and not pov-capable.
  struct Case {
    const char* name;
    std::vector<Device> devices;
    bool agent;
    bool localStatus3 = false;  // an alarm took the local device out of status 1
  };
  const Case cases[] = {
      {"alone", {}, true},
      {"a higher id", {{3, {}}}, true},
      {"a lower id", {{1, {}}}, false},
      {"a lower id not of status 1", {{1, {}, 0, 2}}, true},
      {"a lower primary intermediary", {{1, {0}}}, true},
      {"a lower alternate intermediary", {{1, {1}}}, true},
      {"a lower alternate intermediary as pov candidate", {{1, {1, 8}}}, true},
      {"none of status 1, a lower id", {{1, {}, 0, 2}}, false, true},
      {"none of status 1, a higher id", {{3, {}, 0, 2}}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordedRepeater node(WithoutPov());
    if (c.localStatus3) node.service->Deliver(AlarmBytes(node.manager->GetLocalId(), 6));
    PeriodsHearing(node, c.devices, 2);
    EXPECT_EQ(node.manager->CurrentModuleType(), kModuleUnknown);
    PeriodsHearing(node, c.devices, 1);
    EXPECT_EQ(node.manager->CurrentModuleType(), c.agent ? kModuleAgent : kModuleUnknown);
    if (c.agent) continue;
    // It decides again every third period, and again not.
    PeriodsHearing(node, c.devices, 3);
    EXPECT_EQ(node.manager->CurrentModuleType(), kModuleUnknown);
  }
}

TEST(ZylRepeaterElectionTest, TheAgentHandsThePovAndTheSiteTrunkControllerByPreference) {
  enum : int { kCapPrimary = 0, kCapTc = 6, kCapTcPreferred = 7, kCapPov = 8, kCapPovPreferred = 9 };
  constexpr uint32_t kActivePov = 1u << 4;
  struct Case {
    const char* name;
    std::vector<Device> devices;  // heard in this order
    uint8_t pov;                  // the peer given the pov, 0 for none
    uint8_t tc;                   // the peer given the site trunk controller, 0 for none
  };
  const Case cases[] = {
      {"the lower id", {{4, {kCapPov}}, {3, {kCapPov}}}, 3, 0},
      {"preferred before a lower id", {{3, {kCapPov}}, {4, {kCapPov, kCapPovPreferred}}}, 4, 0},
      {"preferred and active at once", {{3, {kCapPov, kCapPovPreferred}}, {4, {kCapPov, kCapPovPreferred}, kActivePov}}, 4, 0},
      {"an active holder kept before a lower id", {{4, {kCapPov}, kActivePov}, {3, {kCapPov}}}, 4, 0},
      {"the primary intermediary as the last resort", {{3, {kCapPov, kCapPrimary}}}, 3, 0},
      {"the primary intermediary only as the last resort", {{3, {kCapPov, kCapPrimary}}, {4, {kCapPov}}}, 4, 0},
      {"tc: the greater id", {{3, {kCapTc}}, {4, {kCapTc}}}, 0, 4},
      {"tc: preferred before a greater id", {{3, {kCapTc, kCapTcPreferred}}, {4, {kCapTc}}}, 0, 3},
      {"tc: preferred after a greater id", {{4, {kCapTc}}, {3, {kCapTc, kCapTcPreferred}}}, 0, 3},
      {"tc: the greater id among preferred", {{4, {kCapTc, kCapTcPreferred}}, {3, {kCapTc, kCapTcPreferred}}}, 0, 4},
      {"tc: one without pov before one with", {{4, {kCapTc, kCapPov}}, {3, {kCapTc}}}, 4, 3},
      {"tc and pov of equal rows: greater and lower id", {{3, {kCapTc, kCapPov}}, {4, {kCapTc, kCapPov}}}, 3, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZylLauncher launcher = WithoutPov();
    launcher.tcCapable = false;
    launcher.peerId = 2;
    RecordedRepeater node(launcher);
    node.service->Advance(3 * kPeriod);
    ASSERT_EQ(node.manager->CurrentModuleType(), kModuleAgent);
    // Four periods in its first state, then the site's roles (site trunking).
    PeriodsHearing(node, c.devices, 4);
    node.service->TakeSent();
    PeriodsHearing(node, c.devices, 1);
    std::unique_ptr<PropertyTableListPDU> roles;
    for (const Sent& s : node.SentTo(kBroadcast, kBase + 1)) {
      auto list = ZylCodec::DecodeWhole<PropertyTableListPDU>(s.bytes.data(), s.bytes.size());
      if (list && ZylCodec::ListOpcode(*list) == 9) roles = std::move(list);
    }
    ASSERT_TRUE(roles);
    uint8_t pov = 0, tc = 0;
    for (const auto& row : roles->m_dptList) {
      const uint32_t bits = RolesOf(*row);
      const auto peer = static_cast<uint8_t>(PeerIdOf(CodecRowTraits::IdOf(*row)));
      if (bits & (1u << 4)) {
        EXPECT_EQ(pov, 0) << "a second pov";
        pov = peer;
      }
      if (bits & (1u << 3)) {
        EXPECT_EQ(tc, 0) << "a second trunk controller";
        tc = peer;
      }
    }
    EXPECT_EQ(pov, c.pov);
    EXPECT_EQ(tc, c.tc);
  }
}

// Two agents of one site: the one the election would not choose steps down,
// for the other's own list only (its row with the agent bit), heard from
// where the site's address plan puts it, and keeps its own row. A list under
// a same-site id from anywhere else, or from a worse agent, hands the site
// to nobody.
TEST(ZylRepeaterElectionTest, AnAgentStepsDownForAnotherAgentOfItsSite) {
  const DeviceId preferred = MakeDeviceId(kSite, 1, 7, 0);  // pov-preferred: chosen whatever its id
  const DeviceId lower = MakeDeviceId(kSite, 1, 0, 0);
  const DeviceId worse = MakeDeviceId(kSite, 1, 8, 0);
  const DeviceId otherSite = MakeDeviceId(kSite + 1, 1, 7, 0);
  const auto agentRow = [](DeviceId id, bool povPreferred, bool agent = true) {
    DevicePropertyTablePDU* row = NewRow(id, 0, 0x7F000001, kBase, agent ? 1u << kRoleAgent : 0);
    row->m_dptPayload.m_staticConfig.SetBit(kStaticPovCapable);
    if (povPreferred) row->m_dptPayload.m_staticConfig.SetBit(kStaticPovPreferred);
    return row;
  };
  constexpr uint32_t kElsewhere = 0x0A090909;
  struct Case {
    const char* name;
    Bytes list;
    bool stepsDown;
    uint32_t from = 0x7F000001;
  };
  const Case cases[] = {
      {"a pov-preferred agent's site list", ListBytes(3, preferred, {agentRow(preferred, true)}), true},
      {"its role list", ListBytes(9, preferred, {agentRow(preferred, true)}), true},
      {"a lower id's agent list", ListBytes(3, lower, {agentRow(lower, false)}), true},
      {"the same from the repeater address the site's plan gives it",
       ListBytes(3, lower, {agentRow(lower, false)}), true, RepeaterAddress(0x7F000001, lower)},
      {"the same from another address", ListBytes(3, preferred, {agentRow(preferred, true)}), false, kElsewhere},
      {"a worse agent's list: a higher id", ListBytes(3, worse, {agentRow(worse, false)}), false},
      {"a better repeater's list without its agent bit", ListBytes(3, preferred, {agentRow(preferred, true, false)}),
       false},
      {"a list without its source's row", ListBytes(3, preferred), false},
      {"another site's site list", ListBytes(3, otherSite, {agentRow(otherSite, true)}), false},
      {"another site's role list", ListBytes(9, otherSite, {agentRow(otherSite, true)}), false},
      {"a site list of version 0", ListBytes(3, preferred, {agentRow(preferred, true)}, 0), false},
      {"an agent list", ListBytes(5, preferred, {agentRow(preferred, true)}), false},
      {"a relayed intermediary list", ListBytes(4, preferred, {agentRow(preferred, true)}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordedRepeater node(RepeaterLauncher(kSite, 1, kBase));
    node.service->Advance(3 * kPeriod);
    ASSERT_EQ(node.manager->CurrentModuleType(), kModuleAgent);
    ASSERT_TRUE(RolesOf(*node.manager->LocalRowCopy()) & (1u << kRoleAgent));
    node.service->TakeSent();
    node.service->Deliver(c.list, c.from);
    EXPECT_EQ(node.manager->CurrentModuleType(), c.stepsDown ? kModuleUnknown : kModuleAgent);
    EXPECT_EQ((RolesOf(*node.manager->LocalRowCopy()) & (1u << kRoleAgent)) != 0, !c.stepsDown);
    // Stepping down withdraws the intermediary's list from the routing service.
    bool withdrawn = false;
    for (const Sent& s : node.SentTo(0x7F000001, node.routing.GetRoutingServicePort())) {
      auto list = ZylCodec::DecodeWhole<PropertyTableListPDU>(s.bytes.data(), s.bytes.size());
      withdrawn |= list && ZylCodec::ListOpcode(*list) == 4 && list->m_dptList.count() == 0 && ZylCodec::ListSource(*list) == 0;
    }
    EXPECT_EQ(withdrawn, c.stepsDown);
    // Its own row stays in its site list either way.
    const auto& site = node.manager->Template(TemplateId::Opcode3)->m_dptList;
    EXPECT_TRUE(std::any_of(site.begin(), site.end(), [&](const auto& row) {
      return CodecRowTraits::IdOf(*row) == node.manager->GetLocalId();
    }));
  }
}

// A gateway of the agent's site stands in two lists: the agent files its
// row in the site list, and the intermediary's system list, which the agent
// adopts whole, names it too. Silent, it leaves the list it was filed in,
// by expiry or by giving its room back, and the site list keeps within what
// a peer receives; the intermediary's list is not the agent's to change.
TEST(ZylRepeaterListsTest, ASilentDeviceLeavesTheListItWasFiledIn) {
  constexpr DeviceId kGateway = MakeDeviceId(kSite, 1, 20, 0);
  // Each device of the site sends from where the site's plan puts it.
  const auto plan = [](DeviceId id) { return RepeaterAddress(0x7F000001, id); };
  const uint32_t kGatewayAt = plan(kGateway);
  const auto gatewayRow = [&](uint64_t version) {
    DevicePropertyTablePDU* row = NewRow(kGateway, 3, kGatewayAt, 50000, 0, version);
    row->m_dptPayload.m_serialNumber.setValue(std::string(1500, 'G').c_str());
    return row;
  };
  const auto holds = [](const PropertyTableListPDU& list, DeviceId id) {
    return std::any_of(list.m_dptList.begin(), list.m_dptList.end(),
                       [&](const auto& row) { return CodecRowTraits::IdOf(*row) == id; });
  };
  struct Case {
    const char* name;
    uint64_t version;  // of the gateway's row: 0 lasts four silent periods, past the silence
    bool flood;        // other devices fill the site list, so that the gateway gives its room back
  };
  for (const Case c : {Case{"expiry", 0x2070000, false}, Case{"give-back", 0, true}}) {
    SCOPED_TRACE(c.name);
    RecordedRepeater node(RepeaterLauncher(kSite, 1, kBase));
    node.service->Advance(3 * kPeriod);
    ASSERT_EQ(node.manager->CurrentModuleType(), kModuleAgent);
    node.service->Deliver(ListBytes(4, kIntermediary, {gatewayRow(0x2070000)}), 0x7F000001);
    node.service->Deliver(EncodeUnit(*std::unique_ptr<DevicePropertyTablePDU>(gatewayRow(c.version))), kGatewayAt);
    ASSERT_TRUE(node.manager->SiteList().Files(kGateway));
    ASSERT_TRUE(holds(node.manager->SystemList().Unit(), kGateway));
    const std::size_t withGateway = node.manager->SiteList().FiledOctets();
    if (c.flood) {
      // Past the silence, devices of the site from 90 addresses, each near
      // a full share of the list: the gateway gives its room to one of them.
      node.service->Advance(kSilentAfter.count() + 100);
      for (uint32_t n = 0; n < 90; ++n) {
        const DeviceId device = MakeDeviceId(kSite, 2 + n / 32, n % 32, 0);
        DevicePropertyTablePDU* row = NewRow(device, 0, plan(device), 50000);
        row->m_dptPayload.m_serialNumber.setValue(std::string(300, 'D').c_str());
        node.service->Deliver(EncodeUnit(*std::unique_ptr<DevicePropertyTablePDU>(row)), plan(device));
      }
    } else {
      node.service->Advance(3 * kPeriod);
    }
    EXPECT_FALSE(node.manager->SiteList().Files(kGateway));
    EXPECT_FALSE(holds(node.manager->Template(TemplateId::Opcode3)[0], kGateway));
    EXPECT_FALSE(holds(*node.manager->Template(TemplateId::Opcode9), kGateway));
    EXPECT_TRUE(holds(node.manager->SystemList().Unit(), kGateway));
    if (!c.flood) { EXPECT_LT(node.manager->SiteList().FiledOctets(), withGateway - 1500); }
    // What the list counts is what it sends, within what a peer receives.
    EXPECT_LE(EncodeUnit(*node.manager->Template(TemplateId::Opcode9)).size(), ZylCodec::kLargestDatagram);
    EXPECT_LE(EncodeUnit(node.manager->Template(TemplateId::Opcode3)[0]).size(), ZylCodec::kLargestDatagram);
  }
}

TEST(ZylRepeaterStartTest, AStandbyRepeaterStartsInRedundancyWithoutMachines) {
  ZylLauncher standby = RepeaterLauncher(kSite, 2, kBase);
  standby.redundancyGroup = 1;
  standby.alternateIntermediary = true;  // its status is then 0
  RecordedRepeater node(standby);
  ASSERT_TRUE(node.started);
  EXPECT_EQ(node.manager->CurrentModuleType(), kModuleRedundancy);
  EXPECT_EQ(node.manager->RoleMachine(1), nullptr);
  EXPECT_EQ(node.manager->SiteMachine(), nullptr);
  node.service->Advance(20000);
  EXPECT_EQ(node.manager->CurrentModuleType(), kModuleRedundancy);
}

}  // namespace
}  // namespace zyl_test
