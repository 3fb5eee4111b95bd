// The start of a context through the C interface: it reports 1 only when the
// context can take part, and otherwise names on standard output the port or
// the launcher value that stands in the way.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <memory>
#include <optional>
#include <string>

#include "connectivity/client/api/ZylContext.h"
#include "connectivity/client/routing/ZylUnits.h"
#include "connectivity/client/zylapi.h"
#include "tests/connectivity/client/socket/SocketLines.h"

namespace zyl_test {
namespace {

using namespace Orx::Zyl;
using udp = boost::asio::ip::udp;

// The base of the first test's plan, which occupies 61600 to 61614. The other tests use kBase + 20
// and kBase + 40, so their ports do not overlap.
constexpr uint16_t kBase = 61600;

// One start attempt. basePort and deviceType go to the launcher, an optional text of textLength
// characters goes in by name, and an optional port is held by another socket; the case then
// expects a start result and an Error reason.
struct Case {
  const char* name;
  uint32_t deviceType;
  uint32_t basePort;
  const char* text;           // the launcher text, by name, or null
  std::size_t textLength;
  std::optional<uint16_t> held;  // a port of the plan that another socket holds
  int started;
  const char* error;          // the Error line's reason, or null when started
};

TEST(ZylContextStartTest, StartsOnlyWhenEverySocketIsBoundAndEveryValueCanWork) {
  constexpr uint32_t kBridge = 10;
  constexpr uint32_t kGateway = 3;
  // The routing port is base + 4 (61604) and the ZYL port is base + 1 (61601). The plan's last
  // port is base + 14, so 65521 + 14 = 65535 fits while 65522 + 14 = 65536 does not. With 65535,
  // the ZYL port wraps to 0. The error texts show an address's share as 8192 and the buffer as
  // 32768, so 8000 characters still start.
  const Case cases[] = {
      {"free ports", kBridge, kBase, nullptr, 0, std::nullopt, 1, nullptr},
      {"routing port held", kBridge, kBase, nullptr, 0, RoutingServicePort(kBase), 0,
       "its routing service cannot receive on port 61604"},
      {"ZYL port held", kBridge, kBase, nullptr, 0, ZylPort(kBase), 0, "its ZYL port 61601 cannot be bound"},
      {"the last base port whose plan fits", kBridge, 65521, nullptr, 0, std::nullopt, 1, nullptr},
      {"a plan one past 65535", kBridge, 65522, nullptr, 0, std::nullopt, 0,
       "base_port 65522 puts the port plan past 65535 (its last port is base_port + 14)"},
      {"a plan that wraps the ZYL port", kBridge, 65535, nullptr, 0, std::nullopt, 0, "base_port 65535 puts"},
      {"a long serial number that an intermediary admits", kBridge, kBase, "serial_number", 8000, std::nullopt, 1,
       nullptr},
      {"a serial number of an address's share", kBridge, kBase, "serial_number", ZylCodec::kAnswerOctetsPerAddress,
       std::nullopt, 0, "serial_number of 8192 characters makes the device's own row "},
      {"a serial number of the buffer's size", kBridge, kBase, "serial_number", QasRxBuffer::kCapacity, std::nullopt,
       0, "serial_number of 32768 characters makes the device's own row "},
      {"a serial number of 70,000", kBridge, kBase, "serial_number", 70000, std::nullopt, 0,
       "serial_number of 70000 characters"},
      {"a gateway version of 70,000", kGateway, kBase, "vaht_gateway_version", 70000, std::nullopt, 0,
       "vaht_gateway_version of 70000 characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boost::asio::io_context io;
    std::unique_ptr<udp::socket> holder;
    // The holder binds before the context exists, so the context's own bind of that port fails.
    if (c.held) holder = std::make_unique<udp::socket>(io, udp::endpoint(udp::v4(), *c.held));
    // Created before the context so that it captures the Error line that the start prints.
    SocketLines lines;
    int started = -1;
    bool listening = false;
    {
      ZylLauncher* launcher = zyl_launcher_new();
      zyl_launcher_set_uint_param(launcher, "device_type", c.deviceType);
      zyl_launcher_set_uint_param(launcher, "ip", 0x7F000001);
      zyl_launcher_set_uint_param(launcher, "base_port", c.basePort);
      // A text of textLength 'S' characters under the case's name.
      if (c.text != nullptr) zyl_launcher_set_string_param(launcher, c.text, std::string(c.textLength, 'S').c_str());
      ZylContext* context = zyl_context_new(launcher);
      zyl_launcher_delete(launcher);
      if (context != nullptr) {
        // Read before the start: the expectation below shows that creating the context already
        // binds the routing socket when the plan fits and its port is free.
        listening = context->routing->IsListening();
        started = zyl_context_start(context);
        zyl_context_delete(context);
      }
    }
    const std::string out = lines.TakeAll();
    EXPECT_EQ(started, c.started) << out;
    // No socket on a port that the plan wrapped to, nor on a held one.
    EXPECT_EQ(listening, PortPlanFits(c.basePort) && c.held != RoutingServicePort(c.basePort)) << out;
    if (c.error != nullptr) {
      // The Error line is a fixed prefix followed by the case's reason.
      EXPECT_NE(out.find(std::string("Error: the context is not started: ") + c.error), std::string::npos) << out;
    } else {
      // A start that succeeds prints no Error line at all.
      EXPECT_EQ(out.find("Error:"), std::string::npos) << out;
    }
  }
}

// A start that fails leaves no socket of the context bound, so nothing is
// received or called back, and a later start binds them again.
TEST(ZylContextStartTest, AFailedStartReleasesItsSocketsAndALaterStartSucceeds) {
  constexpr uint16_t base = kBase + 40;
  ZylLauncher* launcher = zyl_launcher_new();
  zyl_launcher_set_uint_param(launcher, "device_type", 10);
  zyl_launcher_set_uint_param(launcher, "ip", 0x7F000001);
  zyl_launcher_set_uint_param(launcher, "base_port", base);
  ZylContext* context = zyl_context_new(launcher);
  zyl_launcher_delete(launcher);
  ASSERT_NE(context, nullptr);
  boost::asio::io_context io;
  // Holding the ZYL port makes this first start fail.
  auto zylHolder = std::make_unique<udp::socket>(io, udp::endpoint(udp::v4(), ZylPort(base)));
  EXPECT_EQ(zyl_context_start(context), 0);
  boost::system::error_code error;
  udp::socket routingHolder(io);
  routingHolder.open(udp::v4());
  // The error-code form of bind reports instead of throwing; a successful bind proves that the
  // failed start released the routing port.
  routingHolder.bind(udp::endpoint(udp::v4(), RoutingServicePort(base)), error);
  EXPECT_FALSE(error) << "the routing port stays bound after a failed start";
  routingHolder.close();
  // Both ports are released before the second start, which must bind them all again.
  zylHolder.reset();
  EXPECT_EQ(zyl_context_start(context), 1);
  EXPECT_TRUE(context->routing->IsListening());
  zyl_context_delete(context);
}

// The ports of the intermediaries follow the same plan: one that passes 65535
// would wrap their ZYL port, and the start is refused naming the value.
TEST(ZylContextStartTest, AnIntermediaryPortWhosePlanPasses65535RefusesTheStart) {
  struct PortCase {
    const char* name;
    uint16_t intermediaryPort;
    uint16_t redundantPort;  // 0: none listed
    int started;
    const char* error;
  };
  // Intermediary ports share the plan: 65521 + 14 = 65535 fits for both; 65535 wraps at once; a
  // redundant one at 65522 ends at 65536.
  const PortCase cases[] = {
      {"the last plan that fits", 65521, 65521, 1, nullptr},
      {"intermediary_port 65535", 65535, 0, 0,
       "intermediary_port 65535 puts the intermediary's port plan past 65535 (its last port is intermediary_port + 14)"},
      {"a redundant intermediary at 65522", kBase, 65522, 0,
       "redundant_intermediary of server 3: base_port 65522 puts its port plan past 65535"},
  };
  for (const PortCase& c : cases) {
    SCOPED_TRACE(c.name);
    SocketLines lines;
    ZylLauncher* launcher = zyl_launcher_new();
    zyl_launcher_set_uint_param(launcher, "device_type", 10);
    zyl_launcher_set_uint_param(launcher, "ip", 0x7F000001);
    // The context's own plan fits, so only the intermediary values can refuse the start.
    zyl_launcher_set_uint_param(launcher, "base_port", kBase + 20);
    zyl_launcher_set_uint_param(launcher, "intermediary_ip", 0x7F000001);
    zyl_launcher_set_uint_param(launcher, "intermediary_port", c.intermediaryPort);
    const ZylRedundantIntermediary redundant{3, 0x7F000001, c.redundantPort};
    // The redundant intermediary, server 3, is listed only when the case gives it a port.
    if (c.redundantPort != 0) {
      // The list points at redundant, which outlives the set call.
      const ZylRedundantIntermediaryList list{&redundant, 1};
      zyl_launcher_set_list_param(launcher, "redundant_intermediary", &list);
    }
    ZylContext* context = zyl_context_new(launcher);
    zyl_launcher_delete(launcher);
    ASSERT_NE(context, nullptr);
    const int started = zyl_context_start(context);
    zyl_context_delete(context);
    const std::string out = lines.TakeAll();
    EXPECT_EQ(started, c.started) << out;
    if (c.error != nullptr) {
      EXPECT_NE(out.find(std::string("Error: the context is not started: ") + c.error), std::string::npos) << out;
    }
  }
}

}  // namespace
}  // namespace zyl_test
