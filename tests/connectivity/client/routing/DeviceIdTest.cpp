// Device ids, addresses and the port plan.

#include <gtest/gtest.h>

#include <random>

#include "connectivity/client/routing/DeviceId.h"

namespace {

using namespace Orx::Zyl;

// Tests the packing of device ids and the address and port helpers built on them. MakeDeviceId
// puts the site at bit 15 (10 bits), the server at bit 9 (6 bits), the peer at bit 4 (5 bits) and
// the redundancy at bit 0, and the Of functions read each field back. The remaining tests cover
// redundant-pair checks, address arithmetic with 32-bit wrap, and service ports as offsets from a
// base port that wrap in 16 bits.
TEST(DeviceIdTest, ComposesAndSplits) {
  struct Case {
    const char* name;
    uint32_t site, server, peer, redundancy;
    DeviceId want;
  };
  // Worked example: 3<<15 is 98304, 2<<9 is 1024, 5<<4 is 80, plus 1 makes 99409. A field that is
  // too large keeps only its low bits, so site 1024 adds nothing and redundancy 7 adds 1.
  const Case cases[] = {
      {"example", 3, 2, 5, 1, 99409},
      {"only bit 0 of the redundancy counts", 3, 2, 5, 7, 99409},
      {"site 1024 is cut", 1024, 0, 0, 0, 0},
      {"server 64 is cut", 0, 64, 0, 0, 0},
      {"peer 32 is cut", 0, 0, 32, 0, 0},
      {"every field full", 1023, 63, 31, 1, 0x1FFFFF1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MakeDeviceId(c.site, c.server, c.peer, c.redundancy), c.want);
  }
  EXPECT_EQ(SiteBitsOf(99409), 3u << 15);
}

TEST(DeviceIdTest, RoundTripsEveryValidId) {
  std::mt19937 random(7);
  for (int i = 0; i < 10000; ++i) {
    const uint32_t site = random() % 1024, server = random() % 64, peer = random() % 32, redundancy = random() % 2;
    const DeviceId id = MakeDeviceId(site, server, peer, redundancy);
    ASSERT_EQ(SiteIdOf(id), site);
    ASSERT_EQ(ServerIdOf(id), server);
    ASSERT_EQ(PeerIdOf(id), peer);
    ASSERT_EQ(RedundancyBitOf(id), redundancy);
    // Bits 1 to 3 and 25 to 31 are never set by any valid id.
    ASSERT_EQ(id & 0xFE00000Eu, 0u);
    ASSERT_EQ(MakeDeviceId(SiteIdOf(id), ServerIdOf(id), PeerIdOf(id), RedundancyBitOf(id)), id);
  }
}

TEST(DeviceIdTest, RedundantPairs) {
  struct Case {
    const char* name;
    DeviceId a, b;
    bool zeroOne, oneZero;
  };
  // A pair needs the same site and peer with opposite redundancy bits, and the server may differ.
  // zeroOne means a carries bit 0 and b carries bit 1; oneZero is the reverse.
  const Case cases[] = {
      {"zero then one", 99408, 99409, true, false},
      {"one then zero", 99409, 99408, false, true},
      {"peers differ", 99408, MakeDeviceId(3, 2, 6, 1), false, false},
      {"sites differ", 99408, MakeDeviceId(4, 2, 5, 1), false, false},
      {"servers differ, still a pair", MakeDeviceId(3, 1, 5, 0), MakeDeviceId(3, 9, 5, 1), true, false},
      {"same bit", 99409, 99409, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsZeroOnePair(c.a, c.b), c.zeroOne);
    EXPECT_EQ(IsOneZeroPair(c.a, c.b), c.oneZero);
  }
}

TEST(DeviceIdTest, Addresses) {
  const uint32_t row = 0x0A010200;  // 10.1.2.0
  EXPECT_EQ(RepeaterAddress(row, MakeDeviceId(1, 0, 5, 1)), 0x0A010225u);  // 10.1.2.37
  // With id 0 the offset added to the row works out to 21, since 0xFFFFFFFF plus 21 wraps to 20.
  EXPECT_EQ(RepeaterAddress(0xFFFFFFFFu, MakeDeviceId(0, 0, 0, 0)), 20u);  // 32-bit wrap
  // The site controller sits 3 above the row address, and the next address is 1 above it.
  EXPECT_EQ(SiteControllerAddress(row), row + 3);
  EXPECT_EQ(NextAddress(row), row + 1);
  EXPECT_EQ(LoopbackAddress(), 0x7F000001u);
}

TEST(DeviceIdTest, ServicePorts) {
  struct Case {
    uint32_t kind;
    uint16_t at65000, at65535;
  };
  // Most kinds give the base plus a fixed offset, such as kind 1 giving 65000 + 2. At base 65535
  // the sum wraps, so 65535 + 2 gives 1. Kind 0 gives 161 whatever the base, and kinds 3, 7, 12
  // and 255 give 0.
  const Case cases[] = {
      {0, 161, 161},     {1, 65002, 1},  {2, 65003, 2}, {3, 0, 0},     {4, 65001, 0},
      {5, 65008, 7},     {6, 65009, 8},  {7, 0, 0},     {8, 65002, 1}, {9, 65008, 7},
      {10, 65009, 8},    {11, 65014, 13}, {12, 0, 0},   {255, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(ServicePort(c.kind, 65000), c.at65000);
    EXPECT_EQ(ServicePort(c.kind, 65535), c.at65535);
  }
  // The offsets here are 1 and 4, so base 65535 wraps them to 0 and 3, and the default base gives
  // 65004, which makes it 65000.
  EXPECT_EQ(ZylPort(65535), 0);
  EXPECT_EQ(RoutingServicePort(65535), 3);
  EXPECT_EQ(RoutingServicePort(kDefaultBasePort), 65004);
}

TEST(DeviceIdTest, PortRecordOfARow) {
  auto bit = [](uint32_t n) { return 1u << n; };
  struct Case {
    const char* name;
    uint32_t type;
    uint32_t roles;
    DevicePorts want;
  };
  // With base 50000, a repeater opens ports only for roles 3, 4, 6 and 7. Bit 2 opens nothing on
  // type 0 but opens base + 3 on type 7. Type 1 with bit 4 gets only base + 2, in another field.
  const uint16_t b = 50000;
  const Case cases[] = {
      {"repeater without roles", 0, 0, {true, 0, 0, 0, 0, 161, 162, 0, 0, 0, 0, 0, 0, 50014}},
      {"repeater with every role", 0, bit(3) | bit(4) | bit(6) | bit(7),
       {true, 50002, 50008, 50009, 50003, 161, 162, 0, 0, 0, 0, 0, 0, 50014}},
      {"repeater with the system tc bit only", 0, bit(2), {true, 0, 0, 0, 0, 161, 162, 0, 0, 0, 0, 0, 0, 50014}},
      {"type 7 with bit 2", 7, bit(2), {true, 0, 0, 0, 50003, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"type 7 without bit 2", 7, bit(3), {true, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"type 1", 1, bit(4), {true, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 50002, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DevicePortsOf(c.type, b, c.roles), c.want);
  }
  // A default-constructed record is not found, which sets it apart from every looked-up row above.
  EXPECT_FALSE(DevicePorts{}.found);
}

}  // namespace
