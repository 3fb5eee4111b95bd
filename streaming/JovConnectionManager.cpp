/*
 * Implements the connection manager of a JOV-layout side. It reports system type 2. To send, it
 * stamps the RTP header from the endpoint's counters and passes the packet to the endpoint's
 * remote address. To receive, it chooses an endpoint from the call-type byte of each incoming
 * packet.
 */
#include "streaming/JovConnectionManager.h"

#include "foundation/Log.h"
#include "streaming/CallEndpoint.h"
#include "streaming/JovPacket.h"

namespace Orx::Streaming {

using namespace Orx::Message::Messages;

namespace {
constexpr uint32_t kJovSystemType = 2;
}

uint32_t JovConnectionManager::GetSystemType() const { return kJovSystemType; }

void JovConnectionManager::SendPacket(SharedBuffer packet, std::shared_ptr<CallEndpoint> endpoint) {
  // A null endpoint drops the packet. So does a failed stamp, which returns no sequence number; in
  // that case nothing is sent.
  if (!endpoint) return;
  const std::optional<uint16_t> sequence = StampRtpHeader(packet, *endpoint, jov::kRtpSequence, jov::kRtpTimestamp);
  if (!sequence) return;
  // The RTP header lies past the burst type, so a stamped packet has one.
  const EnumJovBurstType burstType = ReadJovBurstType(BytesOf(packet)).value_or(EnumJovBurstType::Reserved);
  Log(LogLevel_Trace, "Sending packet to %1%  Rtp.SeqNo: %2%  BurstType: %3%  BurstTypeValue: %4%", GetServerSide(),
      *sequence, burstType, static_cast<unsigned>(burstType));
  SendTo(endpoint->GetMediaState().GetRemoteEndpoint(), packet);
}

std::shared_ptr<CallEndpoint> JovConnectionManager::GetEndpointForPacket(const SharedBuffer& packet) {
  const PacketBytes bytes = BytesOf(packet);
  // The call type comes from byte 8. A packet too short to hold it gives no value, which matches
  // neither case and leads to null.
  const std::optional<uint32_t> callType = ReadField(bytes, jov::kCallType);
  if (callType == jov::kCallTypeGroup) {
    return FindEndpointByIds(EnumCallType_GroupCall, bytes, jov::kSourceId, jov::kTargetId);
  }
  if (callType == jov::kCallTypePrivate) {
    return FindEndpointByIds(EnumCallType_PrivateCall, bytes, jov::kSourceId, jov::kTargetId);
  }
  // Any call type other than 1 or 3 is not routed to an endpoint.
  return nullptr;
}

}  // namespace Orx::Streaming
