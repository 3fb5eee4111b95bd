// The connectivity manager on its real socket service over loopback: its
// lock against the caller's updates, start and stop under load, two managers
// in one process, a taken port.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "connectivity/client/manager/ZylManager.h"
#include "tests/connectivity/client/socket/SocketTestSupport.h"

namespace zyl_test {
namespace {

using namespace Orx::Zyl;
using Bytes = std::vector<uint8_t>;

// Passed as the first argument of every routing service built in this file.
constexpr uint16_t kPickedBase = 65532;  // the routing service's port: picked by the system

// The launcher holds the intermediary's base port, and the row goes to the port one above it, so
// subtracting one makes the row reach the peer's own socket: a peer on 40000 gives base 39999 and
// rows arrive at 40000.
ZylLauncher BridgeTo(uint16_t base, uint16_t intermediaryZylPort) {
  ZylLauncher launcher;
  launcher.deviceType = 10;
  launcher.ip = 0x7F000001;
  launcher.basePort = base;
  launcher.serverId = 1;
  launcher.peerId = 10;
  launcher.intermediaryIp = 0x7F000001;
  launcher.intermediaryPort = static_cast<uint16_t>(intermediaryZylPort - 1);
  return launcher;
}

// Members are built in declaration order: routing exists before the manager that is given it, and
// is destroyed only after the manager.
struct RealNode {
  RealNode(const ZylLauncher& launcher, uint32_t refreshMs)
      : routing(kPickedBase, 0, launcher.serverId, launcher.peerId, launcher.intermediaryIp, launcher.intermediaryPort,
                0, false) {
    ZylManagerOptions options;
    options.refreshMs = refreshMs;
    manager = std::make_unique<ZylManagerImpl>(launcher, routing, std::move(options));
  }
  RoutingServiceImpl routing;
  std::unique_ptr<ZylManagerImpl> manager;
};

// An opcode-7 role notification for the id, with a one-bit options string in which no bit is set.
Bytes NotificationFor(DeviceId id, uint32_t action, uint32_t role) {
  Orx::Codec::RoleNotificationPDU note;
  note.m_descriptor.m_protocol.setValue(1);
  note.m_descriptor.m_opcode.setValue(7);
  note.m_descriptor.m_srcUniqueID.setValue(1u << 9);
  note.m_notifyPayload.m_quintuplet.setValue(id);
  note.m_notifyPayload.m_action.setValue(action);
  note.m_notifyPayload.m_roleType.setValue(role);
  note.m_notifyPayload.m_options.Allocate(1);
  return CodecRowTraits::EncodeUnit(note);
}

// Sends role notifications for the id to the port until stopped.
class Flood {
 public:
  // The thread starts inside the member initializer and reads m_stop, so m_stop must be declared
  // above m_thread. Sends alternate between action 2 and action 3 for role 3, and every sixteenth
  // send pauses for 200 µs.
  Flood(uint16_t port, DeviceId id) : m_thread([this, port, id] {
    Peer peer;
    const Bytes set = NotificationFor(id, 2, 3);
    const Bytes clear = NotificationFor(id, 3, 3);
    for (unsigned n = 0; !m_stop; ++n) {
      peer.SendTo(port, n % 2 == 0 ? set : clear);
      if (n % 16 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }) {}
  // Without the stop flag the loop never ends, so the join would block forever.
  ~Flood() {
    m_stop = true;
    m_thread.join();
  }

 private:
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// A refresh period of 1 ms, a flood of notifications and two threads changing the local row at
// once must still yield rows that each decode whole.
TEST(ZylManagerSocketTest, RowsStayWholeWhileTwoThreadsUpdateDuringAFastRefresh) {
  Peer intermediary;
  const uint16_t base = 61100;
  RealNode node(BridgeTo(base, intermediary.Port()), 1);
  ASSERT_EQ(node.manager->Start(), 1);
  Flood flood(ZylPort(base), node.manager->GetLocalId());
  std::atomic<bool> stop{false};
  const auto update = [&](uint32_t first) {
    for (unsigned n = 0; !stop; ++n) {
      // Thread a starts at role 0 and thread b at role 2, so the two threads keep confirming
      // different roles.
      const uint32_t role = (first + n) % 4;
      node.manager->ConfirmRole(n % 2 == 0 ? 2 : 3, role);
      node.manager->SetLocalAttribute(ZylManagerImpl::Attribute::KyxAuthFailure, n % 3 == 0);
    }
  };
  std::thread a(update, 0), b(update, 2);
  std::size_t received = 0;
  Bytes bytes;
  // A loaded machine may starve the node's thread for a while: a quiet spell
  // does not end the count, only the deadline does.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (received < 100 && std::chrono::steady_clock::now() < end) {
    if (!intermediary.Receive(bytes, std::chrono::milliseconds(200))) continue;
    ++received;
    auto row = ZylCodec::DecodeWhole<Orx::Codec::DevicePropertyTablePDU>(bytes.data(), bytes.size());
    ASSERT_TRUE(row) << "datagram " << received << " does not decode";
    // Re-encoding the decoded row must give back the same bytes, so every datagram is one complete
    // row.
    EXPECT_EQ(CodecRowTraits::EncodeUnit(*row), bytes);
  }
  stop = true;
  a.join();
  b.join();
  node.manager->Stop();
  // Up to 100 rows are counted before the deadline; at least 20 must have arrived.
  EXPECT_GE(received, 20u);
}

// All 200 nodes share one base port while the flood keeps hitting it. On odd rounds Stop is
// skipped, so destroying the node alone must free the port for the next Start.
TEST(ZylManagerSocketTest, StartsAndStopsWhileFlooded) {
  const uint16_t base = 61110;
  Peer intermediary;
  Flood flood(ZylPort(base), MakeDeviceId(0, 1, 10, 0));
  for (int n = 0; n < 200; ++n) {
    RealNode node(BridgeTo(base, intermediary.Port()), 1);
    ASSERT_EQ(node.manager->Start(), 1) << n;
    if (n % 2 == 0) node.manager->Stop();
  }
}

TEST(ZylManagerSocketTest, TwoManagersInOneProcessAndATakenPort) {
  Peer intermediary;
  RealNode first(BridgeTo(61120, intermediary.Port()), 5);
  RealNode second(BridgeTo(61130, intermediary.Port()), 5);
  ASSERT_EQ(first.manager->Start(), 1);
  ASSERT_EQ(second.manager->Start(), 1);
  Bytes bytes;
  std::set<uint32_t> ports;
  for (int n = 0; n < 100 && ports.size() < 2 && intermediary.Receive(bytes); ++n) {
    auto row = ZylCodec::DecodeWhole<Orx::Codec::DevicePropertyTablePDU>(bytes.data(), bytes.size());
    ASSERT_TRUE(row);
    // The row carries the node's base port, not its ZYL port, so the two managers show up as 61120
    // and 61130.
    ports.insert(static_cast<uint32_t>(row->m_dptPayload.m_wanUDPPort.getValue()));
  }
  EXPECT_EQ(ports, (std::set<uint32_t>{61120, 61130}));

  // The ZYL port of a third node is taken by the first: it does not start.
  RealNode third(BridgeTo(61120, intermediary.Port()), 5);
  // A ZYL port that is already bound makes Start return 0 and leaves the manager unstarted.
  EXPECT_EQ(third.manager->Start(), 0);
  EXPECT_FALSE(third.manager->IsStarted());
}


// The next datagram and its source port, within the deadline.
bool ReceiveFrom(Peer& peer, Bytes& bytes, uint16_t& sourcePort, std::chrono::steady_clock::time_point deadline) {
  // Polls every 5 ms rather than blocking, so the wait never runs past the deadline.
  while (std::chrono::steady_clock::now() < deadline) {
    if (peer.Socket().available() > 0) {
      // The buffer grows to the largest datagram size and is then cut to the length actually
      // received.
      bytes.resize(65536);
      boost::asio::ip::udp::endpoint from;
      bytes.resize(peer.Socket().receive_from(boost::asio::buffer(bytes), from));
      sourcePort = from.port();
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// With a 5000 ms refresh, the first row arrives about 5 s after Start, not at Start itself. The 12
// s deadline covers both arrivals, and each must come from the ZYL port.
TEST(ZylManagerSocketTest, TheBridgeRowReachesTheIntermediaryEveryFiveSecondsFromTheZylPort) {
  Peer intermediary;
  const uint16_t base = 61140;
  RealNode node(BridgeTo(base, intermediary.Port()), 5000);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(node.manager->Start(), 1);
  Bytes bytes;
  uint16_t source = 0;
  std::vector<std::chrono::steady_clock::time_point> arrivals;
  for (int n = 0; n < 2; ++n) {
    ASSERT_TRUE(ReceiveFrom(intermediary, bytes, source, started + std::chrono::seconds(12)));
    arrivals.push_back(std::chrono::steady_clock::now());
    EXPECT_EQ(source, ZylPort(base));
    auto row = ZylCodec::DecodeWhole<Orx::Codec::DevicePropertyTablePDU>(bytes.data(), bytes.size());
    ASSERT_TRUE(row);
    EXPECT_EQ(row->m_dptPayload.m_deviceType.getValue(), 10u);
  }
  node.manager->Stop();
  const auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  // A tolerance of 300 ms allows for scheduling delay on either timestamp.
  EXPECT_NEAR(ms(arrivals[0] - started), 5000, 300);
  EXPECT_NEAR(ms(arrivals[1] - arrivals[0]), 5000, 300);
}

}  // namespace
}  // namespace zyl_test
