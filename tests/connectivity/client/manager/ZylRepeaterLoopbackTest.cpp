// Repeaters of one site on loopback: real socket services, a short refresh,
// each broadcast fanned out to every node's ZYL port, and one role-function
// stand-in per node answering its assignments.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "tests/connectivity/client/manager/RepeaterTestSupport.h"
#include "tests/connectivity/client/socket/SocketTestSupport.h"
#include "tools/zylpeer/RoleFunction.h"

namespace zyl_test {
namespace {

// The refresh is kept short so that several refresh periods pass in real time within one
// Eventually.
constexpr uint16_t kSite = 7;
constexpr uint32_t kRefreshMs = 150;

// Collects the indices of set bits 0 to 12; higher bits are dropped. For example, mask 0x2A gives
// {1, 3, 5}.
std::set<int> Bits(uint32_t mask) {
  std::set<int> bits;
  for (int bit = 0; bit < 13; ++bit)
    if ((mask >> bit) & 1u) bits.insert(bit);
  return bits;
}

// Polls every 20 ms until kPatience has elapsed, then checks once more, so a condition that turns
// true right at the deadline still counts.
bool Eventually(const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

class LoopbackRepeater {
 public:
  // Both the routing service and the launcher get intermediaryZylPort - 1, the same one-below
  // offset the third test gives the observer's base.
  LoopbackRepeater(uint8_t peer, uint16_t base, const std::vector<uint16_t>& siteBases, uint16_t intermediaryZylPort)
      : m_routing(base, kSite, 1, peer, 0x7F000001,
                  static_cast<uint16_t>(intermediaryZylPort - 1), 0, false),
        m_functions(Orx::Tools::RoleFunctionOptions{base, MakeDeviceId(kSite, 1, peer, 0)}, nullptr) {
    ZylManagerOptions options;
    options.refreshMs = kRefreshMs;
    // Every site base becomes a loopback broadcast destination, the node's own included, so each
    // broadcast reaches every node of the test.
    for (uint16_t b : siteBases) options.broadcastDestinations.push_back({0x7F000001, ZylPort(b)});
    ZylLauncher launcher = RepeaterLauncher(kSite, peer, base);
    launcher.intermediaryPort = static_cast<uint16_t>(intermediaryZylPort - 1);
    m_manager = std::make_unique<ZylManagerImpl>(launcher, m_routing, std::move(options));
    // Construction problems are reported with EXPECT rather than ASSERT, because a fatal assertion
    // cannot return from a constructor.
    EXPECT_TRUE(m_functions.Ok()) << m_functions.Error();
    EXPECT_EQ(m_manager->Start(), 1);
  }
  // The manager is stopped before the routing service it was built on, and then the members are
  // destroyed in reverse order.
  ~LoopbackRepeater() {
    m_manager->Stop();
    m_routing.Stop();
  }

  uint32_t Module() const { return m_manager->CurrentModuleType(); }
  std::set<int> RowBits() const { return Bits(RolesOf(*m_manager->LocalRowCopy())); }
  std::map<uint32_t, bool> Held() { return m_functions.Held(); }
  ZylManagerImpl& Manager() { return *m_manager; }

 private:
  // Declaration order matters: m_routing and m_functions are fully built before the constructor
  // body creates and starts m_manager, which takes m_routing by reference.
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
  const uint16_t base = 61400;
  LoopbackRepeater node(1, base, {base}, intermediary.Port());
  EXPECT_TRUE(Eventually([&] { return node.RowBits() == std::set<int>{1, 3, 4, 7, 9, 11}; }))
      << "bits " << ::testing::PrintToString(node.RowBits());
  EXPECT_EQ(node.Module(), kModuleAgent);
  EXPECT_EQ(node.Held(), (std::map<uint32_t, bool>{{0, true}, {1, true}, {3, true}}));
}

// first is held by unique_ptr so that it can be destroyed mid-test, which takes the elected agent
// away.
TEST(ZylRepeaterLoopbackTest, ThreeRepeatersShareTheSiteRolesAndElectAgainWhenTheAgentStops) {
  Peer intermediary;
  const std::vector<uint16_t> bases = {61420, 61440, 61460};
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

  // With the lowest id gone, second must become the agent and take over the pov, while third keeps
  // gux and the site trunk controller.
  first.reset();
  EXPECT_TRUE(Eventually([&] {
    return second.Module() == kModuleAgent && third.Module() == kModulePeer && second.Held() == kPovNode &&
           third.Held() == kGuxAndTcNode && second.RowBits() == std::set<int>{1, 4, 7, 9, 11} &&
           third.RowBits() == std::set<int>{3, 6, 7, 9, 11};
  })) << "modules " << second.Module() << third.Module() << ", bits " << ::testing::PrintToString(second.RowBits())
      << ::testing::PrintToString(third.RowBits());
}

// Sends until stopped, every period, on a thread of its own.
class Repeating {
 public:
  // m_stop is declared before m_thread, so it is initialised before the thread first reads it. The
  // destructor sets it and joins, waiting at most one period plus one send.
  Repeating(uint16_t port, Bytes bytes, std::chrono::milliseconds period)
      : m_thread([this, port, bytes, period] {
          Peer sender;
          while (!m_stop) {
            sender.SendTo(port, bytes);
            std::this_thread::sleep_for(period);
          }
        }) {}
  ~Repeating() {
    m_stop = true;
    m_thread.join();
  }

 private:
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

TEST(ZylRepeaterLoopbackTest, AnIntermediarysListsMoveTheAgentToSystemTrunkingAndItsSilenceBack) {
  Peer intermediary;
  Peer observer;  // hears the agent's broadcasts
  const uint16_t base = 61480;
  LoopbackRepeater node(1, base, {base, static_cast<uint16_t>(observer.Port() - 1)}, intermediary.Port());
  ASSERT_TRUE(Eventually([&] { return node.RowBits() == std::set<int>{1, 3, 4, 7, 9, 11}; }));
  const DeviceId local = node.Manager().GetLocalId();
  Peer application;  // a WOV application of the intermediary's list, on loopback
  {
    // The lists repeat at the refresh period only while this block lasts; leaving it stops them,
    // and the node must then notice the silence.
    Repeating lists(ZylPort(base),
                    ListBytes(4, MakeDeviceId(0, 1, 0, 0),
                              {NewRow(MakeDeviceId(0, 1, 3, 0), 1, 0x7F000001, static_cast<uint16_t>(application.Port() - 1))}),
                    std::chrono::milliseconds(kRefreshMs));
    EXPECT_TRUE(Eventually([&] { return node.RowBits() == std::set<int>{1, 4, 7, 10, 12}; }))
        << ::testing::PrintToString(node.RowBits());
    EXPECT_EQ(node.Held(), (std::map<uint32_t, bool>{{0, false}, {3, false}}));
  }
  // The agent's site list reaches the application where the routing service finds it.
  Bytes siteList;
  // The row names the application's port minus one as its base, so the site list relayed to that
  // device arrives on the application's socket.
  ASSERT_TRUE(application.Receive(siteList));
  auto received = ZylCodec::DecodeWhole<PropertyTableListPDU>(siteList.data(), siteList.size());
  ASSERT_TRUE(received);
  EXPECT_EQ(ZylCodec::ListOpcode(*received), 3u);
  EXPECT_EQ(ZylCodec::ListSource(*received), local);
  // Silent: an empty opcode-4 list under the agent's own id, then site trunking again.
  bool withdrawn = false;
  const auto end = std::chrono::steady_clock::now() + kPatience;
  Bytes bytes;
  // The loop ends at the first empty opcode-4 list under the local id, at the deadline, or when a
  // receive times out.
  while (!withdrawn && std::chrono::steady_clock::now() < end && observer.Receive(bytes, kPatience)) {
    auto list = ZylCodec::DecodeWhole<PropertyTableListPDU>(bytes.data(), bytes.size());
    withdrawn = list && ZylCodec::ListOpcode(*list) == 4 && list->m_dptList.count() == 0 && ZylCodec::ListSource(*list) == local;
  }
  EXPECT_TRUE(withdrawn);
  EXPECT_TRUE(Eventually([&] { return node.RowBits() == std::set<int>{1, 3, 4, 7, 9, 11}; }))
      << ::testing::PrintToString(node.RowBits());
}

TEST(ZylRepeaterLoopbackTest, AVersionZeroDeviceGetsSixReleasesAtItsRepeaterAddress) {
  Peer intermediary;
  const uint16_t base = 61500;
  const uint16_t deviceBase = 61520;
  LoopbackRepeater node(1, base, {base}, intermediary.Port());
  ASSERT_TRUE(Eventually([&] { return node.Manager().CurrentModuleType() == kModuleAgent; }));
  // Peer 4 of the site, whose row comes from the address it names: its
  // functions are at that address + 21 + 3 * 4.
  const DeviceId old = MakeDeviceId(kSite, 1, 4, 0);
  const uint32_t address = 0x7F000001;
  // The ports deviceBase + 8, + 9 and + 2 are where the releases are expected, all at address +
  // 33, the function address the comment above derives.
  Peer gux1(deviceBase + 8, address + 33), gux2(deviceBase + 9, address + 33), pov(deviceBase + 2, address + 33);
  std::unique_ptr<DevicePropertyTablePDU> row(NewRow(old, 0, address, deviceBase, 0, 0));
  Peer device;
  device.SendTo(ZylPort(base), EncodeUnit(*row));
  for (Peer* functions : {&gux1, &gux2, &pov}) {
    std::set<bool> options;
    Bytes bytes;
    // At most two releases are read per function. If a receive fails, the set holds fewer options
    // and the check below fails.
    for (int n = 0; n < 2 && functions->Receive(bytes); ++n) {
      const DecodedAssignment a = DecodeAssignment(bytes);
      EXPECT_EQ(a.action, 1u);
      options.insert(a.site);
    }
    EXPECT_EQ(options, (std::set<bool>{false, true}));
  }
}

TEST(ZylRepeaterLoopbackTest, AlarmsOfTheLocalDeviceSetItsStatusAndModule) {
  Peer intermediary;
  const uint16_t base = 61540;
  LoopbackRepeater node(1, base, {base}, intermediary.Port());
  const DeviceId local = node.Manager().GetLocalId();
  struct Step {
    uint32_t repeaterState, status, module;
  };
  Peer device;
  // The steps run in order on one node, so each step starts from the status and module the
  // previous one left.
  for (const Step& step : {Step{1, 0, kModuleRedundancy}, Step{6, 3, kModuleRedundancy}, Step{0, 1, kModuleUnknown},
                           Step{5, 2, kModuleRedundancy}, Step{7, 1, kModuleRedundancy}, Step{3, 1, kModuleRedundancy}}) {
    SCOPED_TRACE(step.repeaterState);
    device.SendTo(ZylPort(base), AlarmBytes(local, step.repeaterState));
    EXPECT_TRUE(Eventually([&] {
      return CodecRowTraits::DeviceStatus(*node.Manager().LocalRowCopy()) == step.status &&
             node.Manager().CurrentModuleType() == step.module;
    }));
  }
}

}  // namespace
}  // namespace zyl_test
