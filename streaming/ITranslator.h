#pragma once
// Carries the media of a bridged call from one side to the other: the session
// hands it every packet, key-up and unkey of either endpoint, the endpoint of
// the side where it happened first. The bridge has one translator, shared by
// all its sessions, so per-call state lives in the endpoints. Every operation
// runs on the service thread.

#include <memory>

#include "foundation/SharedBuffer.h"

namespace Orx::Streaming {

class CallEndpoint;
class IConnectionManager;

class ITranslator {
 public:
  using EndpointPtr = std::shared_ptr<CallEndpoint>;
  ITranslator(std::shared_ptr<IConnectionManager> first, std::shared_ptr<IConnectionManager> second)
      : first_(std::move(first)), second_(std::move(second)) {}
  virtual ~ITranslator() = default;
  virtual void OnLeftPacket(SharedBuffer packet, EndpointPtr lhs, EndpointPtr rhs) = 0;
  virtual void OnRightPacket(SharedBuffer packet, EndpointPtr rhs, EndpointPtr lhs) = 0;
  virtual void OnLeftKeyup(SharedBuffer packet, EndpointPtr lhs, EndpointPtr rhs) = 0;
  virtual void OnRightKeyup(SharedBuffer packet, EndpointPtr rhs, EndpointPtr lhs) = 0;
  virtual void OnLeftUnkey(EndpointPtr lhs, EndpointPtr rhs) = 0;
  virtual void OnRightUnkey(EndpointPtr rhs, EndpointPtr lhs) = 0;

 private:
  std::shared_ptr<IConnectionManager> first_;
  std::shared_ptr<IConnectionManager> second_;
};

}  // namespace Orx::Streaming
