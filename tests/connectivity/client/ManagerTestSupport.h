#pragma once
// A connectivity manager on the recording socket service, with its routing
// service, and the decoding helpers of the manager tests.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "connectivity/client/ZylManager.h"
#include "tests/connectivity/client/RecordingService.h"

namespace zyl_test {

constexpr uint16_t kPickedBase = 65532;  // the routing service's port wraps to 0: picked by the system

struct Node {
  explicit Node(const ZylLauncher& launcher)
      : routing(kPickedBase, launcher.siteId, launcher.serverId, launcher.peerId, launcher.intermediaryIp,
                launcher.intermediaryPort, launcher.redundancyGroup != 0 ? 1 : 0, false) {
    ZylManagerOptions options;
    options.serviceFactory = [this](QASInterface* owner) {
      service = new RecordingService(owner);
      return service;
    };
    manager = std::make_unique<ZylManagerImpl>(launcher, routing, std::move(options));
  }
  ~Node() {
    manager.reset();
    delete service;
  }
  RoutingServiceImpl routing;
  RecordingService* service = nullptr;
  std::unique_ptr<ZylManagerImpl> manager;
};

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
