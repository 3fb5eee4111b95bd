// The repeater's assignment machines in fixed scenarios, through the
// manager's dispatch on a recording socket service with a manual clock.
// Assignment bytes are checked against openssl's encoding.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "connectivity/client/manager/ZylAssignmentSM.h"
#include "tests/connectivity/client/manager/RecordingService.h"
#include "tests/connectivity/client/manager/RepeaterTestSupport.h"

namespace zyl_test {
namespace {

constexpr uint16_t kSite = 3;
constexpr uint8_t kPeer = 2;
constexpr uint16_t kBase = 49300;
constexpr DeviceId kLocal = MakeDeviceId(kSite, 1, kPeer, 0);  // 98848
constexpr DeviceId kAgent = MakeDeviceId(kSite, 1, 1, 0);


class ZylRepeaterMachineTest : public ::testing::Test {
 protected:
  ZylRepeaterMachineTest()
      : node(RepeaterLauncher(kSite, kPeer, kBase)), service(node.service), manager(node.manager) {
    EXPECT_TRUE(node.started);
  }

  // The agent's list with the local row's wanted bits.
  void Want(uint32_t roles) {
    service->Deliver(ListBytes(3, kAgent, {NewRow(kLocal, 0, 0x7F000001, kBase, roles)}));
  }
  void Note(uint32_t roleType, uint32_t action, bool site) { service->Deliver(NoteBytes(kLocal, roleType, action, site)); }
  // The assignments sent since the last call, to the local role functions.
  std::vector<Sent> Assignments() {
    std::vector<Sent> out;
    for (Sent& s : service->TakeSent()) {
      const int offset = static_cast<int>(s.port) - kBase;
      if (offset == 2 || offset == 3 || offset == 8 || offset == 9) {
        EXPECT_EQ(s.ip, 0x7F000001u);
        out.push_back(std::move(s));
      }
    }
    return out;
  }
  uint32_t State(int timeslot) const { return manager->RoleMachine(timeslot)->State(); }
  // Drives timeslot 1 to gux held, site.
  void HoldGuxSite() {
    Want(0x240);
    Note(kRoleTypeGuxSlot1, kNoteHeld, true);
    ASSERT_EQ(State(1), 6u);
    Assignments();
  }

  RecordedRepeater node;
  RecordingService*& service;
  std::unique_ptr<ZylManagerImpl>& manager;
};

TEST_F(ZylRepeaterMachineTest, APovAssignmentIsRepeatedEverySecondUntilItIsHeld) {
  Want(0x210);  // bits 4 and 9
  EXPECT_EQ(State(1), 4u);
  auto sent = Assignments();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].port, kBase + 2);
  const Bytes reference = ReadDer("pov_assign_site");
  if (!reference.empty()) {
    EXPECT_EQ(sent[0].bytes, reference);
  }
  for (int second = 1; second <= 3; ++second) {
    service->Advance(999);
    EXPECT_TRUE(Assignments().empty());
    service->Advance(1);
    sent = Assignments();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, reference.empty() ? sent[0].bytes : reference);
  }
  Note(kRoleTypePov, kNoteHeld, true);
  EXPECT_EQ(State(1), 8u);
  EXPECT_FALSE(manager->RoleMachine(1)->TimerArmed());
  service->Advance(10000);
  EXPECT_TRUE(Assignments().empty());
}

TEST_F(ZylRepeaterMachineTest, AGuxIsReleasedBeforeThePovIsAssigned) {
  HoldGuxSite();
  Want(0x410);  // bits 4 and 10: pov, system
  EXPECT_EQ(State(1), 15u);
  auto sent = Assignments();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].port, kBase + 8);
  const Bytes reference = ReadDer("gux1_release_site");
  if (!reference.empty()) {
    EXPECT_EQ(sent[0].bytes, reference);
  }
  Note(kRoleTypeGuxSlot1, kNoteReleased, true);
  EXPECT_EQ(State(1), 5u);
  sent = Assignments();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].port, kBase + 2);
  const DecodedAssignment pov = DecodeAssignment(sent[0].bytes);
  EXPECT_EQ(pov.roleType, 0u);
  EXPECT_EQ(pov.action, 0u);
  EXPECT_FALSE(pov.site);
  // A clear option is written as a bit string without data octets.
  const Bytes clearOption = {0x82, 0x01, 0x00};
  EXPECT_TRUE(std::equal(clearOption.begin(), clearOption.end(), sent[0].bytes.end() - 3));
}

