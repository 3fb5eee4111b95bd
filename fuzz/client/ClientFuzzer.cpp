// libFuzzer entry over the connectivity client's receive paths. Every input
// runs on a fresh node of each kind (bridge, primary and alternate
// intermediary, repeater, WOV application, gateway): its manager and routing
// service sit on recording socket services, so no socket is ever opened and
// nothing leaves the process.
//
// The input is read as a run of BER values (identifier, length, content):
//   identifier 0x30 (every PDU): the value goes to the manager, then to the
//     routing service;
//   otherwise identifier & 7 picks: 0 the manager only, 1 the routing service
//     only, 2 the clock moves by (length x 100) ms, 3 the loopback sends go
//     back to their receivers, 4 a snapshot of every known device, 5 the
//     values that follow come from 127.0.9.n, n the value's last octet
//     (from 127.0.0.1, the node's own address and its intermediary's, for
//     an empty value), others the manager only.
// Octets after the last whole value go to the manager as one datagram. Each
// input then ends with its node's timers run for a few refresh periods, the
// loopback sends fed back, and a snapshot.
//
// A finding is a crash, a sanitizer report, a node holding more memory than
// kNodeMemoryBound, or a bit string that reads otherwise once written again.

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "connectivity/client/api/ZylDevice.h"
#include "connectivity/client/manager/ZylManager.h"
#include "connectivity/codec/DecodePdu.h"
#include "fuzz/codec/CodecInputCheck.h"
#include "tests/connectivity/client/manager/RecordingService.h"

// The sanitizer allocator's count of bytes in use. Declared here: clang has it
// in <sanitizer/allocator_interface.h>, GCC ships no such header, and both
// runtimes export it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();

namespace {

using namespace Orx::Zyl;
using zyl_test::Bytes;
using zyl_test::RecordingService;

// The heap one node may hold while it takes one input, from its limits on
// what it keeps (datagrams arrive cut to the receive buffer's 32 KiB):
//   device table: 1,024 site lists of 8 rows, each list 32 KiB of long
//     names, decoded ~3.7 times their octets: ~118 MiB;
//   client lists of 1,024 gateways kept as received: 32 MiB;
//   an intermediary's devices, admitted while its opcode-4 answer fits
//     32 KiB, with every answer recorded until fed back: ~8 MiB;
//   one datagram decoded at a time, up to ~140 times its octets: ~4.5 MiB.
// Together ~163 MiB; the rest is headroom for the maps and the manager's
// lists.
constexpr size_t kNodeMemoryBound = size_t{192} << 20;

constexpr uint32_t kLoopback = 0x7F000001;
constexpr uint32_t kRefreshMs = 5000;
// Rounds of feeding sends back: a node answering itself must settle.
constexpr int kFeedbackRounds = 4;

[[noreturn]] void Finding(const std::string& what) {
  std::fprintf(stderr, "client invariant broken: %s\n", what.c_str());
  std::abort();
}

enum class Kind { Bridge, PrimaryIntermediary, AlternateIntermediary, Repeater, Wov, Gateway };
constexpr Kind kKinds[] = {Kind::Bridge, Kind::PrimaryIntermediary, Kind::AlternateIntermediary,
                           Kind::Repeater, Kind::Wov,    Kind::Gateway};

ZylLauncher LauncherOf(Kind kind) {
  ZylLauncher l;
  l.ip = kLoopback;
  l.basePort = 49101;
  l.siteId = 3;
  l.serverId = 1;
  l.peerId = 10;
  l.intermediaryIp = kLoopback;
  l.intermediaryPort = 50000;
  l.tcCapable = l.povCapable = l.guxCapable = true;
  switch (kind) {
    case Kind::Bridge: l.deviceType = 10; break;
    case Kind::PrimaryIntermediary:
      l.deviceType = 7;
      l.deviceModel = 2;
      l.primaryIntermediary = true;
      l.siteId = 0;
      l.peerId = 0;
      break;
    case Kind::AlternateIntermediary:
      l.deviceType = 7;
      l.deviceModel = 2;
      l.alternateIntermediary = true;
      l.siteId = 0;
      l.peerId = 0;
      l.serverId = 2;
      l.redundancyGroup = 1;
      break;
    case Kind::Repeater: l.deviceType = 0; break;
    case Kind::Wov: l.deviceType = 1; break;
    case Kind::Gateway: l.deviceType = 2; break;
  }
  return l;
}

class FuzzNode {
 public:
  explicit FuzzNode(const ZylLauncher& launcher)
      : m_routing(launcher.basePort, launcher.siteId, launcher.serverId, launcher.peerId, launcher.intermediaryIp,
                  launcher.intermediaryPort, launcher.redundancyGroup != 0 ? 1 : 0, true,
                  [this](QASInterface* owner) {
                    m_routingService = std::make_unique<RecordingService>(owner);
                    return m_routingService.get();
                  }),
        m_routingPort(m_routing.GetRoutingServicePort()),
        m_zylPort(ZylPort(launcher.basePort)) {
    ZylManagerOptions options;
    options.refreshMs = kRefreshMs;
    options.serviceFactory = [this](QASInterface* owner) {
      m_service = std::make_unique<RecordingService>(owner);
      return m_service.get();
    };
    m_manager = std::make_unique<ZylManagerImpl>(launcher, m_routing, std::move(options));
    m_manager->Start();
  }
  ~FuzzNode() {
    m_manager.reset();
    m_service.reset();
  }

