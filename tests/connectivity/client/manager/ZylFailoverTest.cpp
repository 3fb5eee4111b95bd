// A failover and a handback in a simulated network of separate addresses
// (SimulatedNetwork): the primary and the alternate intermediary, two sites
// of one repeater each, a bridge and a gateway whose application confirms its
// activations. Once the alternate is active every node reaches it every
// refresh period, the agents' pushes to the gateway never pause, and one lost
// datagram beside a hostile sender costs no claim; after the handback the
// alternate lists no site it served.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/connectivity/client/manager/RepeaterTestSupport.h"
#include "tests/connectivity/client/manager/SimulatedNetwork.h"

namespace zyl_test {
namespace {

constexpr uint64_t kPeriodMs = 5000;
// A period and the latency of the simulated network: its timers are never late.
constexpr uint64_t kOnePeriod = kPeriodMs + 10;
constexpr uint16_t kBase = 50000;

constexpr uint32_t Address(int b, int c) { return (10u << 24) | (uint32_t(b) << 16) | (uint32_t(c) << 8) | 1u; }
constexpr uint32_t kPrimaryAddress = Address(0, 1);
constexpr uint32_t kAlternateAddress = Address(0, 2);
constexpr uint32_t kGatewayAddress = Address(0, 3);
constexpr uint32_t kAttacker = Address(6, 6);

const char* const kSites[] = {"site10", "site11"};
const char* const kReporters[] = {"site10", "site11", "bridge", "gateway"};

ZylLauncher Common(uint32_t ip) {
  ZylLauncher l;
  l.ip = ip;
  l.basePort = kBase;
  l.intermediaryIp = kPrimaryAddress;
  l.intermediaryPort = kBase;
  l.redundantIntermediaries = {{2, kAlternateAddress, kBase}};
  return l;
}

ZylLauncher Primary() {
  ZylLauncher l = Common(kPrimaryAddress);
  l.deviceType = 7;
  l.deviceModel = 2;
  l.primaryIntermediary = true;
  l.serverId = 1;
  return l;
}

ZylLauncher Alternate(bool redundancyBit) {
  ZylLauncher l = Common(kAlternateAddress);
  l.deviceType = 7;
  l.deviceModel = 2;
  l.alternateIntermediary = true;
  l.serverId = 2;
  l.redundancyGroup = redundancyBit ? 1 : 0;
  l.redundantIntermediaries.clear();
  return l;
}

ZylLauncher Site(int site) {
  ZylLauncher l = Common(Address(1, site));
  l.deviceType = 0;
  l.siteId = static_cast<uint16_t>(site);
  l.serverId = 1;
  l.peerId = 1;
  l.povCapable = l.tcCapable = l.guxCapable = true;
  return l;
}

ZylLauncher BridgeNode() {
  ZylLauncher l = Common(Address(0, 5));
  l.deviceType = 10;
  l.siteId = 1;
  l.serverId = 2;
  l.peerId = 5;
  return l;
}

ZylLauncher Gateway() {
  ZylLauncher l = Common(kGatewayAddress);
  l.deviceType = 3;
  l.serverId = 3;
  l.peerId = 2;
  return l;
}

// The network, started node by node `spacing` ms apart (the nodes' phases),
// with every datagram that arrives noted by (from, to, opcode).
struct Failover {
  Failover(bool alternateBit, uint64_t spacing) {
    net.watch = [this](const SimulatedNetwork::Datagram& d) {
      if (!d.from.empty()) arrivals[{d.from, d.to, d.opcode}].push_back(d.at);
    };
    net.Start("primary", Primary());
    net.RunFor(spacing);
    net.Start("alternate", Alternate(alternateBit));
    for (const char* site : kSites) {
      net.RunFor(spacing);
      net.Start(site, Site(std::string(site) == "site10" ? 10 : 11));
    }
    net.RunFor(spacing);
    net.Start("bridge", BridgeNode());
    net.RunFor(spacing);
    net.Start("gateway", Gateway());
  }

