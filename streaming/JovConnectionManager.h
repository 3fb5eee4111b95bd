#pragma once
// The connection manager of a JOV side, and of a QOM side, which uses the same
// packet layout: JOV layout for the endpoint lookup and the RTP header.

#include "streaming/BaseUdpConnectionManager.h"

namespace Orx::Streaming {

class JovConnectionManager : public BaseUdpConnectionManager {
 public:
  // 2, also on a QOM side.
  uint32_t GetSystemType() const override;
  void SendPacket(SharedBuffer packet, std::shared_ptr<CallEndpoint> endpoint) override;
  // Group calls (call type byte 1) by target id, private calls (3) by both ids.
  std::shared_ptr<CallEndpoint> GetEndpointForPacket(const SharedBuffer& packet) override;
};

}  // namespace Orx::Streaming