  void ToManager(const Bytes& bytes) { ToManager(bytes, m_sender, 40000); }
  void ToRouting(const Bytes& bytes) { ToRouting(bytes, m_sender, 40001); }
  void ToManager(const Bytes& bytes, uint32_t from, uint16_t port) {
    if (m_service != nullptr) m_service->Deliver(Received(bytes), from, port);
  }
  void ToRouting(const Bytes& bytes, uint32_t from, uint16_t port) {
    m_routingService->Deliver(Received(bytes), from, port);
  }
  void SetSender(uint32_t address) { m_sender = address; }
  void Advance(uint64_t ms) {
    if (m_service != nullptr) m_service->Advance(ms);
  }
  // Sends to the node's own ports go back in; the others are dropped.
  void FeedBack() {
    if (m_service == nullptr) return;
    for (int round = 0; round < kFeedbackRounds; ++round) {
      std::vector<zyl_test::Sent> sent = m_service->TakeSent();
      if (sent.empty()) return;
      for (const zyl_test::Sent& s : sent) {
        CheckBitsSurvive(s.bytes);
        if ((s.ip >> 24) != 127) continue;
        // As the node's own socket sends them: from its address and ZYL port.
        if (s.port == m_routingPort)
          ToRouting(s.bytes, kLoopback, m_zylPort);
        else if (s.port == m_zylPort)
          ToManager(s.bytes, kLoopback, m_zylPort);
      }
    }
    m_service->TakeSent();
  }
  void Snapshot() {
    std::vector<DeviceId> ids;
    m_routing.table().CollectIds(ids);
    for (DeviceId id : ids)
      if (auto row = m_routing.FindDeviceRow(id)) ZylDevice::FromRow(*row, id, m_routing.GetDevicePorts(id));
    if (m_service != nullptr) ZylDevice::FromRow(*m_manager->LocalRowCopy(), m_manager->GetLocalId(), {});
  }

  // A socket service receives at most its buffer's capacity of a datagram.
  static Bytes Received(const Bytes& bytes) {
    if (bytes.size() <= QasRxBuffer::kCapacity) return bytes;
    return Bytes(bytes.begin(), bytes.begin() + QasRxBuffer::kCapacity);
  }

  // What a receiver reads from a bit string must survive the writer: decode,
  // encode, decode again, and every bit reads the same.
  static void CheckBitsSurvive(const Bytes& bytes) {
    Orx::Codec::DecodedPdu first = Orx::Codec::DecodePdu(bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (first.status != Orx::Codec::DecodedPdu::Status::Valid) return;
    const std::vector<uint8_t> written = Orx::Codec::EncodeToBytes(*first.pdu);
    Orx::Codec::DecodedPdu second = Orx::Codec::DecodePdu(written.data(), static_cast<uint32_t>(written.size()));
    if (second.status != Orx::Codec::DecodedPdu::Status::Valid) Finding("a valid PDU reads invalid once written again");
    if (std::string bits = Orx::Codec::Fuzz::CompareBitStrings(*first.pdu, *second.pdu); !bits.empty()) Finding(bits);
  }

 private:
  std::unique_ptr<RecordingService> m_routingService;  // outlives the routing service
  RoutingServiceImpl m_routing;
  const uint16_t m_routingPort;
  const uint16_t m_zylPort;
  std::unique_ptr<RecordingService> m_service;
  std::unique_ptr<ZylManagerImpl> m_manager;
  uint32_t m_sender = kLoopback;
};

// One BER value's extent from `pos`: the identifier octet, then a short or
// long length. False when the octets end first.
bool NextValue(const uint8_t* data, size_t size, size_t pos, uint8_t& identifier, size_t& end, size_t& length) {
  if (pos + 2 > size) return false;
  identifier = data[pos];
  size_t at = pos + 1;
  const uint8_t first = data[at++];
  length = first;
  if (first & 0x80) {
    const size_t octets = first & 0x7F;
    if (octets == 0 || octets > 3 || at + octets > size) return false;
    length = 0;
    for (size_t i = 0; i < octets; ++i) length = (length << 8) | data[at++];
  }
  if (at + length > size) return false;
  end = at + length;
  return true;
}

void CheckMemory(size_t baseline) {
  const size_t now = __sanitizer_get_current_allocated_bytes();
  if (now > baseline && now - baseline > kNodeMemoryBound)
    Finding("a node holds " + std::to_string(now - baseline) + " bytes, above the bound");
}

void Run(Kind kind, const uint8_t* data, size_t size) {
  const size_t baseline = __sanitizer_get_current_allocated_bytes();
  FuzzNode node(LauncherOf(kind));
  size_t pos = 0;
  uint8_t identifier = 0;
  size_t end = 0, length = 0;
  while (NextValue(data, size, pos, identifier, end, length)) {
    const Bytes value(data + pos, data + end);
    if (identifier == 0x30) {
      FuzzNode::CheckBitsSurvive(value);
      node.ToManager(value);
      node.ToRouting(value);
    } else {
      switch (identifier & 7) {
        case 1: node.ToRouting(value); break;
        case 2: node.Advance(uint64_t{length} * 100); break;
        case 3: node.FeedBack(); break;
        case 4: node.Snapshot(); break;
        case 5: node.SetSender(value.size() <= 2 ? kLoopback : 0x7F000900u | value.back()); break;
        default: node.ToManager(value); break;
      }
    }
    CheckMemory(baseline);
    pos = end;
  }
  if (pos < size) node.ToManager(Bytes(data + pos, data + size));
  for (int period = 0; period < 3; ++period) {
    node.Advance(kRefreshMs);
    node.FeedBack();
  }
  node.Snapshot();
  CheckMemory(baseline);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (Kind kind : kKinds) Run(kind, data, size);
  return 0;
}