  std::vector<uint64_t>& Arrivals(const std::string& from, const std::string& to, uint32_t opcode) {
    return arrivals[{from, to, opcode}];
  }
  // The longest time between arrivals within [from, to], its ends counted
  // as arrivals (none in the window: the whole window).
  uint64_t LongestGap(const std::string& sender, const std::string& to, uint32_t opcode, uint64_t from,
                      uint64_t until) {
    uint64_t last = from;
    uint64_t longest = 0;
    for (uint64_t at : Arrivals(sender, to, opcode)) {
      if (at < from || at > until) continue;
      longest = std::max(longest, at - last);
      last = at;
    }
    return std::max(longest, until - last);
  }
  // The shortest time between two arrivals within [from, until].
  uint64_t ShortestGap(const std::string& sender, const std::string& to, uint32_t opcode, uint64_t from,
                       uint64_t until) {
    std::optional<uint64_t> last;
    uint64_t shortest = UINT64_MAX;
    for (uint64_t at : Arrivals(sender, to, opcode)) {
      if (at < from || at > until) continue;
      if (last) shortest = std::min(shortest, at - *last);
      last = at;
    }
    return shortest;
  }
  // When the node first heard the intermediary's answer after `after`.
  uint64_t FirstAnswer(const std::string& intermediary, const std::string& node, uint64_t after) {
    for (uint64_t at : Arrivals(intermediary, node, 4))
      if (at > after) return at;
    return UINT64_MAX;
  }
  static uint32_t OpcodeOf(const std::string& reporter) { return reporter.rfind("site", 0) == 0 ? 3 : 2; }

