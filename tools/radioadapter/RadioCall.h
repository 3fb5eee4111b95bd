#pragma once
// Call messages as a radio system's adapter reports them, built from one
// command line of key=value words, and the one-line report of a bus message
// that the stand-in prints.
//
//   call type=group|private|N state=N flags=N
//        s.sys=N s.src=N s.tgt=N s.addr=A.B.C.D:PORT s.voice=N s.state=N s.callid=TEXT s.text=TEXT
//        t.sys=...   (the same keys for the call's target system)
//
// Numbers are decimal or 0x-hexadecimal. A side whose "sys" is missing has no
// system information; "nosource" or "notarget" leaves that side out.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "messages/CallEnums.h"
#include "messages/concrete/OrxMessage.h"
#include "messages/interfaces/Call.h"

namespace Orx::Tools {

namespace msgs = Orx::Message::Messages;

class CallSide : public msgs::Interfaces::Call::ICallSystemInfo {
 public:
  std::shared_ptr<msgs::Interfaces::Call::ISystemInfo> SystemInfo;
  msgs::EnumCallState CallState = msgs::EnumCallState_Undefined;
  std::vector<uint8_t> IpAddress;
  uint16_t Port = 0;
  std::string CallId;
  uint32_t SourceId = 0;
  uint32_t TargetId = 0;
  uint32_t VoiceState = 0;

  std::shared_ptr<msgs::Interfaces::Call::ISystemInfo> GetSystemInfo() const override { return SystemInfo; }
  msgs::EnumCallState GetCallState() const override { return CallState; }
  std::vector<uint8_t> GetIpAddress() const override { return IpAddress; }
  uint16_t GetField3() const override { return 0; }
  uint16_t GetPort() const override { return Port; }
  std::string GetCallId() const override { return CallId; }
  uint32_t GetSourceId() const override { return SourceId; }
  uint32_t GetTargetId() const override { return TargetId; }
  uint32_t GetVoiceState() const override { return VoiceState; }
};

class RadioCall : public msgs::Concrete::CategoryMessage<msgs::Interfaces::Call::IBaseCall>,
                  public virtual msgs::Interfaces::Call::ICall {
 public:
  msgs::EnumCallType CallType = msgs::EnumCallType_GroupCall;
  msgs::EnumCallState CallState = msgs::EnumCallState_InCall;
  uint32_t CallFlags = 0;
  std::shared_ptr<CallSide> SourceSystem;
  std::shared_ptr<CallSide> TargetSystem;

  msgs::EnumCallType GetCallType() const override { return CallType; }
  msgs::EnumCallState GetCallState() const override { return CallState; }
  uint32_t GetCallFlags() const override { return CallFlags; }
  std::shared_ptr<msgs::Interfaces::Call::ICallSystemInfo> GetSourceSystem() const override { return SourceSystem; }
  std::shared_ptr<msgs::Interfaces::Call::ICallSystemInfo> GetTargetSystem() const override { return TargetSystem; }
};

// The words after "call"; nothing, with the reason in error, on a bad word.
std::shared_ptr<RadioCall> ParseCallCommand(const std::string& words, std::string* error);

// "voice system=101 type=EnumCallType_GroupCall source=1001 target=9 state=16 callid=77"
// for a voice-state message, "message ORX_..." for any other.
std::string DescribeBusMessage(const msgs::IOrxMessage& message);

}  // namespace Orx::Tools
