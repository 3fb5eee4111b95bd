#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "messages/CallEnums.h"
#include "messages/interfaces/MessageInterface.h"

namespace Orx::Message::Messages::Interfaces::Call {

using IBaseCall = CategoryInterface<CategoryType_BaseCall, CAT_BASECALL>;

// Identifies a radio system.
class ISystemInfo {
 public:
  virtual ~ISystemInfo() = default;
  virtual uint32_t GetSystemId() const = 0;  // equals the "Key" of the side's configured system
  virtual std::string GetText() const = 0;   // a decimal number as text (the JOV system number)
  virtual uint32_t GetField2() const = 0;
  virtual int32_t GetField3() const = 0;
};

// One side of a call. Its radio ids keep the plain names GetSourceId and
// GetTargetId: it is no message, so they clash with no service id.
class ICallSystemInfo {
 public:
  virtual ~ICallSystemInfo() = default;
  virtual std::shared_ptr<ISystemInfo> GetSystemInfo() const = 0;
  virtual EnumCallState GetCallState() const = 0;
  virtual std::vector<uint8_t> GetIpAddress() const = 0;  // IPv4, most significant byte first
  virtual uint16_t GetField3() const = 0;
  virtual uint16_t GetPort() const = 0;
  virtual std::string GetCallId() const = 0;  // decimal text
  virtual uint32_t GetSourceId() const = 0;   // radio ids: 24 bits used
  virtual uint32_t GetTargetId() const = 0;
  virtual uint32_t GetVoiceState() const = 0;  // VoiceState bits
};

// A call between the two radio systems; the one call message the bridge acts on.
class ICall : public virtual MessageInterface<IBaseCall, ORX_CALL, 1> {
 public:
  virtual EnumCallType GetCallType() const = 0;
  virtual EnumCallState GetCallState() const = 0;
  virtual uint32_t GetCallFlags() const = 0;
  virtual std::shared_ptr<ICallSystemInfo> GetSourceSystem() const = 0;
  virtual std::shared_ptr<ICallSystemInfo> GetTargetSystem() const = 0;
};

// The radio-id getters of the call messages are GetSourceRadioId and
// GetTargetRadioId, beside the envelope's service ids GetSourceId and GetTargetId.
class ICallRequest : public virtual MessageInterface<IBaseCall, ORX_CALLREQUEST, 2> {
 public:
  virtual std::shared_ptr<ISystemInfo> GetSystemInfo() const = 0;
  virtual EnumCallType GetCallType() const = 0;
  virtual uint32_t GetSourceRadioId() const = 0;
  virtual uint32_t GetTargetRadioId() const = 0;
  virtual uint32_t GetField4() const = 0;
  virtual std::string GetCallId() const = 0;
};

class IJoinCall : public virtual MessageInterface<IBaseCall, ORX_JOINCALL, 3> {
 public:
  virtual std::shared_ptr<ISystemInfo> GetSystemInfo() const = 0;
  virtual EnumCallType GetCallType() const = 0;
  virtual uint32_t GetSourceRadioId() const = 0;
  virtual uint32_t GetTargetRadioId() const = 0;
  virtual int32_t GetField4() const = 0;
  virtual std::vector<uint8_t> GetField5() const = 0;
  virtual uint16_t GetField6() const = 0;
  virtual uint16_t GetField7() const = 0;
  virtual std::string GetField8() const = 0;
};

class ILeaveCall : public virtual MessageInterface<IBaseCall, ORX_LEAVECALL, 4> {
 public:
  virtual std::shared_ptr<ISystemInfo> GetSystemInfo() const = 0;
  virtual EnumCallType GetCallType() const = 0;
  virtual uint32_t GetSourceRadioId() const = 0;
  virtual uint32_t GetTargetRadioId() const = 0;
  virtual int32_t GetField4() const = 0;
  virtual std::string GetField5() const = 0;
};

// The bridge's report that a side keyed up, unkeyed, or went idle or active;
// the same table layout as CallRequest.
class ICallVoiceStateChange : public virtual MessageInterface<IBaseCall, ORX_CALLVOICESTATECHANGE, 5> {
 public:
  virtual std::shared_ptr<ISystemInfo> GetSystemInfo() const = 0;
  virtual EnumCallType GetCallType() const = 0;
  virtual uint32_t GetSourceRadioId() const = 0;
  virtual uint32_t GetTargetRadioId() const = 0;
  virtual uint32_t GetVoiceState() const = 0;  // VoiceState bits: 16, 18, 8, 10, 64 or 128
  virtual std::string GetCallId() const = 0;
};

}  // namespace Orx::Message::Messages::Interfaces::Call
