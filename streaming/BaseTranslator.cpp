/*
 * Bridges two packet layouts. Each packet goes through the derived mapping for its direction, and
 * any result is queued outbound on the opposite endpoint.
 */
#include "streaming/BaseTranslator.h"

#include "streaming/CallEndpoint.h"

namespace Orx::Streaming {

void BaseTranslator::OnLeftPacket(SharedBuffer packet, EndpointPtr lhs, EndpointPtr rhs) {
  SharedBuffer mapped = MapPacketLtoR(std::move(packet), lhs, rhs);
  // An empty mapping result drops the packet without any further action.
  if (mapped) rhs->AddOutbound(std::move(mapped));
}

void BaseTranslator::OnRightPacket(SharedBuffer packet, EndpointPtr rhs, EndpointPtr lhs) {
  SharedBuffer mapped = MapPacketRtoL(std::move(packet), rhs, lhs);
  if (mapped) lhs->AddOutbound(std::move(mapped));
}

}  // namespace Orx::Streaming
