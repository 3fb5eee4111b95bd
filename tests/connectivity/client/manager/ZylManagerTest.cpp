// The connectivity manager on a recording socket service with a manual
// clock: what it sends, when, and what received datagrams change.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "connectivity/client/manager/ZylManager.h"
#include "tests/connectivity/client/manager/ManagerTestSupport.h"
#include "tests/connectivity/client/socket/HandDatagram.h"
#include "tests/connectivity/client/socket/SocketLines.h"

namespace zyl_test {
namespace {

TEST(ZylManagerTest, TheBridgeRowLeavesAtTheFirstRefreshAndEqualsTheReference) {
  Node node(Bridge());
  ASSERT_EQ(node.manager->Start(), 1);
  EXPECT_EQ(node.service->openedPort, 49102);
  EXPECT_EQ(node.manager->Start(), 0);
  node.service->Advance(4999);
  EXPECT_TRUE(node.service->TakeSent().empty());
  node.service->Advance(1);
  std::vector<Sent> sent = node.service->TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].ip, 0x0A000001u);
  EXPECT_EQ(sent[0].port, 50001);
  const Bytes reference = ReadDer("bridge_row");
  if (reference.empty()) GTEST_SKIP() << "no openssl reference";
  EXPECT_EQ(sent[0].bytes, reference);
  node.service->Advance(5000);
  EXPECT_EQ(node.service->TakeSent().size(), 1u);
}

