#pragma once
// Translators between two systems of the same packet layout: every packet is
// copied (the received buffer is never changed), its ids rewritten for the
// other side, and queued there; key-ups and unkeys queue nothing.

#include "streaming/ITranslator.h"

namespace Orx::Streaming {

// A new buffer of the same length holding the same bytes.
SharedBuffer CopyPacket(const SharedBuffer& packet);

class PassThroughTranslator : public ITranslator {
 public:
  using ITranslator::ITranslator;

  void OnLeftPacket(SharedBuffer packet, EndpointPtr lhs, EndpointPtr rhs) override;
  void OnRightPacket(SharedBuffer packet, EndpointPtr rhs, EndpointPtr lhs) override;
  void OnLeftKeyup(SharedBuffer packet, EndpointPtr lhs, EndpointPtr rhs) override;
  void OnRightKeyup(SharedBuffer packet, EndpointPtr rhs, EndpointPtr lhs) override;
  void OnLeftUnkey(EndpointPtr lhs, EndpointPtr rhs) override;
  void OnRightUnkey(EndpointPtr rhs, EndpointPtr lhs) override;

  virtual void RewritePacket(const SharedBuffer& copy, const EndpointPtr& source, const EndpointPtr& destination);
  virtual void OnKeyup(SharedBuffer packet, EndpointPtr source, EndpointPtr destination);
  virtual void OnUnkey(EndpointPtr source, EndpointPtr destination);

 protected:
  void ForwardPacket(const SharedBuffer& packet, const EndpointPtr& source, const EndpointPtr& destination);
};

// KYX to KYX: the destination's call ids into bytes 6-11.
class KyxKyxTranslator : public PassThroughTranslator {
 public:
  using PassThroughTranslator::PassThroughTranslator;
  void RewritePacket(const SharedBuffer& copy, const EndpointPtr& source, const EndpointPtr& destination) override;
};

// JOV (or QOM) to JOV: the destination's call ids and system number.
class JovJovTranslator : public PassThroughTranslator {
 public:
  using PassThroughTranslator::PassThroughTranslator;
  void RewritePacket(const SharedBuffer& copy, const EndpointPtr& source, const EndpointPtr& destination) override;
};

}  // namespace Orx::Streaming
