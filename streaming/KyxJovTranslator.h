#pragma once
// Bridges a KYX system (left) and a JOV or QOM system (right). Besides mapping
// each packet between the layouts it builds the bursts only one system uses:
// a JOV key-up becomes two KYX Voice Headers, an unkey on either side the other
// side's terminator. Emergency and privacy state travel in the two endpoints
// of each call, so the translator itself is stateless. Service thread only.

#include <cstdint>

#include "streaming/BaseTranslator.h"
#include "streaming/JovPacket.h"

namespace Orx::Streaming {

class CallEndpoint;

class KyxJovTranslator : public BaseTranslator {
 public:
  using BaseTranslator::BaseTranslator;

  void OnLeftKeyup(SharedBuffer packet, EndpointPtr kyx, EndpointPtr jov) override;
  void OnRightKeyup(SharedBuffer packet, EndpointPtr jov, EndpointPtr kyx) override;
  void OnLeftUnkey(EndpointPtr kyx, EndpointPtr jov) override;
  void OnRightUnkey(EndpointPtr jov, EndpointPtr kyx) override;
  SharedBuffer MapPacketLtoR(SharedBuffer packet, EndpointPtr kyx, EndpointPtr jov) override;
  SharedBuffer MapPacketRtoL(SharedBuffer packet, EndpointPtr jov, EndpointPtr kyx) override;
};

// The Kyx-Jov translator for a bridge whose KYX system is on the right: the
// translator takes its left side to be KYX, so each side's events are handed
// to it as the other side's.
class SwappedSidesTranslator : public ITranslator {
 public:
  SwappedSidesTranslator(std::shared_ptr<IConnectionManager> first, std::shared_ptr<IConnectionManager> second,
                         std::shared_ptr<ITranslator> inner);

  void OnLeftPacket(SharedBuffer packet, EndpointPtr lhs, EndpointPtr rhs) override;
  void OnRightPacket(SharedBuffer packet, EndpointPtr rhs, EndpointPtr lhs) override;
  void OnLeftKeyup(SharedBuffer packet, EndpointPtr lhs, EndpointPtr rhs) override;
  void OnRightKeyup(SharedBuffer packet, EndpointPtr rhs, EndpointPtr lhs) override;
  void OnLeftUnkey(EndpointPtr lhs, EndpointPtr rhs) override;
  void OnRightUnkey(EndpointPtr rhs, EndpointPtr lhs) override;

  const std::shared_ptr<ITranslator>& GetInner() const { return inner_; }

 private:
  std::shared_ptr<ITranslator> inner_;
};

// A new 52-byte KYX Voice Header (data type 1) or Voice Terminator (2) for the
// KYX endpoint kyx, with its full link control; empty for another data type.
SharedBuffer BuildKyxLcPacket(const CallEndpoint& jov, const CallEndpoint& kyx, uint8_t packetType, uint8_t dataType);
// The JOV burst of a KYX voice burst of that burst length, advancing the KYX
// endpoint's place in the six-burst cycle.
EnumJovBurstType NextJovBurstType(CallEndpoint& kyx, uint8_t burstLength);

}  // namespace Orx::Streaming
