/*
 * Builds CallVoiceStateChange messages from an endpoint's state. MakeBase fills the call type and
 * voice state. When the endpoint has call information, it also fills the system info and call id.
 * Key-up then takes its ids from the packet through the endpoint, while unkey and idle change take
 * them from the call information. Without call information, those fields keep the message's
 * defaults.
 */
#include "streaming/VoiceStateMessages.h"

#include "messages/CallEnums.h"
#include "streaming/CallEndpoint.h"

namespace Orx::Streaming {

using namespace Orx::Message::Messages;

namespace {

// A new message with the fields every notification takes from the endpoint.
std::shared_ptr<CallVoiceStateChange> MakeBase(const CallEndpoint& endpoint, uint32_t voiceState) {
  auto message = std::make_shared<CallVoiceStateChange>();
  message->CallType = endpoint.GetCallType();
  message->VoiceState = voiceState;
  if (const auto info = endpoint.GetCallInfo()) {
    message->SystemInfo = info->GetSystemInfo();
    message->CallId = info->GetCallId();
  }
  return message;
}

// Without call information, both ids stay at the message's defaults.
void SetIdsFromCallInfo(CallVoiceStateChange& message, const CallEndpoint& endpoint) {
  if (const auto info = endpoint.GetCallInfo()) {
    message.SourceId = info->GetSourceId();
    message.TargetId = info->GetTargetId();
  }
}

}  // namespace

// The emergency flag is ORed onto the key-up or unkey value; idle change has no emergency form.
uint32_t KeyupVoiceState(bool emergency) { return VoiceStateKeyup | (emergency ? VoiceStateEmergency : 0u); }
uint32_t UnkeyVoiceState(bool emergency) { return VoiceStateUnkey | (emergency ? VoiceStateEmergency : 0u); }
uint32_t IdleChangeVoiceState(bool idle) { return idle ? VoiceStateIdle : VoiceStateActive; }

// MakeBase sets no ids, so the ids come only from ExtractIds reading the packet.
std::shared_ptr<CallVoiceStateChange> MakeKeyupMessage(const CallEndpoint& endpoint, const SharedBuffer& packet) {
  auto message = MakeBase(endpoint, KeyupVoiceState(endpoint.GetEmergency()));
  endpoint.ExtractIds(*message, packet);
  return message;
}

std::shared_ptr<CallVoiceStateChange> MakeUnkeyMessage(const CallEndpoint& endpoint) {
  auto message = MakeBase(endpoint, UnkeyVoiceState(endpoint.GetEmergency()));
  SetIdsFromCallInfo(*message, endpoint);
  return message;
}

std::shared_ptr<CallVoiceStateChange> MakeIdleChangeMessage(const CallEndpoint& endpoint, bool idle) {
  auto message = MakeBase(endpoint, IdleChangeVoiceState(idle));
  SetIdsFromCallInfo(*message, endpoint);
  return message;
}

}  // namespace Orx::Streaming
