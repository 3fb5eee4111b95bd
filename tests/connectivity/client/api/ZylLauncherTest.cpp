// The launcher through its C functions: setter sequences against the stored
// values and the local device id.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "connectivity/client/manager/ZylLauncher.h"

namespace {

using namespace Orx::Zyl;

// Owns one launcher made through the C interface and frees it at scope end, so each test or case
// starts from the defaults.
struct Launcher {
  Launcher() : handle(zyl_launcher_new()) {}
  ~Launcher() { zyl_launcher_delete(handle); }
  ZylLauncher* handle;
};

TEST(ZylLauncherTest, Defaults) {
  Launcher l;
  // The C handle is the C++ launcher itself, so its fields and LocalDeviceId can be read directly.
  const ZylLauncher& p = *l.handle;
  EXPECT_EQ(p.LocalDeviceId(), 0u);
  EXPECT_EQ(p.basePort, 65000);
  // Ports derived from the base: the ZYL port at base + 1 and the routing service at base + 4, so
  // 65000 gives 65001 and 65004.
  EXPECT_EQ(ZylPort(p.basePort), 65001);
  EXPECT_EQ(RoutingServicePort(p.basePort), 65004);
  EXPECT_EQ(p.deviceType, 0u);
  EXPECT_EQ(p.intermediaryIp, 0u);
  EXPECT_EQ(p.intermediaryPort, 0);
  EXPECT_FALSE(p.serialNumber.has_value());
  EXPECT_TRUE(p.redundantIntermediaries.empty());
  EXPECT_FALSE(p.tcCapable);
}

TEST(ZylLauncherTest, SetterSequences) {
  using Step = std::function<void(ZylLauncher*)>;
  // Each helper wraps one C setter and its arguments into a Step, so a case lists its calls in
  // order and runs them later on its own launcher.
  auto uint = [](const char* name, uint32_t value) { return Step([=](ZylLauncher* l) { zyl_launcher_set_uint_param(l, name, value); }); };
  auto flag = [](const char* name, int value) { return Step([=](ZylLauncher* l) { zyl_launcher_set_bool_param(l, name, value); }); };
  auto integer = [](const char* name, int value) { return Step([=](ZylLauncher* l) { zyl_launcher_set_int_param(l, name, value); }); };
  auto text = [](const char* name, const char* value) { return Step([=](ZylLauncher* l) { zyl_launcher_set_string_param(l, name, value); }); };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::function<void(const ZylLauncher&)> check;
  };
  // In these cases a later setter overwrites an earlier one. Names must match exactly, and a
  // setter of the wrong kind or a null name or value changes nothing. A number too wide for its
  // field is cut, so 70000 for the base port becomes 70000 - 65536 = 4464.
  const Case cases[] = {
      {"server then receiver site", {uint("server_id", 5), uint("receiver_site_id", 7)},
       [](const ZylLauncher& p) { EXPECT_EQ(ServerIdOf(p.LocalDeviceId()), 7u); }},
      {"receiver site then server", {uint("receiver_site_id", 7), uint("server_id", 5)},
       [](const ZylLauncher& p) { EXPECT_EQ(ServerIdOf(p.LocalDeviceId()), 5u); }},
      {"site 1024 stored, id says site 0", {uint("site_id", 1024)},
       [](const ZylLauncher& p) {
         // The stored site id keeps 1024, while the site bits inside the local device id read back
         // 0.
         EXPECT_EQ(p.siteId, 1024);
         EXPECT_EQ(SiteIdOf(p.LocalDeviceId()), 0u);
       }},
      {"whole id", {uint("site_id", 3), uint("server_id", 2), uint("peer_id", 5), uint("redundancy_group", 1)},
       [](const ZylLauncher& p) { EXPECT_EQ(p.LocalDeviceId(), 99409u); }},
      {"redundancy 2 gives bit 1", {uint("redundancy_group", 2)},
       [](const ZylLauncher& p) { EXPECT_EQ(RedundancyBitOf(p.LocalDeviceId()), 1u); }},
      {"redundancy 256 is stored as 0", {uint("redundancy_group", 256)},
       [](const ZylLauncher& p) { EXPECT_EQ(RedundancyBitOf(p.LocalDeviceId()), 0u); }},
      {"base port cut to 16 bits", {uint("base_port", 70000)}, [](const ZylLauncher& p) { EXPECT_EQ(p.basePort, 4464); }},
      {"int setter does nothing", {integer("base_port", 1234)}, [](const ZylLauncher& p) { EXPECT_EQ(p.basePort, 65000); }},
      {"near-miss name", {uint("Base_Port", 1234), uint("base_port ", 1)},
       [](const ZylLauncher& p) { EXPECT_EQ(p.basePort, 65000); }},
      {"number name at the flag setter", {flag("base_port", 1)}, [](const ZylLauncher& p) { EXPECT_EQ(p.basePort, 65000); }},
      {"flag name at the number setter", {uint("tc_capable", 1)}, [](const ZylLauncher& p) { EXPECT_FALSE(p.tcCapable); }},
      {"flag value 2 is true", {flag("tc_capable", 2), flag("qz_connection_status", -1)},
       [](const ZylLauncher& p) {
         // Any nonzero flag value counts as true, so 2 and -1 both set their flag.
         EXPECT_TRUE(p.tcCapable);
         EXPECT_TRUE(p.qzConnectionStatus);
       }},
      {"flag set and cleared", {flag("data_revert", 1), flag("data_revert", 0)},
       [](const ZylLauncher& p) { EXPECT_FALSE(p.dataRevert); }},
      {"serial number twice", {text("serial_number", "first"), text("serial_number", "second")},
       [](const ZylLauncher& p) { EXPECT_EQ(p.serialNumber, "second"); }},
      {"text at an unknown name", {text("serial", "x"), text("vaht_gateway_version", "1.2")},
       [](const ZylLauncher& p) {
         // An unknown name leaves the serial number unset, and the valid setter after it in the
         // same sequence still takes effect.
         EXPECT_FALSE(p.serialNumber.has_value());
         EXPECT_EQ(p.vahtGatewayVersion, "1.2");
       }},
      {"null name and value", {uint(nullptr, 1), flag(nullptr, 1), text(nullptr, "x"), text("serial_number", nullptr)},
       [](const ZylLauncher& p) { EXPECT_FALSE(p.serialNumber.has_value()); }},
      {"intermediary", {uint("intermediary_ip", 0x0A000001), uint("intermediary_port", 65536 + 500)},
       [](const ZylLauncher& p) {
         // The port is cut to 16 bits, so 65536 + 500 is stored as 500, while the 32-bit address
         // is kept whole.
         EXPECT_EQ(p.intermediaryIp, 0x0A000001u);
         EXPECT_EQ(p.intermediaryPort, 500);
       }},
  };
  // A fresh launcher per case keeps one case's setters from reaching the next, and SCOPED_TRACE
  // names the case that fails.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Launcher l;
    for (const Step& step : c.steps) step(l.handle);
    c.check(*l.handle);
  }
}

