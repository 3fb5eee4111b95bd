// The routing service on its planned port, base port + 4 (65004 for the
// default base), inside the test program's network namespace, fed by the
// stand-in node zylpeer as a separate process.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "connectivity/client/routing/ZylUnits.h"
#include "tests/connectivity/client/socket/SocketTestSupport.h"

namespace zyl_test {
namespace {

using namespace Orx::Zyl;

void Record(void* user, const void* record) {
  const auto* e = static_cast<const ZylDeviceStatusEvent*>(record);
  static_cast<EventLog*>(user)->Add(std::to_string(e->device_id) + ":" + std::to_string(e->change));
}

TEST(LinuxRoutingServicePortTest, TakesAListFromZylpeerOnBasePortPlusFour) {
  if (std::getenv("ORX_PRIVATE_NETWORK") == nullptr) GTEST_SKIP() << "needs a network namespace of its own";
#if defined(ORX_ZYL_DATAGRAMS) && defined(ORX_ZYLPEER)
  EventLog events;
  RoutingServiceImpl routing(kDefaultBasePort, 3, 2, 5, 0, 0, 0, true);
  ASSERT_EQ(routing.BoundPort(), 65004);
  EXPECT_EQ(routing.GetRoutingServicePort(), 65004);
  routing.RegisterCallback(ZYL_EVENT_DEVICE_STATUS_CHANGED, Record, &events);
  // As the node's manager forwards them: from the loopback address and its
  // ZYL port (base port + 1).
  const std::string script = testing::TempDir() + "routing_port.script";
  {
    std::ofstream out(script);
    for (const char* name : {"site_list", "system_list"})
      out << "file path=" << ORX_ZYL_DATAGRAMS << "/" << name << ".der to=127.0.0.1:65004 from=127.0.0.1:65001\n";
  }
  const std::string command = std::string(ORX_ZYLPEER) + " run " + script;
  ASSERT_EQ(std::system(command.c_str()), 0);
  const DeviceId siteDevice = (3u << 15) | (4u << 4);
  const DeviceId app = 2u << 9;
  // The system list's last event (its rows in list order: trunk controller, application).
  EXPECT_EQ(events.Until(std::to_string(app) + ":0"),
            (std::vector<std::string>{std::to_string(siteDevice) + ":0", std::to_string(1u << 9) + ":0"}));
#else
  GTEST_SKIP() << "no openssl or zylpeer at build time";
#endif
}

}  // namespace
}  // namespace zyl_test
