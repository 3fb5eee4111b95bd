#pragma once
// The call voice-state messages that a session sends when one of its
// endpoints keys up, unkeys, or the bridge starts or stops sending to it.

#include <cstdint>
#include <memory>

#include "foundation/SharedBuffer.h"
#include "messages/concrete/CallVoiceStateChange.h"

namespace Orx::Streaming {

class CallEndpoint;

using Orx::Message::Messages::Concrete::Call::CallVoiceStateChange;

// The voice-state values the bridge sends: 16 or 18, 8 or 10, 64 or 128.
uint32_t KeyupVoiceState(bool emergency);
uint32_t UnkeyVoiceState(bool emergency);
uint32_t IdleChangeVoiceState(bool idle);

// Key-up: system info, call type and call id of the endpoint's call
// information; the ids come from the key-up packet.
std::shared_ptr<CallVoiceStateChange> MakeKeyupMessage(const CallEndpoint& endpoint, const SharedBuffer& packet);
// Unkey: system info, call type, ids and call id of the call information.
std::shared_ptr<CallVoiceStateChange> MakeUnkeyMessage(const CallEndpoint& endpoint);
// Idle change: as unkey, voice state idle or active.
std::shared_ptr<CallVoiceStateChange> MakeIdleChangeMessage(const CallEndpoint& endpoint, bool idle);

}  // namespace Orx::Streaming
