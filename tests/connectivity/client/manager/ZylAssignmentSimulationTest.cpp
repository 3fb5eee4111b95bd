// The role and site trunk-controller machines of a repeater peer, driven
// through the manager's real dispatch and sends on a recording socket service
// with a manual clock, against the role functions' stand-in rules. Seeded
// schedules change the wanted roles (the agent's opcode-3 and opcode-9 lists
// carrying the local row's bits) and lose, duplicate and delay the role
// notifications, never the assignments.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "connectivity/client/manager/ZylAssignmentSM.h"
#include "tests/connectivity/client/manager/RecordingService.h"
#include "tests/connectivity/client/manager/RepeaterTestSupport.h"
#include "tools/zylpeer/RoleFunction.h"

namespace zyl_test {
namespace {

constexpr uint16_t kSite = 3;
constexpr uint8_t kPeer = 2;
constexpr uint16_t kBase = 49300;
constexpr DeviceId kLocal = MakeDeviceId(kSite, 1, kPeer, 0);
constexpr DeviceId kAgent = MakeDeviceId(kSite, 1, 1, 0);
constexpr uint16_t kPickedBase = 65532;  // the routing service's port: picked by the system
constexpr uint32_t kNeverRefresh = 1u << 30;

// The wanted roles of each timeslot, as the local row's bits carry them.
constexpr uint32_t kSlot1Roles[] = {0, 0x240, 0x440, 0x210, 0x410};  // none, gux site/system, pov site/system
constexpr uint32_t kSlot2Roles[] = {0, 0x880, 0x1080};                // none, gux site/system
// Ignored by the machines: two roles of one timeslot, a role without its trunking, trunking alone.
constexpr uint32_t kSlot1Ignored[] = {0x250, 0x040, 0x010, 0x650, 0x200, 0x450};
constexpr uint32_t kSlot2Ignored[] = {0x080, 0x1880, 0x800, 0x1000};
constexpr uint32_t kSiteTcBit = 1u << 3;

struct Wanted {
  uint32_t slot1 = 0;
  uint32_t slot2 = 0;
  bool tc = false;
  uint32_t Bits() const { return slot1 | slot2 | (tc ? kSiteTcBit : 0); }
};

// The state a machine settles in for a wanted role, and the role the functions hold.
uint32_t HeldState(uint32_t roles) {
  switch (roles) {
    case 0x240:
    case 0x880:
      return 6;
    case 0x440:
    case 0x1080:
      return 7;
    case 0x210:
      return 8;
    case 0x410:
      return 9;
    default:
      return 1;
  }
}

std::map<uint32_t, bool> HeldRoles(const Wanted& w) {
  std::map<uint32_t, bool> held;
  if (w.slot1 & 0x010) held[kRoleTypePov] = (w.slot1 & 0x200) != 0;
  if (w.slot1 & 0x040) held[kRoleTypeGuxSlot1] = (w.slot1 & 0x200) != 0;
  if (w.slot2 != 0) held[kRoleTypeGuxSlot2] = (w.slot2 & 0x800) != 0;
  if (w.tc) held[kRoleTypeTc] = true;
  return held;
}

// The datagrams of the tests' side, each encoded or decoded once for all
// seeds: the manager's side does its own encoding and decoding every time.
class Datagrams {
 public:
  const Bytes& List(uint64_t opcode, uint32_t roles) {
    Bytes& bytes = m_lists[{opcode, roles}];
    if (bytes.empty()) bytes = ListBytes(opcode, kAgent, {NewRow(kLocal, 0, 0x7F000001, kBase, roles)});
    return bytes;
  }
  const DecodedAssignment& Assignment(const Bytes& bytes) {
    auto found = m_assignments.find(bytes);
    if (found == m_assignments.end()) found = m_assignments.emplace(bytes, DecodeAssignment(bytes)).first;
    return found->second;
  }
  const Bytes& Note(uint32_t roleType, uint32_t action, bool site) {
    Bytes& bytes = m_notes[{roleType, action * 2 + (site ? 1 : 0)}];
    if (bytes.empty()) bytes = Orx::Tools::EncodeRoleNotification(kLocal, roleType, action, site);
    return bytes;
  }