TEST(ZylManagerTest, LocalRowsEqualTheirReferences) {
  struct Case {
    const char* reference;
    ZylLauncher launcher;
  };
  ZylLauncher gateway;
  gateway.deviceType = 3;
  gateway.ip = 0x0A000003;
  gateway.basePort = 50010;
  gateway.serverId = 2;
  gateway.peerId = 3;
  gateway.serialNumber = "GW-7";
  gateway.vahtGatewayVersion = "gw1";
  gateway.vahtRadioId = 77;
  gateway.vahtTalkpaths = 2;
  gateway.vahtCsbkLocReportRequestedSlot2 = true;
  ZylLauncher repeater = gateway;
  repeater.deviceType = 0;
  repeater.serialNumber.reset();
  repeater.dataRevert = repeater.tcCapable = repeater.tcPreferred = repeater.povCapable = repeater.povPreferred =
      repeater.guxCapable = true;
  ZylLauncher base70000;
  ASSERT_TRUE(base70000.SetUint("base_port", 70000));
  const Case cases[] = {{"gateway_row", gateway}, {"repeater_row", repeater}, {"defaults_row", ZylLauncher{}},
                        {"base70000_row", base70000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    const Bytes reference = ReadDer(c.reference);
    if (reference.empty()) GTEST_SKIP() << "no openssl reference";
    Node node(c.launcher);
    EXPECT_EQ(node.manager->EncodeLocalRow(), reference);
  }
}

TEST(ZylManagerTest, AnExpiryTakenBesideStopIsIgnored) {
  Node node(Bridge());
  ASSERT_EQ(node.manager->Start(), 1);
  ASSERT_EQ(node.service->timers.size(), 1u);
  QASTimer* taken = node.service->timers[0];
  taken->addRef();  // the expiry on its way through the port
  node.manager->Stop();
  node.service->m_owner->OnTimer(taken);
  taken->release();
  EXPECT_TRUE(node.service->TakeSent().empty());
  EXPECT_TRUE(node.service->timers.empty());  // the refresh is not armed again
}

TEST(ZylManagerTest, StartFailuresReturnZeroAndReleaseTheService) {
  struct Case {
    const char* name;
    bool init, open, start, timer;
    const char* error;
  };
  for (const Case& c : {Case{"init", true, false, false, false, "its ZYL port 49102 cannot be bound"},
                        Case{"openUDP", false, true, false, false, "its ZYL port 49102 cannot be bound"},
                        Case{"startService", false, false, true, false, "its ZYL service thread cannot be started"},
                        Case{"createTimer", false, false, false, true, "its refresh timer cannot be created"}}) {
    SCOPED_TRACE(c.name);
    ZylLauncher launcher = Bridge();
    RoutingServiceImpl routing(kPickedBase, 0, 1, 10, 0, 0, 0, false);
    RecordingService* made = nullptr;
    ZylManagerOptions options;
    options.serviceFactory = [&](QASInterface* owner) {
      made = new RecordingService(owner);
      made->failInit = c.init;
      made->failOpen = c.open;
      made->failStart = c.start;
      made->failTimer = c.timer;
      return made;
    };
    SocketLines lines;
    int started = -1;
    {
      ZylManagerImpl manager(launcher, routing, options);
      started = manager.Start();
      EXPECT_NE(made, nullptr);
      if (made != nullptr) {
        EXPECT_TRUE(made->destroyed);
        EXPECT_TRUE(made->timers.empty());
      }
    }
    delete made;
    const std::string out = lines.TakeOfThisThread();
    EXPECT_EQ(started, 0);
    EXPECT_NE(out.find(std::string("Error: the context is not started: ") + c.error), std::string::npos) << out;
  }
}

TEST(ZylManagerTest, KindsWithoutTheirModulesDoNotStart) {
  struct Case {
    uint32_t type, model;
    bool primary, alternate;
  };
  // Intermediaries (type 7, model 2 with a flag) start: ZylIntermediaryTest.
  for (const Case& c : {Case{7, 2, false, false}}) {
    ZylLauncher launcher = Bridge();
    launcher.deviceType = c.type;
    launcher.deviceModel = c.model;
    launcher.primaryIntermediary = c.primary;
    launcher.alternateIntermediary = c.alternate;
    Node node(launcher);
    EXPECT_EQ(node.manager->Start(), 0);
    EXPECT_TRUE(node.service->destroyed);
  }
}

TEST(ZylManagerTest, StopEndsTheRefresh) {
  Node node(Bridge());
  node.manager->Stop();  // before Start: nothing
  ASSERT_EQ(node.manager->Start(), 1);
  node.manager->Stop();
  node.service->Advance(20000);
  EXPECT_TRUE(node.service->TakeSent().empty());
  EXPECT_EQ(node.manager->Start(), 0);
}


struct Recorder {
  std::vector<std::pair<uint32_t, uint32_t>> events;
  static void Record(void* user, const void* record) {
    const auto* pair = static_cast<const uint32_t*>(record);
    static_cast<Recorder*>(user)->events.emplace_back(pair[0], pair[1]);
  }
};

TEST(ZylManagerTest, UpdatesReachTheNextRow) {
  Node node(Bridge());
  ASSERT_EQ(node.manager->Start(), 1);
  const DeviceId local = node.manager->GetLocalId();
  // Role notification for the local id: gux of timeslot 1, site option.
  Orx::Codec::RoleNotificationPDU note;
  Describe(note.m_descriptor, 7, kPrimary);
  note.m_notifyPayload.m_quintuplet.setValue(local);
  note.m_notifyPayload.m_action.setValue(2);
  note.m_notifyPayload.m_roleType.setValue(2);
  note.m_notifyPayload.m_options.Allocate(1);
  note.m_notifyPayload.m_options.SetBit(0);
  node.service->Deliver(EncodeUnit(note));
  // The same for another device changes nothing.
  note.m_notifyPayload.m_quintuplet.setValue(local + 16);
  note.m_notifyPayload.m_roleType.setValue(3);
  node.service->Deliver(EncodeUnit(note));
  node.manager->ConfirmRole(2, 0);  // pov, option 0: bits 4 and 10, clears 9
  node.manager->ConfirmRole(3, 1);  // trunk controller cleared (bit 2)
  node.manager->SetLocalAttribute(ZylManagerImpl::Attribute::KyxConnectionStatus, true);
  node.manager->SetLocalAttribute(ZylManagerImpl::Attribute::QzConnectionStatus, true);
  node.manager->SetLocalAttribute(ZylManagerImpl::Attribute::DataGwTunnelStatus, false);  // no record: nothing
  node.service->Advance(5000);
  auto sent = SentTo(node.service->TakeSent(), 0x0A000001, 50001);
  ASSERT_EQ(sent.size(), 1u);
  auto row = DecodeRow(sent[0].bytes);
  ASSERT_TRUE(row);
  const auto& d = row->m_dptPayload.m_dynamicConfig;
  std::vector<int> set;
  for (int bit = 0; bit < 13; ++bit)
    if (d.GetBit(bit)) set.push_back(bit);
  EXPECT_EQ(set, (std::vector<int>{4, 6, 10}));
  ASSERT_EQ(row->m_dptPayload.m_orxAttributes.count(), 1u);
  EXPECT_EQ(row->m_dptPayload.m_orxAttributes.at(0)->m_kyxConnectionStatus.getValue(), 1u);
  EXPECT_EQ(row->m_dptPayload.m_orxAttributes.at(0)->m_qzConnectionStatus.getValue(), 1u);
  EXPECT_EQ(row->m_dptPayload.m_orxAttributes.at(0)->m_jovConnectionStatus.getValue(), 0u);
  EXPECT_EQ(row->m_dptPayload.m_vahtAttributes.count(), 0u);

  // Device activation confirmed: status 0 in the row, sent to the intermediary at once.
  node.manager->ConfirmRole(3, 7);
  sent = SentTo(node.service->TakeSent(), 0x0A000001, 50001);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(DecodeRow(sent[0].bytes)->m_dptPayload.m_deviceStatus.getValue(), 0u);
}

// Every kind of datagram at the manager's port, from the address that may
// speak for what it claims and from another: only the first acts.
TEST(ZylManagerTest, DispatchActsOnlyOnWhatItShould) {
  ZylLauncher wov = Bridge();
  wov.deviceType = 1;
  Node node(wov);
  ASSERT_EQ(node.manager->Start(), 1);
  Recorder recorder;
  ASSERT_TRUE(node.manager->RegisterCallback(ZYL_EVENT_ROLE_ASSIGNMENT, &Recorder::Record, &recorder));
  ASSERT_TRUE(node.manager->RegisterCallback(ZYL_EVENT_VUZ_CONNECTION_RESPONSE, &Recorder::Record, &recorder));
  const DeviceId local = node.manager->GetLocalId();
  const uint16_t routingPort = node.routing.GetRoutingServicePort();
  constexpr uint32_t kIntermediary = 0x0A000001, kAttacker = 0x0A090909, kGatewayAt = 0x0A000030;
  constexpr DeviceId kGateway = MakeDeviceId(0, 3, 2, 0);
  // Device 0x1234's Vuz service, as the routing service routes it (site 0's table).
  constexpr DeviceId kVuzDevice = 0x1234;
  constexpr uint32_t kVuzSite = 0x0A000040;
  HandDatagram(node.routing, ListBytes(3, kVuzDevice, {MakeRow(kVuzDevice, 0, kVuzSite, 50000)}), 0x7F000001,
               ZylPort(kPickedBase));

  const auto assignment = [&](DeviceId source) {
    Orx::Codec::RoleAssignmentPDU pdu;
    Describe(pdu.m_descriptor, 6, source);
    pdu.m_rolePayload.m_action.setValue(0);
    pdu.m_rolePayload.m_roleType.setValue(2);
    return EncodeUnit(pdu);
  };
  Orx::Codec::AlarmStatusPDU alarm;
  Describe(alarm.m_descriptor, 106, local);
  alarm.m_payload.m_repeaterState.setValue(1);
  Orx::Codec::AlarmStatusPDU foreignAlarm = alarm;
  foreignAlarm.m_descriptor.m_srcUniqueID.setValue(kPrimary);
  Orx::Codec::RoleNotificationPDU note;
  Describe(note.m_descriptor, 7, local);
  note.m_notifyPayload.m_quintuplet.setValue(local);
  note.m_notifyPayload.m_action.setValue(2);
  note.m_notifyPayload.m_roleType.setValue(0);
  Orx::Codec::VUZConnectionResponsePDU response;
  Describe(response.m_descriptor, 503, kVuzDevice);
  response.m_payload.m_responseCode.setValue(3);
  Orx::Codec::ConnectedClientsListPDU clients;
  Describe(clients.m_descriptor, 8, kGateway);
  const Bytes systemList = ListBytes(4, kPrimary, {MakeRow(kGateway, 3, kGatewayAt, 50000)}, 0);

  struct Case {
    const char* name;
    Bytes datagram;
    uint32_t from;
    std::vector<std::pair<uint32_t, uint32_t>> events;
    bool forwarded;   // the datagram itself reaches the routing service
    bool adopted;     // becomes the full opcode-4 template
    bool rowChanged;  // the local row
  };
  const Case cases[] = {
      {"own source list", ListBytes(4, local, {MakeRow(5u << 4, 1, 1, 2)}), 0x7F000001, {}, false, false, false},
      {"a version 0 list from another address", systemList, kAttacker, {}, false, false, false},
      {"version 0 list from the primary", systemList, kIntermediary, {}, true, true, false},
      {"an assignment from another address", assignment(kPrimary), kAttacker, {}, false, false, false},
      {"accepted assignment source", assignment(kPrimary), kIntermediary, {{2, 0}}, false, false, false},
      {"server 0 assignment source", assignment(5u << 4), kIntermediary, {}, false, false, false},
      {"redundant assignment source", assignment(RedundantOn(2)), kIntermediary, {}, false, false, false},
      {"a role notification from another host", EncodeUnit(note), kIntermediary, {}, false, false, false},
      {"a role notification from the node's own functions", EncodeUnit(note), 0x7F000001, {}, false, false, true},
      {"a local alarm from another host", EncodeUnit(alarm), kAttacker, {}, false, false, false},
      {"local alarm", EncodeUnit(alarm), 0x7F000001, {}, false, false, false},
      {"foreign alarm", EncodeUnit(foreignAlarm), 0x7F000001, {}, false, false, false},
      {"a vuz response from elsewhere than its device's service", EncodeUnit(response), kVuzSite, {}, false, false,
       false},
      {"vuz response", EncodeUnit(response), RepeaterAddress(kVuzSite, kVuzDevice), {{kVuzDevice, 3}}, false, false,
       false},
      {"opcode 8 from elsewhere than its gateway", EncodeUnit(clients), kIntermediary, {}, false, false, false},
      {"opcode 8", EncodeUnit(clients), kGatewayAt, {}, true, false, false},
      {"unknown opcode", ListBytes(77, kPrimary), kIntermediary, {}, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes rowBefore = node.manager->EncodeLocalRow();
    const Bytes templateBefore = EncodeUnit(*node.manager->Template(TemplateId::Opcode4Full));
    recorder.events.clear();
    node.service->Deliver(c.datagram, c.from);
    EXPECT_EQ(recorder.events, c.events);
    EXPECT_EQ(node.manager->EncodeLocalRow() != rowBefore, c.rowChanged);
    EXPECT_EQ(EncodeUnit(*node.manager->Template(TemplateId::Opcode4Full)) != templateBefore, c.adopted);
    const auto sent = node.service->TakeSent();
    const bool forwarded = std::any_of(sent.begin(), sent.end(), [&](const Sent& s) {
      return s.ip == 0x7F000001 && s.port == routingPort && s.bytes == c.datagram;
    });
    EXPECT_EQ(forwarded, c.forwarded);
    EXPECT_EQ(node.manager->CurrentModuleType(), kModuleApplication);
  }
}

// BER with the shortest forms a peer may write: rows of nothing but their
// descriptor's opcode and sender, which the node writes out in full again.
Bytes Tlv(uint8_t tag, const Bytes& content) {
  Bytes out{tag};
  if (content.size() < 128) {
    out.push_back(static_cast<uint8_t>(content.size()));
  } else {
    out.insert(out.end(), {0x82, static_cast<uint8_t>(content.size() >> 8), static_cast<uint8_t>(content.size())});
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}
Bytes ShortList(uint32_t opcode, DeviceId source, std::size_t rows) {
  const auto descriptor = [](uint32_t op, DeviceId id) {
    return Tlv(0xA0, {0x81, 0x01, static_cast<uint8_t>(op), 0x82, 0x04, static_cast<uint8_t>(id >> 24),
                      static_cast<uint8_t>(id >> 16), static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)});
  };
  Bytes body;
  for (std::size_t n = 0; n < rows; ++n) {
    Bytes row = descriptor(2, MakeDeviceId(0, 2 + n / 32, n % 32, 0));
    row.insert(row.end(), {0xA1, 0x00});
    const Bytes whole = Tlv(0x30, row);
    body.insert(body.end(), whole.begin(), whole.end());
  }
  Bytes list = descriptor(opcode, source);
  const Bytes rowsPart = Tlv(0xA1, body);
  list.insert(list.end(), rowsPart.begin(), rowsPart.end());
  return Tlv(0x30, list);
}

// Every list the node takes must fit a peer's receive buffer when it is
// written out again for forwarding: one that arrives within the buffer but
// would not fit it written out is refused with a Warning, not lost on the way.
TEST(ZylManagerTest, AListThatWouldNotFitAPeersBufferWrittenOutIsRefused) {
  Node node(Bridge());
  ASSERT_EQ(node.manager->Start(), 1);
  const uint16_t routingPort = node.routing.GetRoutingServicePort();
  struct Case {
    std::size_t rows;
    bool forwarded;
  };
  for (const Case c : {Case{100, true}, Case{600, false}, Case{200, true}}) {
    SCOPED_TRACE(c.rows);
    const Bytes datagram = ShortList(4, kPrimary, c.rows);
    ASSERT_LE(datagram.size(), QasRxBuffer::kCapacity);
    SocketLines lines;
    node.service->Deliver(datagram, kIntermediaryIp);
    const std::string out = lines.TakeOfThisThread();
    const auto forwarded = SentTo(node.service->TakeSent(), 0x7F000001, routingPort);
    ASSERT_EQ(forwarded.size(), c.forwarded ? 1u : 0u);
    if (c.forwarded) {
      EXPECT_LE(forwarded[0].bytes.size(), QasRxBuffer::kCapacity);
      EXPECT_EQ(DecodeList(forwarded[0].bytes)->m_dptList.count(), c.rows);
    }
    EXPECT_EQ(out.find("cannot be forwarded") != std::string::npos, !c.forwarded) << out;
  }
}

// What no peer could receive is not sent: refused, with one Warning a minute
// per destination rather than a failure at every try.
TEST(ZylManagerTest, ADatagramLongerThanAPeerReceivesIsNotSent) {
  Node node(Bridge());
  ASSERT_EQ(node.manager->Start(), 1);
  node.service->TakeSent();
  SocketLines lines;
  for (int n = 0; n < 5; ++n) EXPECT_FALSE(node.manager->SendTo(0x0A000002, 5001, Bytes(QasRxBuffer::kCapacity + 1, 7)));
  EXPECT_TRUE(node.manager->SendTo(0x0A000002, 5001, Bytes(QasRxBuffer::kCapacity, 7)));
  const std::string out = lines.TakeOfThisThread();
  const auto sent = node.service->TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes.size(), QasRxBuffer::kCapacity);
  std::size_t warnings = 0;
  for (std::size_t at = out.find("is not sent"); at != std::string::npos; at = out.find("is not sent", at + 1)) ++warnings;
  EXPECT_EQ(warnings, 1u) << out;
}

TEST(ZylManagerTest, NoPrefixOfAValidDatagramChangesAnything) {
  Node node(Bridge());
  ASSERT_EQ(node.manager->Start(), 1);
  Recorder recorder;
  node.manager->RegisterCallback(ZYL_EVENT_ROLE_ASSIGNMENT, &Recorder::Record, &recorder);
  Orx::Codec::RoleAssignmentPDU pdu;
  Describe(pdu.m_descriptor, 6, kPrimary);
  pdu.m_rolePayload.m_roleType.setValue(2);
  const Bytes whole[] = {EncodeUnit(pdu), ListBytes(4, kPrimary, {MakeRow(5u << 4, 1, 0x0A000009, 50000)})};
  for (const Bytes& bytes : whole) {
    const Bytes rowBefore = node.manager->EncodeLocalRow();
    const Bytes templateBefore = EncodeUnit(*node.manager->Template(TemplateId::Opcode4Full));
    for (std::size_t n = 0; n < bytes.size(); ++n) node.service->Deliver(Bytes(bytes.begin(), bytes.begin() + n));
    EXPECT_TRUE(recorder.events.empty());
    EXPECT_TRUE(node.service->TakeSent().empty());
    EXPECT_EQ(node.manager->EncodeLocalRow(), rowBefore);
    EXPECT_EQ(EncodeUnit(*node.manager->Template(TemplateId::Opcode4Full)), templateBefore);
  }
}

ZylLauncher WithRedundantIntermediaries(ZylLauncher launcher) {
  // Server 3 has no address: it costs no tick.
  launcher.redundantIntermediaries = {{4, 0x0A000004, 50000}, {2, 0x0A000002, 50000}, {3, 0, 50000}};
  return launcher;
}

TEST(ZylManagerTest, RedundantIntermediariesOnePerSecondFromTheSecondPeriod) {
  Node node(WithRedundantIntermediaries(Bridge()));
  ASSERT_EQ(node.manager->Start(), 1);
  node.service->Advance(5000);
  auto sent = node.service->TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].ip, 0x0A000001u);
  node.service->Advance(5000);  // second period: the intermediary and server 2
  sent = node.service->TakeSent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].ip, 0x0A000002u);
  EXPECT_EQ(sent[1].port, 50001);
  EXPECT_EQ(sent[1].bytes, sent[0].bytes);
  node.service->Advance(999);
  EXPECT_TRUE(node.service->TakeSent().empty());
  node.service->Advance(1);  // server 3 skipped, server 4 at once
  sent = node.service->TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].ip, 0x0A000004u);
  node.service->Advance(3999);
  EXPECT_TRUE(node.service->TakeSent().empty());
  EXPECT_EQ(node.manager->SendQueueSize(), 0u);
}

