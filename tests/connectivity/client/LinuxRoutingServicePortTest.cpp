// The routing service on its planned port, base port + 4 (65004 for the
// default base), inside the test program's network namespace.

#include <gtest/gtest.h>

#include <cstdlib>

#include "connectivity/client/ZylUnits.h"
#include "tests/connectivity/client/SocketTestSupport.h"

namespace zyl_test {
namespace {

using namespace Orx::Zyl;

TEST(LinuxRoutingServicePortTest, ListensOnBasePortPlusFour) {
  if (std::getenv("ORX_PRIVATE_NETWORK") == nullptr) GTEST_SKIP() << "needs a network namespace of its own";
  RoutingServiceImpl routing(kDefaultBasePort, 3, 2, 5, 0, 0, 0, true);
  EXPECT_EQ(routing.BoundPort(), 65004);
  EXPECT_EQ(routing.GetRoutingServicePort(), 65004);
}

}  // namespace
}  // namespace zyl_test
