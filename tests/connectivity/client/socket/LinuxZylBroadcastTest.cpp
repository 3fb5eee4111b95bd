// Broadcasts of the ZYL socket inside the test's own network namespace (the
// program runs under in_private_network.sh): on a host with an interface on
// 25.0.0.0/8 a socket without broadcast permission is refused; the ZYL
// socket's permission lets the send go. Loopback only, there is no route.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "connectivity/client/socket/QasWinService.h"
#include "tests/connectivity/client/socket/SocketTestSupport.h"

namespace zyl_test {
namespace {

using namespace Orx::Zyl;

constexpr uint32_t kBroadcast = 0x19FFFFFF;

int SendOnce(bool allow) {
  RecordingOwner owner;
  QasWinService* service = QasWinService::Create(&owner);
  if (allow) service->allowBroadcast();
  service->init();
  service->openUDP(0);
  service->startService("ZYL");
  const uint8_t byte = 0x30;
  const int result = service->sendIP(kBroadcast, 49102, &byte, 1);
  service->stopService();
  service->waitService();
  service->destroy();
  return result;
}

TEST(LinuxZylBroadcastTest, PermissionDecidesOnTheBroadcastNetwork) {
  const char* isolated = std::getenv("ORX_PRIVATE_NETWORK");
  if (isolated == nullptr || std::strcmp(isolated, "1") != 0) GTEST_SKIP() << "no private network";
  // Loopback only: no route, with or without permission.
  EXPECT_EQ(SendOnce(false), -1);
  EXPECT_EQ(SendOnce(true), -1);
  if (std::system("ip link add zylnear type veth peer name zylfar && ip addr add 25.0.0.1/8 dev zylnear && "
                  "ip link set zylnear up && ip link set zylfar up") != 0)
    GTEST_SKIP() << "no veth pair";
  EXPECT_EQ(SendOnce(false), -1);  // refused: no permission
  EXPECT_EQ(SendOnce(true), 0);
}

}  // namespace
}  // namespace zyl_test
