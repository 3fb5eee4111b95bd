/*
 * Builds in-memory call messages for the endpoint tests. CallSide implements ICallSystemInfo with
 * public fields that its getters return unchanged. Side fills one in, With copies one with a new
 * voice state and call state, and MakeCall puts two sides, a call type and flags into a Call
 * message. Tests build calls from these to drive HandleCallMessage and IsMatch.
 */
#pragma once
// In-memory call messages for the endpoint tests.

#include <memory>
#include <string>
#include <vector>

#include "messages/concrete/OrxMessage.h"
#include "messages/concrete/SystemInfo.h"
#include "messages/interfaces/Call.h"

namespace fixtures {

namespace msgs = Orx::Message::Messages;
using msgs::Interfaces::Call::ICall;
using msgs::Interfaces::Call::ICallSystemInfo;
using msgs::Interfaces::Call::ISystemInfo;

// Each getter returns its field as is, with no checks, so a test can set values a real message
// might not carry.
struct CallSide : ICallSystemInfo {
  std::shared_ptr<ISystemInfo> systemInfo;
  msgs::EnumCallState callState = msgs::EnumCallState_Undefined;
  std::vector<uint8_t> ipAddress;
  uint16_t port = 0;
  std::string callId;
  uint32_t sourceId = 0;
  uint32_t targetId = 0;
  uint32_t voiceState = 0;

  std::shared_ptr<ISystemInfo> GetSystemInfo() const override { return systemInfo; }
  msgs::EnumCallState GetCallState() const override { return callState; }
  std::vector<uint8_t> GetIpAddress() const override { return ipAddress; }
  // This field has no backing member and always reads 0.
  uint16_t GetField3() const override { return 0; }
  uint16_t GetPort() const override { return port; }
  std::string GetCallId() const override { return callId; }
  uint32_t GetSourceId() const override { return sourceId; }
  uint32_t GetTargetId() const override { return targetId; }
  uint32_t GetVoiceState() const override { return voiceState; }
};

inline std::shared_ptr<ISystemInfo> System(uint32_t id, std::string text = "") {
  auto s = std::make_shared<msgs::Concrete::Call::SystemInfo>();
  s->SystemId = id;
  s->Text = std::move(text);
  return s;
}

// The call state defaults to InCall and the voice state to 0; the address, port and call id stay
// empty or zero.
inline std::shared_ptr<CallSide> Side(uint32_t systemId, uint32_t source, uint32_t target,
                                      msgs::EnumCallState state = msgs::EnumCallState_InCall, uint32_t voice = 0) {
  auto side = std::make_shared<CallSide>();
  side->systemInfo = System(systemId);
  side->callState = state;
  side->sourceId = source;
  side->targetId = target;
  side->voiceState = voice;
  return side;
}

// A copy of a side with another voice state and call state.
inline std::shared_ptr<CallSide> With(const std::shared_ptr<CallSide>& side, uint32_t voice,
                                      msgs::EnumCallState state) {
  // Copying the struct copies the systemInfo shared_ptr, so the copy and the original share one
  // SystemInfo object.
  auto copy = std::make_shared<CallSide>(*side);
  copy->voiceState = voice;
  copy->callState = state;
  return copy;
}

// The message's own call type and call state are set apart from the states of its two sides; they
// default to a group call that is in call.
class Call : public msgs::Concrete::CategoryMessage<msgs::Interfaces::Call::IBaseCall>, public virtual ICall {
 public:
  msgs::EnumCallType callType = msgs::EnumCallType_GroupCall;
  msgs::EnumCallState callState = msgs::EnumCallState_InCall;
  uint32_t callFlags = 0;
  std::shared_ptr<ICallSystemInfo> source;
  std::shared_ptr<ICallSystemInfo> target;

  msgs::EnumCallType GetCallType() const override { return callType; }
  msgs::EnumCallState GetCallState() const override { return callState; }
  uint32_t GetCallFlags() const override { return callFlags; }
  std::shared_ptr<ICallSystemInfo> GetSourceSystem() const override { return source; }
  std::shared_ptr<ICallSystemInfo> GetTargetSystem() const override { return target; }
};

// Either side may be null; the tests pass null sides to build a message that matches no endpoint.
inline std::shared_ptr<Call> MakeCall(msgs::EnumCallType type, std::shared_ptr<ICallSystemInfo> source,
                                      std::shared_ptr<ICallSystemInfo> target, uint32_t flags = 0) {
  auto call = std::make_shared<Call>();
  call->callType = type;
  call->source = std::move(source);
  call->target = std::move(target);
  call->callFlags = flags;
  return call;
}

}  // namespace fixtures