  SimulatedNetwork net;
  std::map<std::tuple<std::string, std::string, uint32_t>, std::vector<uint64_t>> arrivals;
};

// For alternates with and without the redundancy bit, and the nodes started
// at several spacings (so their periods fall in every order around the
// primary's stop): from each node's first answer by the alternate on, the
// node's row or site list reaches the alternate every period and its answers
// come back every period; the agents push their site list to the gateway
// every period from before the stop to the end, through the take over and
// the handback. Before the mend a node's row reached the alternate every
// other period (an alternate of redundancy bit 0 passed for the primary) and
// the pushes paused for three periods.
TEST(ZylFailoverTest, EveryNodeReachesTheActiveIntermediaryEveryPeriodAndThePushesNeverPause) {
  // Every line comes from this thread: the network runs on it.
  testing::internal::CaptureStdout();
  for (const bool alternateBit : {false, true}) {
    for (const uint64_t spacing : {700u, 1900u, 3100u, 4300u}) {
      SCOPED_TRACE("alternate's redundancy bit " + std::to_string(alternateBit) + ", spacing " +
                   std::to_string(spacing));
      Failover f(alternateBit, spacing);
      f.net.RunUntil(60000);
      const uint64_t stop = f.net.Now();
      f.net.Stop("primary");
      f.net.RunUntil(stop + 60000);
      for (const char* node : kReporters) {
        SCOPED_TRACE(node);
        const uint64_t answered = f.FirstAnswer("alternate", node, stop);
        ASSERT_LT(answered, stop + 30000) << "the alternate never answered";
        EXPECT_LE(f.LongestGap(node, "alternate", Failover::OpcodeOf(node), answered, f.net.Now()), kOnePeriod);
        EXPECT_LE(f.LongestGap("alternate", node, 4, answered, f.net.Now()), kOnePeriod);
        // Once a period, not twice: a second copy would only cost the
        // alternate an answer (the gateway's confirmations go to every
        // intermediary at once besides).
        if (std::string(node) != "gateway") {
          EXPECT_GE(f.ShortestGap(node, "alternate", Failover::OpcodeOf(node), answered, f.net.Now()), kPeriodMs - 10);
        }
      }
      // The primary returns: the alternate hands back.
      const uint64_t back = f.net.Now();
      f.net.Start("primary", Primary());
      f.net.RunUntil(back + 40000);
      for (const char* node : kReporters) {
        SCOPED_TRACE(node);
        const uint64_t answered = f.FirstAnswer("primary", node, back);
        ASSERT_LT(answered, back + kOnePeriod) << "the primary never answered";
        EXPECT_LE(f.LongestGap(node, "primary", Failover::OpcodeOf(node), answered, f.net.Now()), kOnePeriod);
      }
      for (const char* site : kSites) {
        SCOPED_TRACE(site);
        EXPECT_LE(f.LongestGap(site, "gateway", 3, 40000, f.net.Now()), kOnePeriod);
      }
    }
  }
  // A rule that refuses genuine traffic is a fault too.
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("Warning"), std::string::npos) << out;
}

// From the primary's stop on, a hostile address claims the genuine nodes'
// ids every 0.5 s: a site list under site 10's agent id and a row under the
// gateway's id, each naming the hostile address, to the alternate, and the
// same site list to the gateway. The standby has heard no list since the
// stop, and the nodes turn to it only from their second period without an
// answer. Once it has taken their datagrams, one genuine datagram of each
// kind is lost. The genuine senders keep every claim at every sample: the
// alternate hears site 10 and the gateway at their own addresses (or not
// yet), answers the gateway there, and the gateway's view puts site 10's
// agent where it is. Through the handback, the hostile address at the
// returning primary too, neither intermediary hears site 10 anywhere else.
TEST(ZylFailoverTest, AHostileSenderFromThePrimarysStopAndOneLostDatagramCostNoClaim) {
  for (const bool alternateBit : {false, true}) {
    for (const uint64_t spacing : {700u, 3100u}) {
      SCOPED_TRACE("alternate's redundancy bit " + std::to_string(alternateBit) + ", spacing " +
                   std::to_string(spacing));
      Failover f(alternateBit, spacing);
      f.net.RunUntil(60000);
      const uint64_t stop = f.net.Now();
      f.net.Stop("primary");
      const auto& site10 = f.net["site10"];
      const DeviceId agent = site10.launcher.LocalDeviceId();
      const DeviceId gateway = f.net["gateway"].launcher.LocalDeviceId();
      const DeviceId siteBits = SiteBitsOf(agent);
      ZylManagerImpl& alternate = *f.net["alternate"].manager;

      // One of each genuine kind lost, once the alternate has taken them.
      std::map<std::pair<std::string, std::string>, bool> lost;
      const uint64_t lossFrom = stop + 32000;
      f.net.drop = [&](const SimulatedNetwork::Datagram& d) {
        if (d.at < lossFrom) return false;
        const bool kind = (d.from == "site10" && (d.opcode == 3)) || (d.from == "gateway" && d.opcode == 2);
        if (!kind || (d.to != "alternate" && d.to != "gateway")) return false;
        return !std::exchange(lost[{d.from, d.to}], true);
      };
      const Bytes siteList = ListBytes(3, agent, {NewRow(agent, 0, kAttacker, kBase, 1u << 1)});
      const Bytes gatewayRow = [&] {
        std::unique_ptr<DevicePropertyTablePDU> row(NewRow(gateway, 3, kAttacker, kBase));
        return EncodeUnit(*row);
      }();
      std::function<void()> hostile = [&] {
        f.net.Send(kAttacker, ZylPort(kBase), kAlternateAddress, ZylPort(kBase), siteList);
        f.net.Send(kAttacker, ZylPort(kBase), kAlternateAddress, ZylPort(kBase), gatewayRow);
        f.net.Send(kAttacker, ZylPort(kBase), kGatewayAddress, ZylPort(kBase), siteList);
        f.net.At(f.net.Now() + 500, hostile);
      };
      f.net.At(stop, hostile);
      const auto gatewayRowAt = [&] {
        for (const auto& row : alternate.FullTemplate().m_dptList)
          if (CodecRowTraits::IdOf(*row) == gateway) return CodecRowTraits::Address(*row);
        return 0u;
      };
      for (uint64_t t = stop + 250; t < stop + 72000; t += 500) {
        f.net.RunUntil(t);
        // Before the take over the standby files nothing.
        const bool settled = t > stop + 30000;
        const uint32_t siteAt = alternate.SiteHeardFrom(siteBits).value_or(0);
        if (settled || siteAt != 0) {
          ASSERT_EQ(siteAt, site10.launcher.ip) << "at " << t - stop << " ms after the stop";
        }
        const uint32_t rowAt = gatewayRowAt();
        if (settled || rowAt != 0) {
          ASSERT_EQ(rowAt, kGatewayAddress) << "at " << t - stop << " ms after the stop";
        }
        const auto viewed = f.net["gateway"].routing->FindDeviceRow(agent);
        ASSERT_NE(viewed, nullptr);
        ASSERT_EQ(CodecRowTraits::Address(*viewed), site10.launcher.ip) << "at " << t - stop << " ms after the stop";
      }
      EXPECT_EQ(lost.size(), 3u);
      // The alternate's answers went to the gateway, none to the hostile address.
      EXPECT_GT(f.Arrivals("alternate", "gateway", 4).back(), f.net.Now() - kOnePeriod);

      // The handback, the hostile address now at the returning primary too:
      // the alternate that steps down still knows where site 10 speaks from,
      // and the primary learns it from the hand-back.
      const uint64_t back = f.net.Now();
      f.net.Start("primary", Primary());
      std::function<void()> atPrimary = [&] {
        f.net.Send(kAttacker, ZylPort(kBase), kPrimaryAddress, ZylPort(kBase), siteList);
        f.net.Send(kAttacker, ZylPort(kBase), kPrimaryAddress, ZylPort(kBase), gatewayRow);
        f.net.At(f.net.Now() + 500, atPrimary);
      };
      f.net.At(back, atPrimary);
      ZylManagerImpl& primary = *f.net["primary"].manager;
      for (uint64_t t = back + 250; t < back + 40000; t += 500) {
        f.net.RunUntil(t);
        for (ZylManagerImpl* node : {&alternate, &primary}) {
          const uint32_t siteAt = node->SiteHeardFrom(siteBits).value_or(0);
          if (siteAt != 0) {
            ASSERT_EQ(siteAt, site10.launcher.ip) << "at " << t - back << " ms after the primary's return";
          }
        }
      }
      EXPECT_EQ(primary.SiteHeardFrom(siteBits), site10.launcher.ip);
      EXPECT_EQ(f.net["gateway"].routing->FindDeviceRow(agent) != nullptr &&
                    CodecRowTraits::Address(*f.net["gateway"].routing->FindDeviceRow(agent)) == site10.launcher.ip,
                true);
    }
  }
}

// After the handback the alternate lists none of the sites it served, so a
// repeater stopped since then lists nowhere but where it is expired.
TEST(ZylFailoverTest, AfterTheHandbackTheAlternateListsNoSiteItServed) {
  Failover f(false, 1900);
  f.net.RunUntil(60000);
  f.net.Stop("primary");
  f.net.RunFor(40000);
  std::vector<DeviceId> ids;
  f.net["alternate"].routing->CollectDeviceIds(ids);
  const DeviceId site11 = f.net["site11"].launcher.LocalDeviceId();
  ASSERT_NE(std::find(ids.begin(), ids.end(), site11), ids.end()) << "site 11 is not served";
  f.net.Start("primary", Primary());
  f.net.RunFor(20000);
  f.net.Stop("site11");
  f.net.RunFor(30000);
  for (const char* name : {"alternate", "primary"}) {
    SCOPED_TRACE(name);
    ids.clear();
    f.net[name].routing->CollectDeviceIds(ids);
    EXPECT_EQ(std::find(ids.begin(), ids.end(), site11), ids.end());
  }
}

}  // namespace
}  // namespace zyl_test
