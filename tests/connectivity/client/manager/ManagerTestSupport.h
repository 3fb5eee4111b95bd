#pragma once
// A connectivity manager on the recording socket service, with its routing
// service, and the decoding helpers of the manager tests.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "connectivity/client/manager/ZylManager.h"
#include "tests/connectivity/client/manager/RecordingService.h"

namespace zyl_test {

constexpr uint16_t kPickedBase = 65532;  // the routing service's port wraps to 0: picked by the system

struct Node {
  // The routing service receives nothing here (the manager's sends are
  // recorded): it runs on a recording service too, so no thread of its own
  // prints while a test captures the manager's lines.
  explicit Node(const ZylLauncher& launcher)
      : routing(kPickedBase, launcher.siteId, launcher.serverId, launcher.peerId, launcher.intermediaryIp,
                launcher.intermediaryPort, launcher.redundancyGroup != 0 ? 1 : 0, false,
                [this](QASInterface* owner) {
                  routingService = std::make_unique<RecordingService>(owner);
                  return routingService.get();
                }) {
    ZylManagerOptions options;
    options.serviceFactory = [this](QASInterface* owner) {
      service = new RecordingService(owner);
      return service;
    };
    // The manager's time is the recording service's manual clock.
    options.clock = [this] {
      return std::chrono::steady_clock::time_point(std::chrono::milliseconds(service != nullptr ? service->now : 0));
    };
    manager = std::make_unique<ZylManagerImpl>(launcher, routing, std::move(options));
  }
  ~Node() {
    manager.reset();
    delete service;
  }
  std::unique_ptr<RecordingService> routingService;  // made by the routing service's construction
  RoutingServiceImpl routing;
  RecordingService* service = nullptr;
  std::unique_ptr<ZylManagerImpl> manager;
};

// The intermediary the tests' nodes are started with: its lists and role
// assignments come from its address.
constexpr uint32_t kIntermediaryIp = 0x0A000001;

inline ZylLauncher Bridge() {
  ZylLauncher launcher;
  launcher.deviceType = 10;
  launcher.ip = 0x7F000001;
  launcher.basePort = 49101;
  launcher.serverId = 1;
  launcher.peerId = 10;
  launcher.intermediaryIp = kIntermediaryIp;
  launcher.intermediaryPort = 50000;
  return launcher;
}

inline Bytes EncodeUnit(const Orx::Codec::MASNType& unit) { return CodecRowTraits::EncodeUnit(unit); }

// PDUs of the tests.

using Orx::Codec::DevicePropertyTablePDU;
using Orx::Codec::PropertyTableListPDU;

inline void Describe(Orx::Codec::Descriptor& d, uint64_t opcode, DeviceId source, uint64_t version = 0x2070000) {
  d.m_protocol.setValue(1);
  d.m_opcode.setValue(opcode);
  d.m_srcUniqueID.setValue(source);
  d.m_version.setValue(version);
}

inline DevicePropertyTablePDU* MakeRow(DeviceId id, uint32_t type, uint32_t ip, uint16_t base) {
  auto* row = new DevicePropertyTablePDU;
  Describe(row->m_descriptor, 2, id);
  row->m_dptPayload.m_deviceType.setValue(type);
  row->m_dptPayload.m_wanIPAddress.setValue(ip);
  row->m_dptPayload.m_wanUDPPort.setValue(base);
  row->m_dptPayload.m_deviceStatus.setValue(1);
  return row;
}

// The list takes the rows.
inline Bytes ListBytes(uint64_t opcode, DeviceId source, std::vector<DevicePropertyTablePDU*> rows = {},
                       uint64_t version = 0x2070000) {
  PropertyTableListPDU list;
  Describe(list.m_descriptor, opcode, source, version);
  for (auto* row : rows) list.m_dptList.addMember(row);
  return EncodeUnit(list);
}

constexpr DeviceId kPrimary = 1u << 9;  // server 1, redundancy bit 0
constexpr DeviceId RedundantOn(uint32_t server) { return (server << 9) | 1u; }

inline std::unique_ptr<Orx::Codec::DevicePropertyTablePDU> DecodeRow(const Bytes& bytes) {
  return ZylCodec::DecodeWhole<Orx::Codec::DevicePropertyTablePDU>(bytes.data(), bytes.size());
}

inline std::unique_ptr<Orx::Codec::PropertyTableListPDU> DecodeList(const Bytes& bytes) {
  return ZylCodec::DecodeWhole<Orx::Codec::PropertyTableListPDU>(bytes.data(), bytes.size());
}

inline std::vector<Sent> SentTo(const std::vector<Sent>& sent, uint32_t ip, uint16_t port) {
  std::vector<Sent> out;
  for (const Sent& s : sent)
    if (s.ip == ip && s.port == port) out.push_back(s);
  return out;
}

}  // namespace zyl_test