TEST(ZylManagerTest, EveryRedundantIntermediaryGetsTheRowWithinTwoPeriods) {
  // Twelve: more than one a second fits into a period.
  ZylLauncher launcher = Bridge();
  for (uint8_t server = 2; server <= 13; ++server) launcher.redundantIntermediaries.push_back({server, 0x0A000000u + server, 50000});
  Node node(launcher);
  ASSERT_EQ(node.manager->Start(), 1);
  node.service->Advance(9999);  // the queue starts at the second period
  node.service->TakeSent();
  std::map<uint32_t, int> copies;
  std::size_t mostInASecond = 0;
  for (int second = 0; second < 10; ++second) {
    node.service->Advance(1000);
    std::size_t inThisSecond = 0;
    for (const Sent& s : node.service->TakeSent()) {
      if (s.ip == 0x0A000001) continue;  // the intermediary, every period
      EXPECT_EQ(s.port, 50001);
      ++copies[s.ip];
      ++inThisSecond;
    }
    mostInASecond = std::max(mostInASecond, inThisSecond);
  }
  EXPECT_EQ(copies.size(), 12u);
  for (const auto& [ip, count] : copies) EXPECT_GE(count, 1) << std::hex << ip;
  // Still spread over the period: no more at once than the period needs.
  EXPECT_LE(mostInASecond, 3u);
}

