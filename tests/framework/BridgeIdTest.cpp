/*
 * Tests how a bridge id is chosen from the host's resolved addresses. ChooseBridgeId keeps only
 * private IPv4 addresses as candidates, in the order given and with duplicates, and picks the
 * largest as a host-order integer, or 0 when there is none. IsPrivateIPv4 is checked at the edges
 * of 10/8, 172.16/12 and 192.168/16, and resolving the host's own name must not throw.
 */
#include "framework/BridgeId.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using boost::asio::ip::make_address;

// make_address throws on text it cannot parse, so every case string must be a valid address.
std::vector<boost::asio::ip::address> Addresses(const std::vector<std::string>& texts) {
  std::vector<boost::asio::ip::address> out;
  for (const std::string& t : texts) out.push_back(make_address(t));
  return out;
}

// to_uint gives the address in host order, the form in which candidates and the chosen id are
// compared.
uint32_t V4(const char* text) { return boost::asio::ip::make_address_v4(text).to_uint(); }

TEST(BridgeIdTest, ChoosesLargestPrivateAddress) {
  struct Case {
    const char* name;
    std::vector<std::string> resolved;
    uint32_t want;
    std::vector<uint32_t> candidates;
  };
  const std::vector<Case> cases = {
      {"two private ranges", {"10.1.2.3", "192.168.0.5"}, 3232235525u, {V4("10.1.2.3"), V4("192.168.0.5")}},
      {"larger first", {"192.168.1.20", "10.0.0.1"}, 3232235796u, {V4("192.168.1.20"), V4("10.0.0.1")}},
      {"only loopback", {"127.0.0.1"}, 0, {}},
      {"only public", {"8.8.8.8", "172.32.0.1", "192.169.0.1", "11.0.0.1"}, 0, {}},
      {"172.16/12 edges", {"172.16.0.0", "172.31.255.255", "172.15.255.255"}, V4("172.31.255.255"),
       {V4("172.16.0.0"), V4("172.31.255.255")}},
      {"IPv6 skipped", {"::1", "fe80::1", "fd00::1", "10.9.9.9"}, V4("10.9.9.9"), {V4("10.9.9.9")}},
      {"nothing resolved", {}, 0, {}},
      {"duplicates listed twice", {"10.0.0.2", "10.0.0.2"}, V4("10.0.0.2"), {V4("10.0.0.2"), V4("10.0.0.2")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BridgeIdChoice choice = ChooseBridgeId(Addresses(c.resolved));
    EXPECT_EQ(choice.bridgeId, c.want);
    EXPECT_EQ(choice.candidates, c.candidates);
  }
}

TEST(BridgeIdTest, PrivateRanges) {
  struct Case {
    const char* address;
    bool isPrivate;
  };
  const Case cases[] = {
      {"10.0.0.0", true},       {"10.255.255.255", true}, {"9.255.255.255", false}, {"172.16.0.1", true},
      {"172.31.0.1", true},     {"172.32.0.1", false},    {"192.168.0.0", true},    {"192.167.255.255", false},
      {"127.0.0.1", false},     {"127.10.0.1", false},    {"0.0.0.0", false},       {"255.255.255.255", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(IsPrivateIPv4(V4(c.address)), c.isPrivate);
  }
}

TEST(BridgeIdTest, ResolvesOwnHostName) {
  // The host's own name resolves on every machine that runs the tests (at the
  // least to a loopback address); what it resolves to is the host's business.
  EXPECT_NO_THROW(ResolveOwnHostAddresses());
}

}  // namespace
