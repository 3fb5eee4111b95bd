// Received numbers wider than the field they stand for: the unit is refused
// whole, never read as the value its low bits spell.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/connectivity/client/manager/ManagerTestSupport.h"

namespace zyl_test {
namespace {

// Adding 2^32 sets a bit above the 32-bit field and leaves the low 32 bits equal to the added
// value. For example, k2to32 + kKnown spells kKnown in its low bits, so a receiver that truncated
// would read a plausible value instead of refusing it.
constexpr uint64_t k2to32 = uint64_t{1} << 32;
constexpr DeviceId kKnown = 98309;  // site 3, server 0, peer 0, redundancy bit 1
constexpr DeviceId kMarker = MakeDeviceId(3, 0, 2, 0);

// As the node's own manager forwards it.
void Route(Node& node, const Bytes& bytes) { HandDatagram(node.routing, bytes, 0x7F000001, ZylPort(kPickedBase)); }

// Returns 0 when the routing service holds no row for id. A missing row therefore reads like a row
// with address 0, which is enough here because every expectation compares against a nonzero
// address.
uint64_t AddressOf(Node& node, DeviceId id) {
  auto row = node.routing.FindDeviceRow(id);
  return row != nullptr ? row->m_dptPayload.m_wanIPAddress.getValue() : 0;
}

TEST(ZylReceivedFieldsTest, ARowWithAFieldTooWideForItRefusesItsList) {
  struct Case {
    const char* name;
    std::function<void(DevicePropertyTablePDU&)> widen;
  };
  const Case cases[] = {
      {"source id 2^32 + n", [](DevicePropertyTablePDU& r) { r.m_descriptor.m_srcUniqueID.setValue(k2to32 + kKnown); }},
      {"device type 2^32 + 1", [](DevicePropertyTablePDU& r) { r.m_dptPayload.m_deviceType.setValue(k2to32 + 1); }},
      {"device status 2^32 + 1", [](DevicePropertyTablePDU& r) { r.m_dptPayload.m_deviceStatus.setValue(k2to32 + 1); }},
      {"address 2^32 + a", [](DevicePropertyTablePDU& r) { r.m_dptPayload.m_wanIPAddress.setValue(k2to32 + 0x0A000009); }},
      {"base port 65536 + 1000", [](DevicePropertyTablePDU& r) { r.m_dptPayload.m_wanUDPPort.setValue(65536 + 1000); }},
  };
  // Each case starts a fresh node so that a refusal in one case cannot mask a change left by
  // another. The first list files kKnown at 0x0A000001, and the assertion confirms that baseline
  // before anything is widened.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Node node(Bridge());
    Route(node, ListBytes(4, kPrimary, {MakeRow(kKnown, 0, 0x0A000001, 50000)}));
    ASSERT_EQ(AddressOf(node, kKnown), 0x0A000001u);
    // The next list would change the known row, add a marker row, and carry
    // the widened row.
    DevicePropertyTablePDU* wide = MakeRow(kKnown, 0, 0x0A000009, 50000);
    // The widening runs after MakeRow, so the row differs from a valid one only in the one field
    // the case names.
    c.widen(*wide);
    Route(node, ListBytes(4, kPrimary, {MakeRow(kMarker, 0, 0x0A000002, 50000), wide}));
    // The marker row is valid on its own. Its absence proves the whole list was dropped, not just
    // the widened row. The unchanged 0x0A000001 shows that the wide row's address 0x0A000009 was
    // not applied either.
    EXPECT_EQ(node.routing.FindDeviceRow(kMarker), nullptr);
    EXPECT_EQ(AddressOf(node, kKnown), 0x0A000001u);
  }
  // The widest values that fit are taken.
  Node node(Bridge());
  // This is the boundary case: an all-ones 32-bit address and type and port 65535 must be
  // accepted. The check therefore rejects only values past the field's width, not the field's
  // maximum.
  DevicePropertyTablePDU* widest = MakeRow(kMarker, 0, 0xFFFFFFFF, 65535);
  widest->m_dptPayload.m_deviceType.setValue(UINT32_MAX);
  Route(node, ListBytes(4, kPrimary, {widest}));
  ASSERT_NE(node.routing.FindDeviceRow(kMarker), nullptr);
  EXPECT_EQ(node.routing.FindDeviceRow(kMarker)->m_dptPayload.m_wanUDPPort.getValue(), 65535u);
}

// The callback counter: user points at an int that is incremented once per event, and the event
// data is ignored.
void Count(void* user, const void*) { ++*static_cast<int*>(user); }

TEST(ZylReceivedFieldsTest, RolePdusWithFieldsTooWideForThemAreRefused) {
  Node node(Bridge());
  ASSERT_EQ(node.manager->Start(), 1);
  const DeviceId local = node.manager->GetLocalId();
  int assignments = 0;
  ASSERT_TRUE(node.manager->RegisterCallback(ZYL_EVENT_ROLE_ASSIGNMENT, Count, &assignments));

  // Only one of quintuplet or role is widened per call; action 2 and a one-bit options field stay
  // fixed so that width is the only difference.
  const auto notification = [&](uint64_t quintuplet, uint64_t role) {
    Orx::Codec::RoleNotificationPDU note;
    Describe(note.m_descriptor, 7, kPrimary);
    note.m_notifyPayload.m_quintuplet.setValue(quintuplet);
    note.m_notifyPayload.m_action.setValue(2);
    note.m_notifyPayload.m_roleType.setValue(role);
    note.m_notifyPayload.m_options.Allocate(1);
    return EncodeUnit(note);
  };
  // Bit 6 of the local row's dynamic config must stay clear after both widened notifications. It
  // is set only by the well-formed one.
  const auto guxHeld = [&] { return node.manager->LocalRowCopy()->m_dptPayload.m_dynamicConfig.GetBit(6); };
  node.service->Deliver(notification(local, k2to32 + 2));
  EXPECT_FALSE(guxHeld());
  node.service->Deliver(notification(k2to32 + local, 2));
  EXPECT_FALSE(guxHeld());
  // The valid notification is sent last; sent first, it would set the bit, and later refusals
  // could not be observed.
  node.service->Deliver(notification(local, 2));
  EXPECT_TRUE(guxHeld());

  const auto assignment = [&](uint64_t source) {
    Orx::Codec::RoleAssignmentPDU pdu;
    Describe(pdu.m_descriptor, 6, 0);
    pdu.m_descriptor.m_srcUniqueID.setValue(source);
    pdu.m_rolePayload.m_action.setValue(0);
    pdu.m_rolePayload.m_roleType.setValue(1);
    pdu.m_rolePayload.m_options.Allocate(1);
    return EncodeUnit(pdu);
  };
  // The same PDU is sent twice: with kPrimary's low bits under a widened id it must not fire
  // ROLE_ASSIGNMENT, and with plain kPrimary it fires exactly once. This shows the zero count came
  // from the refusal, not from a failed delivery.
  node.service->Deliver(assignment(k2to32 + kPrimary), kIntermediaryIp);
  EXPECT_EQ(assignments, 0);
  node.service->Deliver(assignment(kPrimary), kIntermediaryIp);
  EXPECT_EQ(assignments, 1);
}

}  // namespace
}  // namespace zyl_test
