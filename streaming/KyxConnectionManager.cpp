/*
 * Implements the connection manager of a KYX side. It reports system type 1. It stamps the RTP
 * header at the KYX offsets and sends to the endpoint's remote address. It routes incoming voice
 * packets to endpoints by their packet-type byte.
 */
#include "streaming/KyxConnectionManager.h"

#include "foundation/Log.h"
#include "streaming/CallEndpoint.h"
#include "streaming/KyxPacket.h"

namespace Orx::Streaming {

using namespace Orx::Message::Messages;

namespace {
constexpr uint32_t kKyxSystemType = 1;
}

uint32_t KyxConnectionManager::GetSystemType() const { return kKyxSystemType; }

void KyxConnectionManager::SendPacket(SharedBuffer packet, std::shared_ptr<CallEndpoint> endpoint) {
  // Nothing is sent to a null endpoint, and nothing is sent when stamping fails.
  if (!endpoint) return;
  const std::optional<uint16_t> sequence = StampRtpHeader(packet, *endpoint, kyx::kRtpSequence, kyx::kRtpTimestamp);
  if (!sequence) return;
  Log(LogLevel_Trace, "Sending packet to %1%  Rtp.SeqNo: %2%  LenInBytes: %3%", GetServerSide(), *sequence,
      ReadField(BytesOf(packet), kyx::kBurstLength).value_or(0));
  SendTo(endpoint->GetMediaState().GetRemoteEndpoint(), packet);
}

std::shared_ptr<CallEndpoint> KyxConnectionManager::GetEndpointForPacket(const SharedBuffer& packet) {
  const PacketBytes bytes = BytesOf(packet);
  // A packet too short for its packet type, or of any non-voice type, gets no endpoint.
  const std::optional<uint32_t> packetType = ReadField(bytes, kyx::kPacketType);
  if (packetType == kyx::kPacketTypeGroupVoice) {
    return FindEndpointByIds(EnumCallType_GroupCall, bytes, kyx::kSourceId, kyx::kTargetId);
  }
  if (packetType == kyx::kPacketTypePrivateVoice) {
    return FindEndpointByIds(EnumCallType_PrivateCall, bytes, kyx::kSourceId, kyx::kTargetId);
  }
  return nullptr;
}

}  // namespace Orx::Streaming
