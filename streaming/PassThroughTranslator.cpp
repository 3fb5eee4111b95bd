/*
 * Translators that forward each packet to the other endpoint as a copy, letting subclasses rewrite
 * the copy first. Key-up and unkey events produce no packets of their own here. The KYX-KYX and
 * JOV-JOV variants overwrite source and target ids, and for JOV the system number, from the
 * destination endpoint's call info.
 */
#include "streaming/PassThroughTranslator.h"

#include "streaming/CallEndpoint.h"
#include "streaming/JovPacket.h"
#include "streaming/JovVoiceBurst.h"
#include "streaming/KyxPacket.h"

namespace Orx::Streaming {

// Forwarding rewrites this buffer, not the incoming one.
SharedBuffer CopyPacket(const SharedBuffer& packet) {
  return CopyToSharedBuffer(GetBufferData(packet), GetBufferSize(packet));
}

// Both directions share one path; only the source/destination order differs.
void PassThroughTranslator::OnLeftPacket(SharedBuffer packet, EndpointPtr lhs, EndpointPtr rhs) {
  ForwardPacket(packet, lhs, rhs);
}
void PassThroughTranslator::OnRightPacket(SharedBuffer packet, EndpointPtr rhs, EndpointPtr lhs) {
  ForwardPacket(packet, rhs, lhs);
}
void PassThroughTranslator::OnLeftKeyup(SharedBuffer packet, EndpointPtr lhs, EndpointPtr rhs) {
  OnKeyup(std::move(packet), std::move(lhs), std::move(rhs));
}
void PassThroughTranslator::OnRightKeyup(SharedBuffer packet, EndpointPtr rhs, EndpointPtr lhs) {
  OnKeyup(std::move(packet), std::move(rhs), std::move(lhs));
}
void PassThroughTranslator::OnLeftUnkey(EndpointPtr lhs, EndpointPtr rhs) { OnUnkey(std::move(lhs), std::move(rhs)); }
void PassThroughTranslator::OnRightUnkey(EndpointPtr rhs, EndpointPtr lhs) { OnUnkey(std::move(rhs), std::move(lhs)); }

// By default no rewriting is done, so packets leave byte for byte.
void PassThroughTranslator::RewritePacket(const SharedBuffer&, const EndpointPtr&, const EndpointPtr&) {}
// The packet passed with a key-up is not forwarded by these handlers.
void PassThroughTranslator::OnKeyup(SharedBuffer, EndpointPtr, EndpointPtr) {}
void PassThroughTranslator::OnUnkey(EndpointPtr, EndpointPtr) {}

// Copy, then rewrite, then queue, in that order. destination is dereferenced, so it must not be
// null.
void PassThroughTranslator::ForwardPacket(const SharedBuffer& packet, const EndpointPtr& source,
                                          const EndpointPtr& destination) {
  SharedBuffer copy = CopyPacket(packet);
  RewritePacket(copy, source, destination);
  destination->AddOutbound(std::move(copy));
}

// With no call info the copy goes out unchanged. Ids are written into 3-byte fields, keeping their
// low 24 bits, and are skipped when the packet is too short.
void KyxKyxTranslator::RewritePacket(const SharedBuffer& copy, const EndpointPtr&, const EndpointPtr& destination) {
  const std::shared_ptr<ICallSystemInfo> info = destination->GetCallInfo();
  if (!info) return;
  const WritablePacketBytes bytes = WritableBytesOf(copy);
  WriteField(bytes, kyx::kSourceId, info->GetSourceId());
  WriteField(bytes, kyx::kTargetId, info->GetTargetId());
}

// Same id rewrite as KYX, plus the system number, which is written from an empty string when the
// call has no system info.
void JovJovTranslator::RewritePacket(const SharedBuffer& copy, const EndpointPtr&, const EndpointPtr& destination) {
  const std::shared_ptr<ICallSystemInfo> info = destination->GetCallInfo();
  if (!info) return;
  const WritablePacketBytes bytes = WritableBytesOf(copy);
  WriteField(bytes, jov::kSourceId, info->GetSourceId());
  WriteField(bytes, jov::kTargetId, info->GetTargetId());
  const std::shared_ptr<ISystemInfo> system = info->GetSystemInfo();
  WriteJovSystemNumber(bytes, system ? system->GetText() : std::string());
}

}  // namespace Orx::Streaming
