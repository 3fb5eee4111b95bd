#pragma once
// The connection manager of a KYX side: KYX packet layout for the endpoint
// lookup and the RTP header.

#include "streaming/BaseUdpConnectionManager.h"

namespace Orx::Streaming {

class KyxConnectionManager : public BaseUdpConnectionManager {
 public:
  uint32_t GetSystemType() const override;
  void SendPacket(SharedBuffer packet, std::shared_ptr<CallEndpoint> endpoint) override;
  // Group voice (packet type 0x80) by target id, private voice (0x81) by both ids.
  std::shared_ptr<CallEndpoint> GetEndpointForPacket(const SharedBuffer& packet) override;
};

}  // namespace Orx::Streaming