TEST(ZylManagerTest, ThePrimaryDropsQueuedSendsOnce) {
  Node node(WithRedundantIntermediaries(Bridge()));
  ASSERT_EQ(node.manager->Start(), 1);
  node.service->Advance(10000);
  node.service->TakeSent();
  EXPECT_EQ(node.manager->SendQueueSize(), 2u);
  node.service->Deliver(ListBytes(4, kPrimary), kIntermediaryIp);
  EXPECT_EQ(node.manager->SendQueueSize(), 0u);
  node.service->Advance(1000);
  EXPECT_TRUE(SentTo(node.service->TakeSent(), 0x0A000004, 50001).empty());
}

TEST(ZylManagerTest, TheLowerRedundantServerWinsAndThePrimaryOverrides) {
  Node node(Bridge());
  ASSERT_EQ(node.manager->Start(), 1);
  const auto source = [&] { return ZylCodec::ListSource(*node.manager->Template(TemplateId::Opcode4Full)); };
  struct Step {
    DeviceId from;
    DeviceId template_source;
  };
  const Step steps[] = {
      {RedundantOn(3), RedundantOn(3)}, {RedundantOn(2), RedundantOn(2)}, {RedundantOn(3), RedundantOn(2)},
      {(1u << 15) | (2u << 9), RedundantOn(2)},  // a site id: never accepted
      {kPrimary, kPrimary},                      {RedundantOn(1), kPrimary},
  };
  for (const Step& step : steps) {
    node.service->Deliver(ListBytes(4, step.from), kIntermediaryIp);
    EXPECT_EQ(source(), step.template_source) << step.from;
  }
}

