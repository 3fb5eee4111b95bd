/*
 * Implements the endpoint of a KYX side. It keeps its own RTP media state and reads ids and
 * terminators at the KYX offsets. A call message applies when this endpoint's call information
 * matches the call's source side or target side. That side's information is adopted, the endpoint
 * becomes keyed when that side has joined and is in call, and privacy is turned on when the other
 * side is marked private.
 */
#include "streaming/KyxCallEndpoint.h"

#include "foundation/Log.h"
#include "streaming/KyxPacket.h"

namespace Orx::Streaming {

using namespace Orx::Message::Messages;

KyxCallEndpoint::KyxCallEndpoint() : media_(std::make_unique<RtpMediaState>()) {}

KyxCallEndpoint::~KyxCallEndpoint() = default;

void KyxCallEndpoint::SetCallInfo(std::shared_ptr<ICallSystemInfo> callInfo) {
  CallEndpoint::SetCallInfo(callInfo);
  UpdateRemoteEndpoint(*media_, callInfo);
}

bool KyxCallEndpoint::HandleCallMessage(std::shared_ptr<ICall> call) {
  // A null call, or one where neither side matches, reports false and changes nothing.
  if (!call) return false;
  const std::shared_ptr<ICallSystemInfo> source = call->GetSourceSystem();
  const std::shared_ptr<ICallSystemInfo> target = call->GetTargetSystem();
  // The source side is tested first, so if both sides match, the endpoint takes the source side's
  // information.
  const bool onSource = IsMatch(GetCallInfo(), source);
  if (!onSource && !IsMatch(GetCallInfo(), target)) return false;

  const std::shared_ptr<ICallSystemInfo>& own = onSource ? source : target;
  const std::shared_ptr<ICallSystemInfo>& other = onSource ? target : source;
  // This goes through the override, so the remote address of the media state follows the adopted
  // information.
  SetCallInfo(own);
  if ((own->GetVoiceState() & VoiceStateJoined) != 0) {
    Log(LogLevel_Info,
        onSource ? "CallEndpoint::HandleCallMessage - Source System Joined Call: %1%  with state: %2%"
                 : "CallEndpoint::HandleCallMessage - Target System Joined Call: %1%  with state: %2%",
        SystemIdOf(own), own->GetCallState());
    // Keying is only ever turned on here, never off.
    if (own->GetCallState() == EnumCallState_InCall) SetKeyed(true);
  }
  // Privacy is likewise only turned on here.
  if (other && (other->GetVoiceState() & VoiceStatePrivacy) != 0) SetPrivacy(true);
  return true;
}

void KyxCallEndpoint::ExtractIds(CallVoiceStateChange& message, const SharedBuffer& packet) const {
  const PacketBytes bytes = BytesOf(packet);
  if (const auto source = ReadField(bytes, kyx::kSourceId)) message.SourceId = *source;
  if (const auto target = ReadField(bytes, kyx::kTargetId)) message.TargetId = *target;
}

// A KYX endpoint never arms the peer's hang timer.
bool KyxCallEndpoint::ArmsPeerHangTimer() const { return false; }

bool KyxCallEndpoint::IsTerminator(const SharedBuffer& packet) const {
  // Terminators are recognised by the DMR data type, not by any burst-type byte.
  return ReadDmrDataType(BytesOf(packet)) == static_cast<uint8_t>(DmrDataType::VoiceTerminator);
}

std::size_t KyxCallEndpoint::GetMinimumPacketLength() const { return kyx::kMinimumLength; }

RtpMediaState& KyxCallEndpoint::GetMediaState() { return *media_; }

std::optional<uint16_t> KyxCallEndpoint::StampRtpHeader(const SharedBuffer& packet) {
  return media_->StampNext(packet, kyx::kRtpSequence, kyx::kRtpTimestamp);
}

}  // namespace Orx::Streaming