 private:
  std::map<std::pair<uint64_t, uint32_t>, Bytes> m_lists;
  std::map<Bytes, DecodedAssignment> m_assignments;
  std::map<std::pair<uint32_t, uint32_t>, Bytes> m_notes;
};

class Simulation {
 public:
  Simulation(RoutingServiceImpl& routing, Datagrams& datagrams, uint32_t seed)
      : m_datagrams(datagrams), m_random(seed), m_functions(kLocal) {
    ZylManagerOptions options;
    options.refreshMs = kNeverRefresh;
    options.serviceFactory = [this](QASInterface* owner) {
      m_service = std::make_unique<RecordingService>(owner);
      return m_service.get();
    };
    m_manager = std::make_unique<ZylManagerImpl>(RepeaterLauncher(kSite, kPeer, kBase), routing, std::move(options));
  }
  ~Simulation() { m_manager.reset(); }

  // The first fault found, empty when none.
  std::string Run() {
    if (m_manager->Start() != 1) return "not started";
    m_lossy = Chance(50);
    const int steps = 1 + Pick(5);
    for (int step = 0; step < steps && m_fault.empty(); ++step) {
      RunUntil(m_service->now + Pick(2501));
      ChangeWanted();
    }
    // A quiet spell: nothing is lost any more, and everything lands.
    m_quiet = true;
    const uint64_t limit = m_service->now + 120000;
    while (m_fault.empty() && m_service->now < limit && (!m_notes.empty() || AnyTimerArmed()))
      RunUntil(m_service->now + 1000);
    RunUntil(m_service->now + 1500);  // nothing more comes
    if (m_fault.empty()) CheckSettled();
    return m_fault;
  }

 private:
  struct Pending {
    uint64_t due;
    Bytes bytes;
  };

  uint32_t Pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(m_random); }
  bool Chance(uint32_t percent) { return Pick(100) < percent; }

  const ZYLAssignmentSMBase* Machine(int index) const {
    if (index < 2) return m_manager->RoleMachine(index + 1);
    return m_manager->SiteMachine();
  }
  bool AnyTimerArmed() const {
    for (int i = 0; i < 3; ++i)
      if (Machine(i)->TimerArmed()) return true;
    return false;
  }

  void ChangeWanted() {
    const uint32_t slot1 = Chance(15) ? kSlot1Ignored[Pick(std::size(kSlot1Ignored))] : kSlot1Roles[Pick(std::size(kSlot1Roles))];
    const uint32_t slot2 = Chance(15) ? kSlot2Ignored[Pick(std::size(kSlot2Ignored))] : kSlot2Roles[Pick(std::size(kSlot2Roles))];
    const bool tc = Chance(50);
    if (std::find(std::begin(kSlot1Roles), std::end(kSlot1Roles), slot1) != std::end(kSlot1Roles)) m_wanted.slot1 = slot1;
    if (std::find(std::begin(kSlot2Roles), std::end(kSlot2Roles), slot2) != std::end(kSlot2Roles)) m_wanted.slot2 = slot2;
    m_wanted.tc = tc;
    // As a peer receives it from its agent: the local row with its bits.
    m_service->Deliver(m_datagrams.List(Chance(50) ? 3 : 9, slot1 | slot2 | (tc ? kSiteTcBit : 0)));
    TakeSends(false);
  }

  // Moves the clock to t, handling expiries and notifications in time order.
  void RunUntil(uint64_t t) {
    while (m_fault.empty()) {
      std::optional<uint64_t> timer;
      for (const auto* armed : m_service->timers)
        if (armed->m_armed && armed->m_due <= t && (!timer || armed->m_due < *timer)) timer = armed->m_due;
      const bool note = !m_notes.empty() && m_notes.front().due <= t;
      if (timer && (!note || *timer <= m_notes.front().due)) {
        m_service->Advance(*timer - m_service->now);
        TakeSends(true);
      } else if (note) {
        m_service->Advance(m_notes.front().due - m_service->now);
        const Bytes bytes = std::move(m_notes.front().bytes);
        m_notes.pop_front();
        m_service->Deliver(bytes);
        TakeSends(false);
      } else {
        m_service->Advance(t - m_service->now);
        return;
      }
    }
  }

  void TakeSends(bool fromExpiry) {
    for (const Sent& sent : m_service->TakeSent()) {
      const int offset = static_cast<int>(sent.port) - kBase;
      if (sent.ip != 0x7F000001 || (offset != 2 && offset != 3 && offset != 8 && offset != 9)) continue;
      OnAssignment(sent, offset, fromExpiry);
      if (!m_fault.empty()) return;
    }
  }