TEST(ZylManagerTest, AnEmptyListGoesToTheRoutingServiceOnceAtTheFifthSilentPeriod) {
  Node node(Bridge());
  ASSERT_EQ(node.manager->Start(), 1);
  const uint16_t routingPort = node.routing.GetRoutingServicePort();
  node.service->Deliver(ListBytes(4, kPrimary, {MakeRow(5u << 4, 1, 0x0A000009, 50000)}), kIntermediaryIp);
  node.service->TakeSent();
  for (int period = 1; period <= 8; ++period) {
    node.service->Advance(5000);
    const auto toRouting = SentTo(node.service->TakeSent(), 0x7F000001, routingPort);
    SCOPED_TRACE(period);
    if (period == 5) {
      ASSERT_EQ(toRouting.size(), 1u);
      auto list = DecodeList(toRouting[0].bytes);
      ASSERT_TRUE(list);
      EXPECT_EQ(list->m_dptList.count(), 0u);
      EXPECT_EQ(ZylCodec::ListOpcode(*list), 4u);
    } else {
      EXPECT_TRUE(toRouting.empty());
    }
  }
}

TEST(ZylManagerTest, AGatewayPushesOnlyItsLatestClientList) {
  ZylLauncher gateway = Bridge();
  gateway.deviceType = 3;
  Node node(gateway);
  ASSERT_EQ(node.manager->Start(), 1);
  node.service->Deliver(ListBytes(4, kPrimary, {MakeRow(5u << 4, 1, 0x0A000009, 50000), MakeRow(6u << 4, 2, 0x0A00000A, 50000)}), kIntermediaryIp);
  node.manager->UpdateVahtClientList(reinterpret_cast<const uint8_t*>("first"), 5);
  node.manager->UpdateVahtClientList(reinterpret_cast<const uint8_t*>("second"), 6);
  node.manager->UpdateVahtClientList(nullptr, 6);
  node.manager->UpdateVahtClientList(reinterpret_cast<const uint8_t*>("x"), 0);
  node.manager->UpdateVahtClientList(reinterpret_cast<const uint8_t*>("x"), 65508);
  node.service->TakeSent();
  node.service->Advance(5000);
  const auto pushed = SentTo(node.service->TakeSent(), 0x0A000009, 50001);
  ASSERT_EQ(pushed.size(), 1u);
  EXPECT_EQ(std::string(pushed[0].bytes.begin(), pushed[0].bytes.end()), "second");
}

TEST(ZylManagerTest, AGatewayDeactivatesItselfAtTheFifthSilentPeriodUnlessOfType9) {
  for (const uint32_t type : {2u, 3u, 4u, 8u, 9u}) {
    SCOPED_TRACE(type);
    ZylLauncher gateway = Bridge();
    gateway.deviceType = type;
    Node node(gateway);
    ASSERT_EQ(node.manager->Start(), 1);
    const DeviceId local = node.manager->GetLocalId();
    // From the intermediary: only its list says what the gateway's own row holds.
    node.service->Deliver(ListBytes(4, kPrimary, {MakeRow(local, type, 0x0A000003, 49101)}), 0x0A000001);
    node.service->TakeSent();
    for (int period = 1; period <= 7; ++period) {
      node.service->Advance(5000);
      std::vector<uint64_t> actions;
      for (const Sent& s : SentTo(node.service->TakeSent(), 0x7F000001, 49102)) {
        auto pdu = ZylCodec::DecodeWhole<Orx::Codec::RoleAssignmentPDU>(s.bytes.data(), s.bytes.size());
        ASSERT_TRUE(pdu);
        EXPECT_EQ(pdu->m_rolePayload.m_roleType.getValue(), 7u);
        EXPECT_FALSE(pdu->m_rolePayload.m_options.GetBit(0));
        actions.push_back(pdu->m_rolePayload.m_action.getValue());
      }
      SCOPED_TRACE(period);
      EXPECT_EQ(actions, (period == 5 && type != 9 ? std::vector<uint64_t>{1} : std::vector<uint64_t>{}));
    }
  }
}

TEST(ZylManagerTest, ADeviceActivationConfirmationGoesToEveryIntermediaryAtOnce) {
  Node node(WithRedundantIntermediaries(Bridge()));
  ASSERT_EQ(node.manager->Start(), 1);
  struct Step {
    uint32_t type, role;
    bool sent;
    uint32_t status;
  };
  const Step steps[] = {{3, 7, true, 0}, {2, 7, true, 1}, {4, 7, false, 1}, {2, 6, false, 1}, {3, 5, false, 1}};
  for (const Step& step : steps) {
    SCOPED_TRACE(std::to_string(step.type) + " " + std::to_string(step.role));
    node.manager->ConfirmRole(step.type, step.role);
    const std::vector<Sent> sent = node.service->TakeSent();
    if (!step.sent) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    // The intermediary, then servers 2 and 4; server 3 has no address.
    ASSERT_EQ(sent.size(), 3u);
    const std::pair<uint32_t, uint16_t> want[] = {{0x0A000001, 50001}, {0x0A000002, 50001}, {0x0A000004, 50001}};
    for (std::size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(std::make_pair(sent[i].ip, sent[i].port), want[i]);
      EXPECT_EQ(sent[i].bytes, sent[0].bytes);
    }
    EXPECT_EQ(CodecRowTraits::DeviceStatus(*DecodeRow(sent[0].bytes)), step.status);
  }
}

using Records = std::vector<std::tuple<uint8_t, uint32_t, uint16_t>>;

// The list takes the rows.
Bytes RedundancyListBytes(const Records& records, DeviceId source = kPrimary, uint64_t version = 0x2070000,
                          std::vector<DevicePropertyTablePDU*> rows = {}) {
  PropertyTableListPDU list;
  Describe(list.m_descriptor, 4, source, version);
  for (auto* row : rows) list.m_dptList.addMember(row);
  for (const auto& [server, ip, port] : records) {
    auto* info = new Orx::Codec::RedundantIntermediaryInfo;
    info->m_serverID.setValue(server);
    info->m_wanIPAddress.setValue(ip);
    info->m_wanUDPPort.setValue(port);
    list.m_redundancyList.addMember(info);
  }
  return EncodeUnit(list);
}

Records TableRecords(ZylManagerImpl& manager) {
  Records out;
  for (const auto& [server, entry] : manager.Redundancy().Snapshot()) out.emplace_back(server, entry.ip, entry.basePort);
  return out;
}

