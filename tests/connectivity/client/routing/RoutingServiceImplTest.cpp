// The routing service on the protocol's own units, end to end: datagrams
// that openssl wrote from the genconf files under datagrams/, sent to the
// service's socket, and the callbacks they fire.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "connectivity/client/routing/ZylUnits.h"
#include "tests/connectivity/client/routing/OneRowSiteList.h"
#include "tests/connectivity/client/socket/HandDatagram.h"
#include "tests/connectivity/client/socket/SocketTestSupport.h"
#include "tests/connectivity/client/socket/SocketLines.h"

namespace zyl_test {
namespace {

using namespace Orx::Zyl;
using V = std::vector<std::string>;

constexpr uint16_t kPickedBase = 65532;  // the routing port wraps to 0: the system picks one
constexpr DeviceId kSiteDevice = (3u << 15) | (4u << 4);
constexpr DeviceId kTc = 1u << 9;
constexpr DeviceId kApp = 2u << 9;

std::vector<uint8_t> Datagram(const std::string& name) {
#ifdef ORX_ZYL_DATAGRAMS
  std::ifstream in(std::string(ORX_ZYL_DATAGRAMS) + "/" + name + ".der", std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
#else
  return {};
#endif
}

#define ORX_NEED_DATAGRAMS()                                                        \
  do {                                                                              \
    if (Datagram("site_list").empty()) GTEST_SKIP() << "no openssl at build time"; \
  } while (0)

class Recorder : public EventLog {
 public:
  RoutingServiceImpl* routing = nullptr;
};

// One recorder per event: the user data tells the event.
struct EventSink {
  Recorder* recorder;
  int event;
};

void Record(void* user, const void* record) {
  const auto* sink = static_cast<EventSink*>(user);
  std::string text = std::to_string(sink->event) + ":";
  switch (sink->event) {
    case 1: {
      const auto* e = static_cast<const ZylDeviceStatusEvent*>(record);
      // Callbacks run on "RtSrv" with no lock held: the table answers here.
      uint32_t address = 0;
      uint16_t port = 0;
      sink->recorder->routing->GetManagerAddress(e->device_id, false, address, port);
      text += std::to_string(e->device_id) + ":" + std::to_string(e->change);
      break;
    }
    case 2: {
      const auto* e = static_cast<const ZylTcStatusEvent*>(record);
      text += std::to_string(e->device_id) + ":" + std::to_string(e->change) + ":" +
              std::to_string(sink->recorder->routing->GetTcDeviceId());
      break;
    }
    case 3: {
      const auto* e = static_cast<const ZylClientListEvent*>(record);
      text += std::to_string(e->source_device_id) + ":" + std::to_string(e->length);
      break;
    }
    case 6: {
      const auto* e = static_cast<const ZylFeskDestinationsEvent*>(record);
      text += std::to_string(e->first_address) + ":" + std::to_string(e->first_port) + ":" +
              std::to_string(e->second_address) + ":" + std::to_string(e->second_port);
      break;
    }
  }
  sink->recorder->Add(text);
}

struct Fixture {
  explicit Fixture(uint16_t base = kPickedBase) : routing(base, 3, 2, 5, 0, 0, 0, true) {
    recorder.routing = &routing;
    const char* names[] = {"onDeviceStatusChanged", "onTrunkedControllerStatusChanged", "onVahtClientListChanged",
                           "onFESKDestinationsChanged"};
    for (int i = 0; i < 4; ++i) {
      const uint32_t id = CallbackRegistry::EventIdOf(names[i]);
      sinks[i] = EventSink{&recorder, static_cast<int>(id)};
      routing.RegisterCallback(id, Record, &sinks[i]);
    }
  }
  // The datagram as the node's own manager forwards it (handed to the
  // service: a test socket cannot be sure to bind the node's ZYL port), or
  // through the socket from a peer; then a marker list through the socket.
  std::vector<std::string> Send(const std::vector<uint8_t>& datagram, bool fromPeer = false) {
    if (fromPeer)
      peer.SendTo(routing.BoundPort(), datagram);
    else
      HandDatagram(routing, datagram, kLoopback, ZylPort(kPickedBase));
    // A one-row list of a site of its own marks the end of what the datagram did.
    const DeviceId id = MakeDeviceId(900 + ++marker, 0, 0, 0);
    peer.SendTo(routing.BoundPort(), zyl_test::OneRowSiteList(id));
    return recorder.Until("1:" + std::to_string(id) + ":0");
  }

  Recorder recorder;
  EventSink sinks[4];
  RoutingServiceImpl routing;
  Peer peer;
  uint32_t marker = 0;
};

std::string Id(DeviceId id) { return std::to_string(id); }

// The outer length in long form: the same values, other bytes.
std::vector<uint8_t> LongFormOuterLength(std::vector<uint8_t> datagram) {
  if (datagram.size() < 2 || datagram[1] >= 0x80) return {};
  datagram.insert(datagram.begin() + 1, 0x81);
  return datagram;
}

TEST(RoutingServiceImplTest, ListsFireTheirEvents) {
  ORX_NEED_DATAGRAMS();
  Fixture f;
  const std::string tc = Id(kTc), app = Id(kApp), site = Id(kSiteDevice);
  struct Case {
    const char* name;
    std::vector<uint8_t> datagram;
    V want;
    bool fromPeer = false;
  };
  const Case cases[] = {
      {"site list", Datagram("site_list"), V{"1:" + site + ":0"}},
      {"site list again", Datagram("site_list"), V{}},
      {"system list", Datagram("system_list"),
       V{"1:" + tc + ":0", "1:" + app + ":0", "2:" + tc + ":0:" + site, "6:167772259:51112:0:0"}},
      {"opcode 5", Datagram("list_5"), V{}},
      {"row unit", Datagram("row_unit"), V{}},
      {"oversized", std::vector<uint8_t>(32769, 0x30), V{}, true},
      {"trunk controller changed", Datagram("system_list_tc_changed"),
       V{"1:" + tc + ":2", "2:" + tc + ":2:" + site}},
      {"descriptor only: an empty system list", Datagram("system_list_descriptor_only"),
       V{"1:" + tc + ":1", "1:" + app + ":1", "2:" + tc + ":1:" + site}},
      {"client list", Datagram("clients_1"), V{"3:42:" + std::to_string(Datagram("clients_1").size())}},
      {"same client list", Datagram("clients_1"), V{}},
      {"same values, long-form length", LongFormOuterLength(Datagram("clients_1")), V{}},
      {"a client more", Datagram("clients_2"), V{"3:42:" + std::to_string(Datagram("clients_2").size())}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.datagram.empty());
    EXPECT_EQ(f.Send(c.datagram, c.fromPeer), c.want);
  }
}

TEST(RoutingServiceImplTest, PrefixesAndMutationsOfAList) {
  ORX_NEED_DATAGRAMS();
  Fixture f;
  const std::vector<uint8_t> list = Datagram("system_list");
  // Straight into OnDatagram on this thread: nothing reaches the socket.
  auto deliver = [&](const std::vector<uint8_t>& bytes) {
    QasRxBuffer* buffer = QasRxBuffer::Create();
    std::copy(bytes.begin(), bytes.end(), buffer->data);
    buffer->length = static_cast<uint32_t>(bytes.size());
    f.routing.OnDatagram(buffer);
    QasRxBuffer::Destroy(buffer);
  };
  for (std::size_t size = 0; size < list.size(); ++size) {
    deliver(std::vector<uint8_t>(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(size)));
  }
  std::vector<DeviceId> ids;
  f.routing.CollectDeviceIds(ids);
  EXPECT_TRUE(ids.empty()) << "a prefix was applied";
  // Nothing fired: the next list's event is the first.
  EXPECT_EQ(f.Send(Datagram("site_list")), V{"1:" + Id(kSiteDevice) + ":0"});
  std::mt19937 random(2026);
  for (int i = 0; i < 10000; ++i) {
    std::vector<uint8_t> mutated = list;
    mutated[random() % mutated.size()] = static_cast<uint8_t>(random());
    deliver(mutated);
  }
  // Still serving: the marker behind one more list is applied.
  f.Send(Datagram("list_5"));
  ids.clear();
  f.routing.CollectDeviceIds(ids);
  EXPECT_NE(std::find(ids.begin(), ids.end(), MakeDeviceId(900 + f.marker, 0, 0, 0)), ids.end());
}

TEST(RoutingServiceImplTest, ReceivePostsThatFailedAtTheStartAreMadeAgain) {
  // The routing service has no timer and never sends: its socket service
  // alone posts the receive again after the first post gave up.
  SocketLines lines;
  platform::io::FailReceivePostsForTest(10055, 16);
  V before;
  {
    Fixture f;
    const DeviceId first = MakeDeviceId(950, 0, 0, 0);
    const DeviceId second = MakeDeviceId(951, 0, 0, 0);
    f.peer.SendTo(f.routing.BoundPort(), OneRowSiteList(first));
    f.peer.SendTo(f.routing.BoundPort(), OneRowSiteList(second));
    before = f.recorder.Until("1:" + Id(second) + ":0");
    std::vector<DeviceId> ids;
    f.routing.CollectDeviceIds(ids);
    before.push_back(std::to_string(ids.size()));
  }
  platform::io::FailReceivePostsForTest(0);
  const std::string out = lines.TakeAll();
  EXPECT_EQ(before, (V{"1:" + Id(MakeDeviceId(950, 0, 0, 0)) + ":0", "2"})) << out;
  EXPECT_EQ(CountLines(out, "beginRx: no receive posted after "), 1u) << out;
}

}  // namespace
}  // namespace zyl_test
