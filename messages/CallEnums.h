#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace Orx::Message::Messages {

// Carried as a signed byte in call messages; held in an int.
enum EnumCallType : int {
  EnumCallType_Undefined = 0,
  EnumCallType_GroupCall = 1,
  EnumCallType_PrivateCall = 2,
  EnumCallType_EmergencyAlert = 3,
};

// Carried as a signed byte in call messages; held in an int. The bridge takes
// InCall as "this side takes part" and ends a bridged call on either shutdown.
enum EnumCallState : int {
  EnumCallState_Undefined = 0,
  EnumCallState_Setup = 1,
  EnumCallState_WaitingForResponse = 2,
  EnumCallState_Queued = 3,
  EnumCallState_InCall = 4,
  EnumCallState_HoldCall = 5,
  EnumCallState_NormalShutdown = 6,
  EnumCallState_ErrorShutdown = 7,
};

// Bits of the 32-bit voice state of a call side and of a voice-state report.
enum VoiceState : uint32_t {
  VoiceStateEmergency = 0x02,
  VoiceStateUnkey = 0x08,
  VoiceStateKeyup = 0x10,
  VoiceStateJoined = 0x20,
  VoiceStateIdle = 0x40,
  VoiceStateActive = 0x80,
  VoiceStatePrivacy = 0x800,
  VoiceStateNoKeying = 0x1000,
};

// "EnumCallType_GroupCall" ...; any other value as "EnumCallType(n)".
std::string EnumCallTypeName(int type);
// "EnumCallState_InCall" ...; any other value as "EnumCallState(n)".
std::string EnumCallStateName(int state);

std::ostream& operator<<(std::ostream& os, EnumCallType type);
std::ostream& operator<<(std::ostream& os, EnumCallState state);

}  // namespace Orx::Message::Messages
