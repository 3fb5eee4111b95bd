// Repeaters of one site on loopback: real socket services, a short refresh,
// each broadcast fanned out to every node's ZYL port, and one role-function
// stand-in per node answering its assignments.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "tests/connectivity/client/RepeaterTestSupport.h"
#include "tests/connectivity/client/SocketTestSupport.h"
#include "tools/zylpeer/RoleFunction.h"

namespace zyl_test {
namespace {

// The one site that every loopback repeater belongs to; it goes into each routing service and into
// each role function's device id.
constexpr uint16_t kSite = 7;
// A short refresh, so that announcements, elections and role changes repeat often enough to settle
// inside the waits of Eventually.
constexpr uint32_t kRefreshMs = 150;

// Turns a role mask into the set of its bits 0 to 12, so that gtest compares and prints sets; bits
// 13 and above are dropped. For example, mask 0x2A gives {1, 3, 5}.
std::set<int> Bits(uint32_t mask) {
  std::set<int> bits;
  for (int bit = 0; bit < 13; ++bit)
    if ((mask >> bit) & 1u) bits.insert(bit);
  return bits;
}

// Polls every 20 ms until kPatience has passed. The last check after the deadline still counts a
// condition that became true during the final sleep.
bool Eventually(const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

// One repeater on loopback at its own base, made of a routing service, a role function server
// answering assignments, and a manager. m_routing is declared before m_manager, so it is built
// first and destroyed last, and the manager's reference to it stays valid.
class LoopbackRepeater {
 public:
  // The Peer's port is taken as a ZYL port. ZylPort is base + 1 (61601 for base 61600 in the start
  // test), so the value minus 1 is the base whose ZYL port lands on the Peer.
  LoopbackRepeater(uint8_t peer, uint16_t base, const std::vector<uint16_t>& siteBases, uint16_t intermediaryZylPort)
      : m_routing(base, kSite, 1, peer, 0x7F000001,
                  static_cast<uint16_t>(intermediaryZylPort - 1), 0, false),
        m_functions(Orx::Tools::RoleFunctionOptions{base, MakeDeviceId(kSite, 1, peer, 0)}, nullptr) {
    ZylManagerOptions options;
    options.refreshMs = kRefreshMs;
    // Every site base's ZYL port on loopback, the node's own included, receives each broadcast,
    // which plays the part of the site broadcast.
    for (uint16_t b : siteBases) options.broadcastDestinations.push_back({0x7F000001, ZylPort(b)});
    ZylLauncher launcher = RepeaterLauncher(kSite, peer, base);
    // The launcher must name the same intermediary base that the routing service was given.
    launcher.intermediaryPort = static_cast<uint16_t>(intermediaryZylPort - 1);
    m_manager = std::make_unique<ZylManagerImpl>(launcher, m_routing, std::move(options));
    // EXPECT, not ASSERT: a constructor cannot take gtest's fatal assertions, and a failure still
    // lets the test report its later checks.
    EXPECT_TRUE(m_functions.Ok()) << m_functions.Error();
    EXPECT_EQ(m_manager->Start(), 1);
  }
  ~LoopbackRepeater() {
    // The manager stops before the routing service it uses.
    m_manager->Stop();
    m_routing.Stop();
  }

  uint32_t Module() const { return m_manager->CurrentModuleType(); }
  // The role bits of a copy of the manager's local row.
  std::set<int> RowBits() const { return Bits(RolesOf(*m_manager->LocalRowCopy())); }
  // Role type to site option, as the role function server currently holds them.
  std::map<uint32_t, bool> Held() { return m_functions.Held(); }

 private:
  RoutingServiceImpl m_routing;
  Orx::Tools::RoleFunctionServer m_functions;
  std::unique_ptr<ZylManagerImpl> m_manager;
};

// What each role holds: role type -> site option.
const std::map<uint32_t, bool> kPovNode = {{0, true}, {3, true}};
const std::map<uint32_t, bool> kGuxNode = {{2, true}, {3, true}};
const std::map<uint32_t, bool> kGuxAndTcNode = {{1, true}, {2, true}, {3, true}};

TEST(ZylRepeaterLoopbackTest, ALoneRepeaterBecomesAgentAndTakesPovGuxAndTheSiteTrunkController) {
  Peer intermediary;
  const uint16_t base = 46300;
  // Only its own base is a destination, so it hears only itself and must take every role.
  LoopbackRepeater node(1, base, {base}, intermediary.Port());
  EXPECT_TRUE(Eventually([&] { return node.RowBits() == std::set<int>{1, 3, 4, 7, 9, 11}; }))
      << "bits " << ::testing::PrintToString(node.RowBits());
  EXPECT_EQ(node.Module(), kModuleAgent);
  // Roles 0, 1 and 3 are held, each with the site option.
  EXPECT_EQ(node.Held(), (std::map<uint32_t, bool>{{0, true}, {1, true}, {3, true}}));
}

TEST(ZylRepeaterLoopbackTest, ThreeRepeatersShareTheSiteRolesAndElectAgainWhenTheAgentStops) {
  Peer intermediary;
  const std::vector<uint16_t> bases = {46320, 46340, 46360};
  // Held by pointer so that the test can stop the agent midway with reset.
  auto first = std::make_unique<LoopbackRepeater>(1, bases[0], bases, intermediary.Port());
  LoopbackRepeater second(2, bases[1], bases, intermediary.Port());
  LoopbackRepeater third(3, bases[2], bases, intermediary.Port());
  // One agent, the lowest id; pov to the lowest, the site trunk controller to
  // the highest, gux on both slots to the others.
  EXPECT_TRUE(Eventually([&] {
    return first->Module() == kModuleAgent && second.Module() == kModulePeer && third.Module() == kModulePeer &&
           first->Held() == kPovNode && second.Held() == kGuxNode && third.Held() == kGuxAndTcNode &&
           first->RowBits() == std::set<int>{1, 4, 7, 9, 11} && second.RowBits() == std::set<int>{6, 7, 9, 11} &&
           third.RowBits() == std::set<int>{3, 6, 7, 9, 11};
  })) << "modules " << first->Module() << second.Module() << third.Module() << ", bits "
      << ::testing::PrintToString(first->RowBits()) << ::testing::PrintToString(second.RowBits())
      << ::testing::PrintToString(third.RowBits());

  // Destroying the first node stops its manager and routing service, so the others stop hearing it
  // and elect again.
  first.reset();
  // The second node is now the lowest id, so it becomes agent and takes pov. The third keeps the
  // trunk controller and gux.
  EXPECT_TRUE(Eventually([&] {
    return second.Module() == kModuleAgent && third.Module() == kModulePeer && second.Held() == kPovNode &&
           third.Held() == kGuxAndTcNode && second.RowBits() == std::set<int>{1, 4, 7, 9, 11} &&
           third.RowBits() == std::set<int>{3, 6, 7, 9, 11};
  })) << "modules " << second.Module() << third.Module() << ", bits " << ::testing::PrintToString(second.RowBits())
      << ::testing::PrintToString(third.RowBits());
}

}  // namespace
}  // namespace zyl_test