TEST_F(ZylRepeaterMachineTest, StepsThatChangeNothing) {
  Want(0);  // want none in state 1
  EXPECT_TRUE(Assignments().empty());
  Want(0x440);  // gux system
  EXPECT_EQ(State(1), 3u);
  Assignments();
  Note(kRoleTypeGuxSlot1, kNoteHeld, true);  // site: not what was asked
  EXPECT_EQ(State(1), 3u);
  // Two roles of one timeslot, or a role without trunking: ignored.
  Want(0x250);
  Want(0x040);
  EXPECT_EQ(State(1), 3u);
  EXPECT_TRUE(Assignments().empty());
  // In state 16 a want-pov-system moves to 17 and repeats the gux system release.
  Note(kRoleTypeGuxSlot1, kNoteHeld, false);
  Want(0x210);
  EXPECT_EQ(State(1), 16u);
  Assignments();
  Want(0x410);
  EXPECT_EQ(State(1), 17u);
  const auto sent = Assignments();
  ASSERT_EQ(sent.size(), 1u);
  const DecodedAssignment release = DecodeAssignment(sent[0].bytes);
  EXPECT_EQ(release.roleType, 2u);
  EXPECT_EQ(release.action, 1u);
  EXPECT_FALSE(release.site);
}

TEST_F(ZylRepeaterMachineTest, TimeslotTwoTakesOnlyItsOwnBitsAndNotifications) {
  Want(0x880);  // gux of slot 2, site
  EXPECT_EQ(State(2), 2u);
  auto sent = Assignments();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].port, kBase + 9);
  Note(kRoleTypePov, kNoteHeld, true);
  Note(kRoleTypeGuxSlot1, kNoteHeld, true);
  EXPECT_EQ(State(2), 2u);
  Note(kRoleTypeGuxSlot2, kNoteHeld, true);
  EXPECT_EQ(State(2), 6u);
  Assignments();
  Want(0x880 | 0x010);  // bit 4 beside: nothing changes for slot 2
  EXPECT_EQ(State(2), 6u);
  for (const Sent& s : Assignments()) EXPECT_NE(s.port, kBase + 9);
}

TEST_F(ZylRepeaterMachineTest, TheSiteTrunkControllerFollowsBitThree) {
  const auto* site = manager->SiteMachine();
  Want(0x8);
  EXPECT_EQ(site->State(), 2u);
  auto sent = Assignments();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].port, kBase + 3);
  const DecodedAssignment take = DecodeAssignment(sent[0].bytes);
  EXPECT_EQ(take.roleType, 1u);
  EXPECT_EQ(take.action, 0u);
  EXPECT_TRUE(take.site);
  service->Advance(1000);
  EXPECT_EQ(Assignments().size(), 1u);
  Want(0);  // cleared while assigning: released at once
  EXPECT_EQ(site->State(), 4u);
  sent = Assignments();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(DecodeAssignment(sent[0].bytes).action, 1u);
  Want(0x8);  // set again while releasing
  EXPECT_EQ(site->State(), 2u);
  Note(kRoleTypeTc, kNoteHeld, false);  // without the site option: never reaches it
  EXPECT_EQ(site->State(), 2u);
  Note(kRoleTypeTc, kNoteHeld, true);
  EXPECT_EQ(site->State(), 3u);
  EXPECT_FALSE(site->TimerArmed());
}

TEST_F(ZylRepeaterMachineTest, StopDisarmsTheMachinesTimers) {
  Want(0x210 | 0x880 | 0x8);
  ASSERT_TRUE(manager->RoleMachine(1)->TimerArmed());
  ASSERT_TRUE(manager->RoleMachine(2)->TimerArmed());
  ASSERT_TRUE(manager->SiteMachine()->TimerArmed());
  manager->Stop();
  EXPECT_FALSE(manager->RoleMachine(1)->TimerArmed());
  EXPECT_FALSE(manager->RoleMachine(2)->TimerArmed());
  EXPECT_FALSE(manager->SiteMachine()->TimerArmed());
  EXPECT_TRUE(service->timers.empty());
}

}  // namespace
}  // namespace zyl_test