Records TemplateRecords(const PropertyTableListPDU& list) {
  Records out;
  for (const auto& r : list.m_redundancyList)
    out.emplace_back(static_cast<uint8_t>(r->m_serverID.getValue()), static_cast<uint32_t>(r->m_wanIPAddress.getValue()),
                     static_cast<uint16_t>(r->m_wanUDPPort.getValue()));
  return out;
}

TEST(ZylManagerTest, ARedundancyListReplacesTheTableOnlyWhenItsRecordsDiffer) {
  ZylLauncher first = Bridge();
  first.redundantIntermediaries = {{5, 0x0A000005, 50000}, {6, 0x0A000006, 50000}};
  Node node(first);
  ASSERT_EQ(node.manager->Start(), 1);
  const Records launched = {{5, 0x0A000005, 50000}, {6, 0x0A000006, 50000}};
  struct Step {
    const char* name;
    Records list;
    Records table;      // afterwards
    Records forwarded;  // the forwarded template's records afterwards
  };
  const Step steps[] = {
      {"the same records in another order", {{6, 0x0A000006, 50000}, {5, 0x0A000005, 50000}}, launched, launched},
      {"an address changed", {{5, 0x0A000005, 50000}, {6, 0x0A000016, 50000}},
       {{5, 0x0A000005, 50000}, {6, 0x0A000016, 50000}}, {{5, 0x0A000005, 50000}, {6, 0x0A000016, 50000}}},
      {"a port changed", {{5, 0x0A000005, 50000}, {6, 0x0A000016, 50010}},
       {{5, 0x0A000005, 50000}, {6, 0x0A000016, 50010}}, {{5, 0x0A000005, 50000}, {6, 0x0A000016, 50010}}},
      {"a record fewer", {{6, 0x0A000016, 50010}}, {{6, 0x0A000016, 50010}}, {{6, 0x0A000016, 50010}}},
      {"no records", {}, {{6, 0x0A000016, 50010}}, {{6, 0x0A000016, 50010}}},
      {"two of one server: the first stays", {{7, 0x0A000007, 50000}, {7, 0x0A000017, 50000}},
       {{7, 0x0A000007, 50000}}, {{7, 0x0A000007, 50000}}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    node.service->Deliver(RedundancyListBytes(step.list), kIntermediaryIp);
    EXPECT_EQ(TableRecords(*node.manager), step.table);
    EXPECT_EQ(TemplateRecords(*node.manager->Template(TemplateId::Opcode4Forwarded)), step.forwarded);
  }
  // An alternate intermediary keeps the table it was launched with.
  ZylLauncher alternate = Bridge();
  alternate.deviceType = 7;
  alternate.deviceModel = 2;
  alternate.alternateIntermediary = true;
  alternate.redundantIntermediaries = {{3, 0x0A000003, 50000}};
  Node standby(alternate);
  ASSERT_EQ(standby.manager->Start(), 1);
  standby.service->Deliver(RedundancyListBytes({{9, 0x0A000009, 50000}}), kIntermediaryIp);
  EXPECT_EQ(TableRecords(*standby.manager), (Records{{3, 0x0A000003, 50000}}));
}

// The redundant intermediaries of a system list are taken only when the
// module accepts the list's source.
TEST(ZylManagerTest, OnlyAnAcceptedListChangesTheRedundantIntermediaries) {
  ZylLauncher launcher = Bridge();
  launcher.redundantIntermediaries = {{2, 0x0A000002, 50000}};
  Node node(launcher);
  ASSERT_EQ(node.manager->Start(), 1);
  const auto list = [](DeviceId source, const Records& records, uint64_t version) {
    std::vector<DevicePropertyTablePDU*> rows;
    if (version == 0) {  // an alternate intermediary's row names the one entry
      rows.push_back(MakeRow(RedundantOn(5), 7, 0x0A000055, 51000));
      rows.back()->m_dptPayload.m_staticConfig.Allocate(11);
      rows.back()->m_dptPayload.m_staticConfig.SetBit(1);
    }
    return RedundancyListBytes(records, source, version, rows);
  };
  const DeviceId site = (5u << 15) | (1u << 9);
  const Records launched = {{2, 0x0A000002, 50000}}, named = {{9, 0x0A000009, 50000}};
  struct Step {
    const char* name;
    DeviceId source;
    uint64_t version;
    Records table;  // afterwards
  };
  const Step steps[] = {
      {"a site's source", site, 0x2070000, launched},
      {"a site's source, version 0", site, 0, launched},
      {"the primary", kPrimary, 0x2070000, named},
      {"a redundant one once the primary was heard", RedundantOn(3), 0, named},
      {"the primary, version 0", kPrimary, 0, {{0, 0x0A000055, 51000}}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    node.service->Deliver(list(step.source, named, step.version), kIntermediaryIp);
    EXPECT_EQ(TableRecords(*node.manager), step.table);
  }
}

// Two contexts of one process: building the second, and a list that only the
// second takes, move none of the first one's sends.
TEST(ZylManagerTest, EachContextKeepsItsOwnRedundantIntermediaries) {
  Node first(WithRedundantIntermediaries(Bridge()));
  ASSERT_EQ(first.manager->Start(), 1);
  Node second(Bridge());
  ASSERT_EQ(second.manager->Start(), 1);
  second.service->Deliver(RedundancyListBytes({{7, 0x0A000007, 50000}}), kIntermediaryIp);
  const auto destinations = [](Node& node) {
    node.service->TakeSent();
    node.manager->ConfirmRole(2, 7);
    std::vector<uint32_t> out;
    for (const Sent& s : node.service->TakeSent()) out.push_back(s.ip);
    return out;
  };
  EXPECT_EQ(destinations(first), (std::vector<uint32_t>{0x0A000001, 0x0A000002, 0x0A000004}));
  EXPECT_EQ(destinations(second), (std::vector<uint32_t>{0x0A000001, 0x0A000007}));
}


// An application reports every period to the intermediary it was started
// with and to the one whose system list it took last (once, not again in the
// queue of redundant ones), whatever that one's redundancy bit, until
// another one's list is taken, or a list no longer names it.
TEST(ZylManagerTest, AnApplicationReportsEveryPeriodToTheIntermediaryWhoseListItTookLast) {
  constexpr uint32_t kAlternate = 0x0A000002;
  constexpr uint16_t kZyl = 50001;
  ZylLauncher launcher = Bridge();
  launcher.redundantIntermediaries = {{2, kAlternate, 50000}, {3, 0x0A000003, 50000}};
  const Records both = {{2, kAlternate, 50000}, {3, 0x0A000003, 50000}};
  // The rows of one period (the announcement and the queue's tick after it) to each address.
  const auto period = [](Node& node) {
    node.service->TakeSent();
    node.service->Advance(5000);
    std::map<uint32_t, int> rows;
    for (const Sent& s : node.service->TakeSent())
      if (s.port == kZyl && DecodeRow(s.bytes) != nullptr) ++rows[s.ip];
    return rows;
  };
  for (const DeviceId alternate : {MakeDeviceId(0, 2, 0, 0), RedundantOn(2)}) {
    SCOPED_TRACE(alternate);
    Node node(launcher);
    ASSERT_EQ(node.manager->Start(), 1);
    node.service->Deliver(RedundancyListBytes(both, kPrimary), kIntermediaryIp);
    EXPECT_EQ(period(node), (std::map<uint32_t, int>{{kIntermediaryIp, 1}}));
    // The alternate's list: from now on it gets the row every period.
    for (int n = 0; n < 3; ++n) {
      node.service->Deliver(RedundancyListBytes(both, alternate), kAlternate);
      const std::map<uint32_t, int> rows = period(node);
      EXPECT_EQ(rows.at(kIntermediaryIp), 1) << n;
      EXPECT_EQ(rows.at(kAlternate), 1) << n;
    }
    // Its list changes the redundancy records but names it still: still followed.
    node.service->Deliver(RedundancyListBytes({{2, kAlternate, 50000}}, alternate), kAlternate);
    EXPECT_EQ(period(node).at(kAlternate), 1);
    // Its lists stop: it still gets the row every period, once (the queue
    // of redundant intermediaries, from the second silent period, passes it by).
    for (int n = 0; n < 3; ++n) {
      node.service->Advance(500);
      EXPECT_EQ(period(node).at(kAlternate), 1) << n;
    }
    // The primary's list: the alternate gets no more.
    node.service->Deliver(RedundancyListBytes(both, kPrimary), kIntermediaryIp);
    EXPECT_EQ(period(node), (std::map<uint32_t, int>{{kIntermediaryIp, 1}}));
    // Two periods without a list, the alternate's again: followed again; then
    // left out of the redundancy records its own list gives.
    node.service->Advance(10000);
    node.service->Deliver(RedundancyListBytes(both, alternate), kAlternate);
    EXPECT_EQ(period(node).count(kAlternate), 1u);
    node.service->Deliver(RedundancyListBytes({{3, 0x0A000003, 50000}}, alternate), kAlternate);
    const std::map<uint32_t, int> rows = period(node);
    EXPECT_EQ(rows.at(kIntermediaryIp), 1);
    EXPECT_EQ(rows.count(kAlternate), 0u);
  }
  // Two intermediaries on one host: the port a list came from tells which.
  launcher.redundantIntermediaries = {{2, kIntermediaryIp, 50100}};
  Node node(launcher);
  ASSERT_EQ(node.manager->Start(), 1);
  const auto ports = [&] {
    node.service->TakeSent();
    node.service->Advance(5000);
    std::multiset<uint16_t> to;
    for (const Sent& s : node.service->TakeSent())
      if (s.ip == kIntermediaryIp && DecodeRow(s.bytes) != nullptr) to.insert(s.port);
    return to;
  };
  node.service->Deliver(RedundancyListBytes({{2, kIntermediaryIp, 50100}}, MakeDeviceId(0, 2, 0, 0)), kIntermediaryIp,
                        50101);
  EXPECT_EQ(ports(), (std::multiset<uint16_t>{kZyl, 50101}));
  node.service->Deliver(RedundancyListBytes({{2, kIntermediaryIp, 50100}}, kPrimary), kIntermediaryIp, kZyl);
  EXPECT_EQ(ports(), (std::multiset<uint16_t>{kZyl}));
}

// The routing port asks the table on its own thread whether a list comes
// from an intermediary the node follows, while the manager replaces the table
// with each new list: a redundant intermediary present in the old table and
// the new one is never refused in between.
TEST(ZylManagerTest, ARedundantIntermediaryInEveryListIsNeverRefusedWhileTheTableIsReplaced) {
  Node node(Bridge());
  ASSERT_EQ(node.manager->Start(), 1);
  constexpr uint32_t kRedundant = 0x0A000002;
  const Bytes lists[] = {RedundancyListBytes({{2, kRedundant, 50000}}),
                         RedundancyListBytes({{2, kRedundant, 50000}, {3, 0x0A000003, 50000}})};
  const SpeakerCheck::Claim claim{SpeakerCheck::Kind::kSystemList, RedundantOn(2)};
  // Known from the first list on.
  node.service->Deliver(lists[1], kIntermediaryIp);
  std::atomic<bool> done{false};
  std::atomic<uint64_t> asked{0}, refused{0};
  std::thread routingPort([&] {
    while (!done.load()) {
      const auto decision = node.routing.Speakers().MaySpeak(claim, SpeakerCheck::Port::kRouting, kRedundant, 40000,
                                                             std::chrono::steady_clock::now());
      refused += decision.Taken() ? 0 : 1;
      ++asked;
    }
  });
  for (int n = 0; n < 1000 || asked.load() < 1000; ++n) node.service->Deliver(lists[n % 2], kIntermediaryIp);
  done = true;
  routingPort.join();
  EXPECT_EQ(refused.load(), 0u) << "of " << asked.load();
}

TEST(ZylManagerTest, AVersionZeroListWithAnAlternateIntermediaryReplacesTheRedundancyTable) {
  Node node(WithRedundantIntermediaries(Bridge()));
  ASSERT_EQ(node.manager->Start(), 1);
  DevicePropertyTablePDU* alternate = MakeRow(RedundantOn(5), 7, 0x0A000005, 51000);
  alternate->m_dptPayload.m_staticConfig.Allocate(11);
  alternate->m_dptPayload.m_staticConfig.SetBit(1);
  node.service->Deliver(ListBytes(4, kPrimary, {MakeRow(5u << 4, 1, 1, 2), alternate}, 0), kIntermediaryIp);
  const auto table = node.manager->Redundancy().Snapshot();
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table.begin()->first, 0u);
  EXPECT_EQ(table.begin()->second.ip, 0x0A000005u);
  EXPECT_EQ(table.begin()->second.basePort, 51000);
  EXPECT_FALSE(node.manager->SendVuzConnectionRequest(kPrimary, 0));
}

// A bridge that has heard no site yet (just started) takes the first
// address that claims one into its view; its intermediary's agents list puts
// the site elsewhere: what that address sent is dropped from the view, and
// it is refused from then on at the ZYL port and at the routing port, where
// the genuine agent's list, from the repeater address its plan gives, is taken.
TEST(ZylManagerTest, ABridgeKnowsASitesAgentFromItsIntermediarysAgentsList) {
  Node node(Bridge());
  ASSERT_EQ(node.manager->Start(), 1);
  const DeviceId agent = MakeDeviceId(9, 1, 2, 0);
  constexpr uint32_t kSiteAt = 0x0A050000, kAttacker = 0x0A090909;
  const auto siteList = [&](uint32_t named) {
    DevicePropertyTablePDU* row = MakeRow(agent, 0, named, 50000);
    row->m_dptPayload.m_dynamicConfig.Allocate(2);
    row->m_dptPayload.m_dynamicConfig.SetBit(1);
    return ListBytes(3, agent, {row, MakeRow(MakeDeviceId(9, 1, 3, 0), 0, named, 50000)});
  };
  const auto viewHolds = [&](DeviceId id) { return node.routing.FindDeviceRow(id) != nullptr; };
  HandDatagram(node.routing, siteList(kAttacker), kAttacker, 50001);
  ASSERT_TRUE(viewHolds(MakeDeviceId(9, 1, 3, 0)));
  node.service->Deliver(siteList(kAttacker), kAttacker);
  ASSERT_NE(node.manager->FindSiteRecord(SiteBitsOf(agent)), nullptr);
  DevicePropertyTablePDU* agentRow = MakeRow(SiteBitsOf(agent), 0, kSiteAt, 50000);
  node.service->TakeSent();
  node.service->Deliver(ListBytes(5, kPrimary, {agentRow}), kIntermediaryIp);
  // The manager drops the site's rows at its routing service.
  for (const Sent& s : SentTo(node.service->TakeSent(), 0x7F000001, node.routing.GetRoutingServicePort()))
    HandDatagram(node.routing, s.bytes, s.ip, ZylPort(kPickedBase));
  EXPECT_FALSE(viewHolds(MakeDeviceId(9, 1, 3, 0)));
  node.service->Deliver(siteList(kAttacker), kAttacker);
  EXPECT_TRUE(SentTo(node.service->TakeSent(), 0x7F000001, node.routing.GetRoutingServicePort()).empty());
  HandDatagram(node.routing, siteList(kAttacker), kAttacker, 50001);
  EXPECT_FALSE(viewHolds(MakeDeviceId(9, 1, 3, 0)));
  HandDatagram(node.routing, siteList(kSiteAt), RepeaterAddress(kSiteAt, agent), 50001);
  EXPECT_TRUE(viewHolds(MakeDeviceId(9, 1, 3, 0)));
}

// The node's own row travels in others' lists, but only the intermediary it
// follows says what that row holds: the same row in another node's list is
// left out with a Warning, and a list under the intermediary's id from
// another address is refused whole, before the list is forwarded to the
// routing service (which takes whatever its manager forwards).
TEST(ZylManagerTest, OnlyTheIntermediarysListSaysWhatTheOwnRowHolds) {
  Node node(Bridge());
  ASSERT_EQ(node.manager->Start(), 1);
  const DeviceId local = node.manager->GetLocalId();
  const DeviceId other = MakeDeviceId(5, 1, 4, 0);
  const uint16_t routingPort = node.routing.GetRoutingServicePort();
  using Rows = std::vector<std::pair<DeviceId, uint32_t>>;  // id, device type
  const std::string notTaken = "carries this node's own id " + std::to_string(local) + ": that row is not taken";
  // Once its lists came from its address, the intermediary's id is known there.
  const std::string refused = "is refused: intermediary " + std::to_string(kPrimary) + " is known at 10.0.0.1";
  struct Case {
    const char* name;
    uint64_t opcode;
    DeviceId source;
    uint32_t from;
    uint32_t ownType;  // of the own row in the list; 0: none
    Rows forwarded;
    const std::string* warning;  // the Warning, if any
  };
  const Case cases[] = {
      {"another node's site list", 3, other, 0x0A000009, 1, {{other, 1}}, &notTaken},
      {"the intermediary's system list", 4, kPrimary, 0x0A000001, 2, {{other, 1}, {local, 2}}, nullptr},
      {"the intermediary's id from another address", 4, kPrimary, 0x0A000008, 3, {}, &refused},
      {"the same without the own row", 4, kPrimary, 0x0A000007, 0, {}, &refused},
      {"the intermediary's list without it", 4, kPrimary, 0x0A000001, 0, {{other, 1}}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    node.service->TakeSent();
    std::vector<DevicePropertyTablePDU*> rows{MakeRow(other, 1, 0x0A000009, 50000)};
    if (c.ownType != 0) rows.push_back(MakeRow(local, c.ownType, 0x0A000009, 40000));
    SocketLines lines;
    node.service->Deliver(ListBytes(c.opcode, c.source, rows), c.from);
    const std::string out = lines.TakeOfThisThread();
    Rows forwarded;
    for (const Sent& s : SentTo(node.service->TakeSent(), 0x7F000001, routingPort)) {
      auto list = DecodeList(s.bytes);
      ASSERT_TRUE(list);
      if (ZylCodec::ListOpcode(*list) != c.opcode) continue;
      for (const auto& row : list->m_dptList)
        forwarded.emplace_back(CodecRowTraits::IdOf(*row), CodecRowTraits::DeviceType(*row));
    }
    EXPECT_EQ(forwarded, c.forwarded);
    for (const std::string* warning : {&notTaken, &refused})
      EXPECT_EQ(out.find(*warning) != std::string::npos, warning == c.warning) << out;
    if (c.warning != nullptr) {
      EXPECT_NE(out.find("from " + std::string(DottedAddress(c.from).c_str())), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace zyl_test
