/*
 * Implements the endpoint of a JOV-layout side. The endpoint keeps its own RTP media state, which
 * holds the remote address and the sequence and timestamp counters, and it refreshes that state
 * whenever call information arrives. It reads source ids, target ids and terminators at the JOV
 * offsets. It creates a jitter buffer whose capacity depends on the call type. Just before a
 * packet goes out, it overwrites the packet's call id with the call's text id, parsed as a number.
 */
#include "streaming/JovCallEndpoint.h"

#include "foundation/Log.h"
#include "streaming/DecimalText.h"
#include "streaming/JovEndpointBuffer.h"
#include "streaming/JovPacket.h"

namespace Orx::Streaming {

using namespace Orx::Message::Messages;

JovCallEndpoint::JovCallEndpoint() : media_(std::make_unique<RtpMediaState>()) {}

JovCallEndpoint::~JovCallEndpoint() = default;

// The base class records the information first. The media state is then updated from the same
// information, so the remote address follows every new call information.
void JovCallEndpoint::SetCallInfo(std::shared_ptr<ICallSystemInfo> callInfo) {
  CallEndpoint::SetCallInfo(callInfo);
  UpdateRemoteEndpoint(*media_, callInfo);
}

// A field is copied only when the packet is long enough to hold it. On a short packet, the message
// keeps the ids it already had.
void JovCallEndpoint::ExtractIds(CallVoiceStateChange& message, const SharedBuffer& packet) const {
  const PacketBytes bytes = BytesOf(packet);
  if (const auto source = ReadField(bytes, jov::kSourceId)) message.SourceId = *source;
  if (const auto target = ReadField(bytes, jov::kTargetId)) message.TargetId = *target;
}

bool JovCallEndpoint::IsTerminator(const SharedBuffer& packet) const {
  return ReadJovBurstType(BytesOf(packet)) == EnumJovBurstType::Terminator;
}

// The under-run setting is read once, here. Changing it later does not affect a buffer that
// already exists. The buffer holds this endpoint only weakly, so after the endpoint is gone the
// buffer yields nothing.
std::unique_ptr<BasicEndpointBuffer> JovCallEndpoint::CreateEndpointBuffer() {
  const bool underRunProtection = GetUnderRunProtection();
  const uint64_t capacity = GetCallType() == EnumCallType_PrivateCall ? kPrivateCallCapacity : kOutboundCapacity;
  return std::make_unique<JovEndpointBuffer>(capacity, weak_from_this(), underRunProtection);
}

// If there is no call information, or the call id is empty, the packet is left untouched.
void JovCallEndpoint::PrepareOutbound(const SharedBuffer& packet) {
  const std::shared_ptr<ICallSystemInfo> info = GetCallInfo();
  const std::string callId = info ? info->GetCallId() : std::string();
  if (callId.empty()) return;
  std::string error;
  // The upper limit is the full 32-bit range. For example, "-1" wraps to 4294967295, while
  // "4294967296" is above the limit and fails.
  const std::optional<uint32_t> value = ParseWrappingDecimal(callId, 0xFFFFFFFF, &error);
  if (!value) {
    // The adapters send the call id as text; one we cannot read leaves the
    // packet's call id as built rather than stopping the call.
    Log(LogLevel_Debug, "JovCallEndpoint::PrepareOutbound - Call id \"%1%\" is %2%; the packet keeps its call id",
        callId, error);
    return;
  }
  // Writes the call id into bytes 2 to 5.
  WriteField(WritableBytesOf(packet), jov::kCallId, *value);
}

std::size_t JovCallEndpoint::GetMinimumPacketLength() const { return jov::kPacketLength; }

RtpMediaState& JovCallEndpoint::GetMediaState() { return *media_; }

// Advances this endpoint's own counters. The sequence number goes in bytes 37 and 38, and the
// timestamp in bytes 39 to 42.
std::optional<uint16_t> JovCallEndpoint::StampRtpHeader(const SharedBuffer& packet) {
  return media_->StampNext(packet, jov::kRtpSequence, jov::kRtpTimestamp);
}

}  // namespace Orx::Streaming