TEST(ZylLauncherTest, ListAppendsCopiesInOrder) {
  Launcher l;
  // Each element is server id, address and base port, in that order.
  ZylRedundantIntermediary elements[] = {{1, 0x0A000001, 50000}, {2, 0x0A000002, 50010}};
  const ZylRedundantIntermediaryList list{elements, 2};
  // Only the exact name with a non-null list appends. The plural name, the null name and the null
  // list are ignored, so the two valid calls give four entries.
  zyl_launcher_set_list_param(l.handle, "redundant_intermediary", &list);
  zyl_launcher_set_list_param(l.handle, "redundant_intermediaries", &list);
  zyl_launcher_set_list_param(l.handle, nullptr, &list);
  zyl_launcher_set_list_param(l.handle, "redundant_intermediary", nullptr);
  elements[0].server_id = 9;  // the launcher holds its own copy
  zyl_launcher_set_list_param(l.handle, "redundant_intermediary", &list);
  const auto& got = l.handle->redundantIntermediaries;
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].server_id, 1);
  EXPECT_EQ(got[1].base_port, 50010);
  // Entry 2 shows the change made after the first call and entry 0 does not: each call copies the
  // elements as they are at that moment.
  EXPECT_EQ(got[2].server_id, 9);
  EXPECT_EQ(got[3].address, 0x0A000002u);
  // Deleting a null launcher must do nothing harmful.
  zyl_launcher_delete(nullptr);
}

}  // namespace
