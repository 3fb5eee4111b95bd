// Which address a node's datagrams leave from: every node address kind x
// every destination kind x the host's addresses, against an oracle written
// from the rule as the README states it.
#include "connectivity/client/socket/SendSource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zyl_test {
namespace {

using Orx::Zyl::SendSource;

struct Address {
  const char* name;
  uint32_t value;
};

constexpr uint32_t kPrimary = 0x19090000u | 10;  // 25.9.0.10, the one the routing picks
constexpr uint32_t kSecond = 0x19090000u | 20;   // 25.9.0.20
constexpr uint32_t kElsewhere = 0x19090000u | 30;
constexpr uint32_t kLoopback = 0x7F000001u;

// The node leaves from its own address when the host has it and it is off
// loopback, for a destination off loopback (127.0.0.0/8); otherwise 0.
uint32_t Oracle(uint32_t own, const std::vector<platform::HostAddress>& host, uint32_t destination) {
  bool held = false;
  for (const auto& a : host) held = held || a.address == own;
  const auto loopback = [](uint32_t a) { return a >= 0x7F000000u && a <= 0x7FFFFFFFu; };
  return own != 0 && held && !loopback(own) && !loopback(destination) ? own : 0;
}

TEST(SendSourceTest, EveryNodeAddressToEveryDestination) {
  const Address owns[] = {{"the host's second address", kSecond},
                          {"the host's primary address", kPrimary},
                          {"an address the host does not have", kElsewhere},
                          {"loopback", kLoopback},
                          {"none", 0}};
  const Address destinations[] = {{"a peer", 0x19090001u},
                                  {"the site broadcast", 0x19FFFFFFu},
                                  {"127.0.0.1", kLoopback},
                                  {"127.3.2.1", 0x7F030201u},
                                  {"the node's own address", kSecond}};
  const std::vector<platform::HostAddress> host = {{kLoopback, 0xFF000000u, 0},
                                                   {kPrimary, 0xFF000000u, 0x19FFFFFFu},
                                                   {kSecond, 0xFF000000u, 0x19FFFFFFu}};
  const std::pair<const char*, std::vector<platform::HostAddress>> hosts[] = {
      {"a host of two addresses", host}, {"a host whose addresses are unknown", {}}};
  for (const auto& [hostName, addresses] : hosts) {
    for (const Address& own : owns) {
      const SendSource source(own.value, addresses);
      for (const Address& destination : destinations) {
        SCOPED_TRACE(std::string(hostName) + ", node at " + own.name + ", to " + destination.name);
        EXPECT_EQ(source.For(destination.value), Oracle(own.value, addresses, destination.value));
      }
    }
  }
  // A default source leaves everything to the routing.
  EXPECT_EQ(SendSource().For(0x19090001u), 0u);
}

}  // namespace
}  // namespace zyl_test