  void OnAssignment(const Sent& sent, int offset, bool fromExpiry) {
    const DecodedAssignment& a = m_datagrams.Assignment(sent.bytes);
    const uint32_t wantedType = offset == 2 ? 0 : offset == 3 ? 1 : offset == 8 ? 2 : 3;
    if (!a.valid || a.roleType != wantedType) return Fail("an assignment of role type " + std::to_string(a.roleType) + " on base + " + std::to_string(offset));
    const int machine = offset == 9 ? 1 : offset == 3 ? 2 : 0;
    if (fromExpiry && sent.bytes != m_last[machine]) return Fail("an expiry sent other bytes than the request before it");
    m_last[machine] = sent.bytes;
    const uint32_t action = m_functions.Apply(a.roleType, a.action, a.site);
    if (action == 0) return Fail("an assignment with action " + std::to_string(a.action));
    const Bytes& note = m_datagrams.Note(a.roleType, action, a.site);
    const auto& held = m_functions.Held();
    if (held.count(kRoleTypePov) != 0 && held.count(kRoleTypeGuxSlot1) != 0) return Fail("gux and pov of timeslot 1 held together");
    if (m_lossy && !m_quiet && Chance(25)) {
      m_lost = true;
      return;
    }
    const int copies = !m_quiet && Chance(15) ? 2 : 1;
    for (int i = 0; i < copies; ++i) {
      uint64_t due = m_service->now + Pick(2501);
      if (!m_notes.empty() && due < m_notes.back().due) due = m_notes.back().due;  // in order
      m_notes.push_back({due, note});
    }
  }

  void CheckSettled() {
    const uint32_t expected[] = {HeldState(m_wanted.slot1), HeldState(m_wanted.slot2), m_wanted.tc ? 3u : 1u};
    for (int i = 0; i < 3; ++i) {
      if (Machine(i)->State() != expected[i])
        return Fail("machine " + std::to_string(i) + " in state " + std::to_string(Machine(i)->State()) + ", not " +
                    std::to_string(expected[i]));
      if (Machine(i)->TimerArmed()) return Fail("machine " + std::to_string(i) + " still has a timer");
    }
    if (m_functions.Held() != HeldRoles(m_wanted)) return Fail("the functions hold " + m_functions.Describe());
    // The local row follows the notifications as they come. They do not say
    // which assignment they answer, so after a lost one the row may keep an
    // older answer's bits while the machine and the functions agree.
    if (m_lost) return;
    const uint32_t compared = 0x1FFF;
    const uint32_t rowBits = RolesOf(*m_manager->LocalRowCopy()) & compared;
    if (rowBits != (m_wanted.Bits() & compared))
      return Fail("local row bits " + std::to_string(rowBits) + ", wanted " + std::to_string(m_wanted.Bits() & compared));
  }

  void Fail(const std::string& what) {
    if (m_fault.empty()) m_fault = what + " at " + std::to_string(m_service->now) + " ms";
  }

  Datagrams& m_datagrams;
  std::mt19937 m_random;
  Orx::Tools::RoleFunctionRoles m_functions;
  std::unique_ptr<RecordingService> m_service;
  std::unique_ptr<ZylManagerImpl> m_manager;
  std::deque<Pending> m_notes;
  std::array<Bytes, 3> m_last;
  Wanted m_wanted;
  bool m_quiet = false;
  bool m_lossy = false;
  bool m_lost = false;
  std::string m_fault;
};

// 10,000 seeds in ten shards that ctest runs side by side; the variable
// sets the seeds of each shard instead.
constexpr int kShards = 10;

uint32_t SeedsPerShard() {
  const char* text = std::getenv("ORX_ZYL_SIMULATION_SEEDS");
  const unsigned long count = text != nullptr ? std::strtoul(text, nullptr, 10) : 0;
  return count > 0 ? static_cast<uint32_t>(count) : 1000;
}

class ZylAssignmentSimulationTest : public ::testing::TestWithParam<int> {};

TEST_P(ZylAssignmentSimulationTest, SeededSchedulesSettleOnTheWantedRoles) {
  RoutingServiceImpl routing(kPickedBase, kSite, 1, kPeer, 0, 0, 0, false);
  Datagrams datagrams;
  const uint32_t seeds = SeedsPerShard();
  const uint32_t first = 1 + static_cast<uint32_t>(GetParam()) * seeds;
  for (uint32_t seed = first; seed < first + seeds; ++seed) {
    Simulation simulation(routing, datagrams, seed);
    const std::string fault = simulation.Run();
    ASSERT_TRUE(fault.empty()) << "seed " << seed << ": " << fault;
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, ZylAssignmentSimulationTest, ::testing::Range(0, kShards));

}  // namespace
}  // namespace zyl_test
