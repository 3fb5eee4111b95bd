// The device snapshot through the C interface while lists keep changing the
// device's row: attributes and ports always come from one and the same row.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "connectivity/client/routing/ZylUnits.h"
#include "connectivity/client/zylapi.h"

namespace zyl_test {
namespace {

using namespace Orx::Zyl;
using udp = boost::asio::ip::udp;

// The context's own base port; the flood thread aims at the routing service port derived from it,
// RoutingServicePort(kBase).
constexpr uint16_t kBase = 61300;
// The id each row is filed under and the id every snapshot asks for; it differs from the list's
// own source id, 1u << 9.
constexpr DeviceId kDevice = (2u << 9) | (1u << 4);

// A system-wide list holding the device as a repeater (type 0, the POV role)
// or as an application (type 1), at another base port.
std::vector<uint8_t> SystemList(uint32_t type, uint16_t basePort) {
  Orx::Codec::PropertyTableListPDU list;
  list.m_descriptor.m_opcode.setValue(kOpcodeSystemList);
  list.m_descriptor.m_srcUniqueID.setValue(1u << 9);
  auto row = std::make_unique<Orx::Codec::DevicePropertyTablePDU>();
  row->m_descriptor.m_opcode.setValue(2);
  row->m_descriptor.m_srcUniqueID.setValue(kDevice);
  row->m_dptPayload.m_deviceType.setValue(type);
  row->m_dptPayload.m_wanIPAddress.setValue(0x7F000001);
  row->m_dptPayload.m_wanUDPPort.setValue(basePort);
  // Room for 13 flag bits is made before the role bit is set; both lists set kRolePov whatever
  // their type.
  row->m_dptPayload.m_dynamicConfig.Allocate(13);
  row->m_dptPayload.m_dynamicConfig.SetBit(kRolePov);
  list.m_dptList.addMember(std::move(row));
  return CodecRowTraits::EncodeUnit(list);
}

// Lets unique_ptr free the context through the C interface, so it is deleted on every exit from
// the test, ASSERT failures included.
struct ContextDeleter {
  void operator()(ZylContext* context) const { zyl_context_delete(context); }
};

TEST(ZylDeviceSnapshotTest, AttributesAndPortsComeFromOneRow) {
  ZylLauncher* launcher = zyl_launcher_new();
  ASSERT_NE(launcher, nullptr);
  zyl_launcher_set_uint_param(launcher, "base_port", kBase);
  // The lists come from the intermediary the context follows.
  zyl_launcher_set_uint_param(launcher, "intermediary_ip", 0x7F000001);
  std::unique_ptr<ZylContext, ContextDeleter> context(zyl_context_new(launcher));
  // The test keeps using the context after its launcher is freed, so it relies on the context not
  // needing the launcher once made.
  zyl_launcher_delete(launcher);
  ASSERT_NE(context, nullptr);

  const std::vector<uint8_t> lists[] = {SystemList(0, 50000), SystemList(1, 51000)};
  std::atomic<bool> stop{false};
  // Sends the two lists in turn, with a 200 µs pause after every eighth send, so the device's row
  // keeps switching while snapshots are taken.
  std::thread flood([&] {
    boost::asio::io_context io;
    udp::socket socket(io, udp::v4());
    const udp::endpoint routing(boost::asio::ip::address_v4::loopback(), RoutingServicePort(kBase));
    for (std::size_t n = 0; !stop; ++n) {
      socket.send_to(boost::asio::buffer(lists[n % 2]), routing);
      if (n % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });

  int repeaters = 0, applications = 0, mixed = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < end) {
    ZylDevice* device = zyl_device_new(context.get(), kDevice);
    // There is no snapshot until the first list has reached the context, so the loop tries again.
    if (device == nullptr) continue;
    const unsigned type = zyl_device_get_uint_attribute(device, "device_type");
    const unsigned base = zyl_device_get_uint_attribute(device, "zyl_port");
    const unsigned pov = zyl_device_get_uint_attribute(device, "pov_port");
    const unsigned application = zyl_device_get_uint_attribute(device, "application_port");
    zyl_device_delete(device);
    // A whole repeater row has base 50000, its POV port at base + 2 and no application port, and
    // an application row puts the same offset at application_port. Any other mix means the four
    // values came from different rows.
    if (type == 0 && base == 50000 && pov == 50002 && application == 0) {
      ++repeaters;
    } else if (type == 1 && base == 51000 && pov == 0 && application == 51002) {
      ++applications;
    } else {
      ++mixed;
    }
  }
  // Stop and join before checking, so the thread is not left sending after the test body ends.
  stop = true;
  flood.join();
  EXPECT_EQ(mixed, 0);
  // Both kinds must have been seen, or mixed == 0 would prove nothing about a row that keeps
  // switching.
  EXPECT_GT(repeaters, 0);
  EXPECT_GT(applications, 0);
}

}  // namespace
}  // namespace zyl_test
