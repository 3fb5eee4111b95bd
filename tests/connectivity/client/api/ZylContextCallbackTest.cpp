// Callbacks of a running context that use the interface as its header allows:
// a callback on each library thread unregisters the other thread's event
// while the other's callback runs, and the context is deleted afterwards;
// callbacks of two contexts each delete the other's context. Datagrams go to
// the contexts' own ports on the loopback address.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "connectivity/client/routing/ZylUnits.h"
#include "tests/connectivity/client/routing/OneRowSiteList.h"
#include "connectivity/client/zylapi.h"
#include "tests/connectivity/client/routing/Watchdog.h"
#include "tests/connectivity/client/socket/SocketTestSupport.h"
#include "tests/connectivity/client/socket/SocketLines.h"

namespace zyl_test {
namespace {

using namespace Orx::Zyl;
using udp = boost::asio::ip::udp;

// The context's base. The test sends to its routing and ZYL ports on loopback, and the launcher
// puts the intermediary at kBase + 50.
constexpr uint16_t kBase = 61520;
constexpr DeviceId kAssigner = 1u << 9;  // server 1, redundancy bit 0: the bridge takes its assignments

// Encodes one role assignment from kAssigner. Sending it to the context's ZYL port is what makes
// onRoleAssignment run.
std::vector<uint8_t> RoleAssignment() {
  Orx::Codec::RoleAssignmentPDU pdu;
  Orx::Codec::SetDescriptor(pdu.m_descriptor, 1, Orx::Codec::Opcode::kRoleAssignment, kAssigner,
                            Orx::Codec::kProtocolVersion);
  pdu.m_rolePayload.m_action.setValue(1);
  pdu.m_rolePayload.m_roleType.setValue(2);
  pdu.m_rolePayload.m_options.Allocate(1);
  return CodecRowTraits::EncodeUnit(pdu);
}

// Per-callback state. context and otherEvent name what the callback unregisters, inside is the
// counter both callbacks share, entered marks the first call, and result stays -1 until the
// unregister has answered.
struct Crossing {
  ZylContext* context;
  const char* otherEvent;
  std::atomic<int>* inside;
  std::atomic<bool> entered{false};
  std::atomic<int> result{-1};
};

// True for a callback's first call only, once both callbacks are inside:
// neither acts on the other before both run.
bool FirstCallWithBothInside(std::atomic<bool>& entered, std::atomic<int>& inside) {
  // exchange lets only the first call go on, even though datagrams keep arriving.
  if (entered.exchange(true)) return false;
  ++inside;
  // Waits at most 10 s for the other callback. A callback whose partner never comes still returns,
  // so the test fails on its results instead of blocking a library thread forever.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (inside < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  return true;
}

void Cross(void* user, const void*) {
  auto* c = static_cast<Crossing*>(user);
  // Datagrams are repeated until both callbacks ran; only the first crosses.
  if (!FirstCallWithBothInside(c->entered, *c->inside)) return;
  // The test expects 1: unregistering another event from inside a callback is accepted.
  c->result = zyl_context_unregister_callback(c->context, c->otherEvent);
}

TEST(ZylContextCallbackTest, CallbacksOfBothThreadsUnregisterEachOthersEventThenDeleteReturns) {
  ZylLauncher* launcher = zyl_launcher_new();
  ASSERT_NE(launcher, nullptr);
  zyl_launcher_set_uint_param(launcher, "device_type", 10);
  zyl_launcher_set_uint_param(launcher, "ip", 0x7F000001);
  zyl_launcher_set_uint_param(launcher, "base_port", kBase);
  zyl_launcher_set_uint_param(launcher, "intermediary_ip", 0x7F000001);
  zyl_launcher_set_uint_param(launcher, "intermediary_port", kBase + 50);
  ZylContext* context = zyl_context_new(launcher);
  // The launcher is deleted right after zyl_context_new, and the rest of the test relies on the
  // context not needing it.
  zyl_launcher_delete(launcher);
  ASSERT_NE(context, nullptr);

  std::atomic<int> inside{0};
  // Each callback targets the other's event: the device callback removes onRoleAssignment, and the
  // role callback removes onDeviceStatusChanged.
  Crossing onDevice{context, "onRoleAssignment", &inside};
  Crossing onRole{context, "onDeviceStatusChanged", &inside};
  ASSERT_EQ(zyl_context_register_callback(context, "onDeviceStatusChanged", 0, Cross, &onDevice), 1);
  ASSERT_EQ(zyl_context_register_callback(context, "onRoleAssignment", 0, Cross, &onRole), 1);
  ASSERT_EQ(zyl_context_start(context), 1);

  // The 60 s watchdog covers the sends and the deletion too, so a deadlock between the callbacks
  // and delete fails the test instead of hanging it.
  WithinWatchdog(std::chrono::seconds(60), "crossing callbacks and the deletion", [&] {
    boost::asio::io_context io;
    udp::socket socket(io, udp::v4());
    const auto loopback = boost::asio::ip::address_v4::loopback();
    // A one-row site list sent to the routing port makes onDeviceStatusChanged run.
    const std::vector<uint8_t> list = zyl_test::OneRowSiteList((1u << 15) | (1u << 4));
    const std::vector<uint8_t> role = RoleAssignment();
    // Repeated until each callback runs: the list fires once, the assignment
    // each time until it is unregistered.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Each kind of datagram stops once its callback has entered, and the loop ends when both have
    // entered or after 20 s.
    while (!(onDevice.entered && onRole.entered) && std::chrono::steady_clock::now() < deadline) {
      if (!onDevice.entered) socket.send_to(boost::asio::buffer(list), udp::endpoint(loopback, RoutingServicePort(kBase)));
      if (!onRole.entered) socket.send_to(boost::asio::buffer(role), udp::endpoint(loopback, ZylPort(kBase)));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Waits until both unregister calls have stored their answers before the context is deleted.
    while ((onDevice.result < 0 || onRole.result < 0) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    zyl_context_delete(context);
  });
  // Both callbacks counted themselves in, so each ran while the other was inside.
  EXPECT_EQ(inside.load(), 2);
  EXPECT_EQ(onDevice.result.load(), 1);
  EXPECT_EQ(onRole.result.load(), 1);
}

// A context of device type 10 on loopback at the given base, with the launcher already deleted; it
// may return null.
ZylContext* NewBridge(uint16_t base) {
  ZylLauncher* launcher = zyl_launcher_new();
  zyl_launcher_set_uint_param(launcher, "device_type", 10);
  zyl_launcher_set_uint_param(launcher, "ip", 0x7F000001);
  zyl_launcher_set_uint_param(launcher, "base_port", base);
  ZylContext* context = zyl_context_new(launcher);
  zyl_launcher_delete(launcher);
  return context;
}

// Per-context state. other is the context this callback tries to delete, and returned shows that
// the delete call came back.
struct Deleting {
  ZylContext* other = nullptr;
  std::atomic<int>* inside = nullptr;
  std::atomic<bool> entered{false};
  std::atomic<bool> returned{false};
};

void DeleteOther(void* user, const void*) {
  auto* d = static_cast<Deleting*>(user);
  // Only the first call acts, and only once both contexts' callbacks are inside.
  if (!FirstCallWithBothInside(d->entered, *d->inside)) return;
  zyl_context_delete(d->other);
  // Set only after zyl_context_delete returns, so a delete that blocked leaves it false.
  d->returned = true;
}

// Each context's callback tries to delete the other. The library refuses both and prints a line,
// and the contexts stay usable.
TEST(ZylContextCallbackTest, CallbacksOfTwoContextsDeletingEachOthersContextAreRefused) {
  const uint16_t bases[] = {61720, 61740};
  ZylContext* contexts[] = {NewBridge(bases[0]), NewBridge(bases[1])};
  ASSERT_NE(contexts[0], nullptr);
  ASSERT_NE(contexts[1], nullptr);
  std::atomic<int> inside{0};
  // Atomics cannot be copied, so the array is default-built and then filled in.
  Deleting deleting[2];
  for (int i = 0; i < 2; ++i) {
    deleting[i].other = contexts[1 - i];
    deleting[i].inside = &inside;
    ASSERT_EQ(zyl_context_register_callback(contexts[i], "onDeviceStatusChanged", 0, DeleteOther, &deleting[i]), 1);
  }
  // Collects what the library prints, so that the refusal lines can be counted after the watchdog.
  SocketLines lines;
  WithinWatchdog(std::chrono::seconds(60), "callbacks deleting each other's context", [&] {
    boost::asio::io_context io;
    udp::socket socket(io, udp::v4());
    const auto loopback = boost::asio::ip::address_v4::loopback();
    const std::vector<uint8_t> list = zyl_test::OneRowSiteList((1u << 15) | (1u << 4));
    // One site list goes to each context's routing port, firing that context's callback once.
    for (uint16_t base : bases)
      socket.send_to(boost::asio::buffer(list), udp::endpoint(loopback, RoutingServicePort(base)));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(deleting[0].returned && deleting[1].returned) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Both still usable, and deleted from this thread.
    for (int i = 0; i < 2; ++i) {
      // An application port that still answers shows the refused delete left the context whole.
      // Only then is each context deleted, from this thread.
      EXPECT_EQ(zyl_context_get_application_port(contexts[i]), ApplicationPort(bases[i]));
      zyl_context_delete(contexts[i]);
    }
  });
  const std::string out = lines.TakeAll();
  EXPECT_TRUE(deleting[0].returned && deleting[1].returned) << out;
  // Exactly one refusal line is expected per callback.
  EXPECT_EQ(CountLines(out, "zyl_context_delete: called from a callback of another context; refused"), 2u) << out;
}

}  // namespace
}  // namespace zyl_test
