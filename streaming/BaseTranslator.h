#pragma once
// The base of translators between two different packet layouts: each packet
// is mapped into the other side's layout, and whatever comes out is queued on
// the other endpoint. Runs on the service thread only; nothing is locked.

#include "streaming/ITranslator.h"

namespace Orx::Streaming {

class BaseTranslator : public ITranslator {
 public:
  using ITranslator::ITranslator;

  void OnLeftPacket(SharedBuffer packet, EndpointPtr lhs, EndpointPtr rhs) override;
  void OnRightPacket(SharedBuffer packet, EndpointPtr rhs, EndpointPtr lhs) override;

  // The packet in the other side's layout, or empty when it is not bridged.
  virtual SharedBuffer MapPacketLtoR(SharedBuffer packet, EndpointPtr lhs, EndpointPtr rhs) = 0;
  virtual SharedBuffer MapPacketRtoL(SharedBuffer packet, EndpointPtr rhs, EndpointPtr lhs) = 0;
};

}  // namespace Orx::Streaming
