#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "messages/concrete/OrxMessage.h"
#include "messages/interfaces/Call.h"

namespace Orx::Message::Messages::Concrete::Call {

using BaseCall = CategoryMessage<Interfaces::Call::IBaseCall>;

// The bridge's voice-state report. SourceId and TargetId are radio ids (read
// through GetSourceRadioId and GetTargetRadioId); the envelope's service ids
// are Source and Target. The encoder leaves the system info out while
// SystemInfo is empty.
class CallVoiceStateChange : public BaseCall, public virtual Interfaces::Call::ICallVoiceStateChange {
 public:
  std::shared_ptr<Interfaces::Call::ISystemInfo> SystemInfo;
  EnumCallType CallType = EnumCallType_Undefined;
  uint32_t SourceId = 0;
  uint32_t TargetId = 0;
  uint32_t VoiceState = 0;  // VoiceState bits
  std::string CallId;

  std::shared_ptr<Interfaces::Call::ISystemInfo> GetSystemInfo() const override { return SystemInfo; }
  EnumCallType GetCallType() const override { return CallType; }
  uint32_t GetSourceRadioId() const override { return SourceId; }
  uint32_t GetTargetRadioId() const override { return TargetId; }
  uint32_t GetVoiceState() const override { return VoiceState; }
  std::string GetCallId() const override { return CallId; }
};

}  // namespace Orx::Message::Messages::Concrete::Call
