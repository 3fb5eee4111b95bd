// A repeater's start against the host's addresses: it takes part only where
// it lives at its site's plan address on the site broadcast's network, and
// otherwise the Error names what to change.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connectivity/client/api/AddressPlanCheck.h"

namespace zyl_test {
namespace {

using namespace Orx::Zyl;

constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }

const platform::HostAddress kLoopback{Ip(127, 0, 0, 1), Ip(255, 0, 0, 0), 0};
// Site 1, server 1, peer 1: the plan puts it at the site's address + 24.
const DeviceId kPeer1 = MakeDeviceId(1, 1, 1, 0);

struct Case {
  const char* name;
  uint32_t ip;                                   // the launcher's
  std::vector<platform::HostAddress> interfaces;  // the host's, loopback added
  std::vector<const char*> fault;                // parts of the Error's text; none: it starts
};

TEST(AddressPlanCheckTest, ARepeaterStartsOnlyAtItsPlanAddressOnTheSiteBroadcastsNetwork) {
  const platform::HostAddress plan8{Ip(25, 9, 1, 25), Ip(255, 0, 0, 0), Ip(25, 255, 255, 255)};
  const Case cases[] = {
      {"started with the site's address, living at its plan address", Ip(25, 9, 1, 1), {plan8}, {}},
      {"on loopback: its site runs on this host", Ip(127, 0, 0, 1), {}, {}},
      {"started with its own interface address", Ip(25, 9, 1, 25), {plan8},
       {"started with ip 25.9.1.25, an address of this host", "puts device 33296 at 25.9.1.49",
        "ip=25.9.1.1 puts this one at 25.9.1.25", "give this host the address 25.9.1.49"}},
      {"living outside the site broadcast's network", Ip(10, 1, 1, 1),
       {{Ip(10, 1, 1, 25), Ip(255, 0, 0, 0), Ip(10, 255, 255, 255)}},
       {"lives at 10.1.1.25, whose interface broadcasts to 10.255.255.255", "addresses in 25.0.0.0/8"}},
      {"a network of 25/8 narrower than the site broadcast's", Ip(25, 9, 1, 1),
       {{Ip(25, 9, 1, 25), Ip(255, 255, 255, 0), Ip(25, 9, 1, 255)}}, {"broadcasts to 25.9.1.255"}},
      {"neither address on this host", Ip(25, 9, 1, 1), {{Ip(25, 9, 0, 7), Ip(255, 0, 0, 0), Ip(25, 255, 255, 255)}},
       {"puts device 33296 at 25.9.1.25", "neither that nor 25.9.1.1", "give this host the address 25.9.1.25"}},
  };
  for (const Case& c : cases) {
    std::vector<platform::HostAddress> host = c.interfaces;
    host.push_back(kLoopback);
    const std::string fault = RepeaterAddressFault(c.ip, kPeer1, host);
    if (c.fault.empty()) {
      EXPECT_EQ(fault, "") << c.name;
      continue;
    }
    for (const char* part : c.fault) EXPECT_NE(fault.find(part), std::string::npos) << c.name << ": " << fault;
  }
  // A host whose addresses the system does not give: nothing can be told.
  EXPECT_EQ(RepeaterAddressFault(Ip(25, 9, 1, 1), kPeer1, {}), "");
}

TEST(AddressPlanCheckTest, TheHostsAddressesIncludeLoopback) {
  const auto host = platform::HostAddresses();
  ASSERT_FALSE(host.empty());
  bool loopback = false;
  for (const auto& a : host) loopback = loopback || a.address == Ip(127, 0, 0, 1);
  EXPECT_TRUE(loopback);
}

}  // namespace
}  // namespace zyl_test
