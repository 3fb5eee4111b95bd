/*
 * Views of the call category's message tables, each reading its fields by id through a Layout that
 * also writes and verifies them. Call nests two CallSystemInfo sub-tables. The four party messages
 * share their first four fields through CallPartyLayout and their getters through CallPartyView,
 * so each derived Layout must keep those fields at ids 0 to 3. CallRequest and
 * CallVoiceStateChange also share one whole layout and differ only in the getter behind field 4.
 */
#pragma once

#include "messages/interfaces/Call.h"
#include "messages/wrappers/CallSubTables.h"
#include "messages/wrappers/OrxMessage.h"

namespace Orx::Message::Messages::Wrappers::Call {

using BaseCall = CategoryView<Interfaces::Call::IBaseCall>;
using SystemInfoField = Wire::SubTable<SystemInfo>;
using CallSystemInfoField = Wire::SubTable<CallSystemInfo>;
using CallTypeField = Wire::Byte<EnumCallType>;

// When written, the source and target systems are sub-tables made before the Call table, source
// first, since children follow ascending id. The call type, state and flags are added afterwards
// and left out when 0.
class Call final : public MessageView<Call, Interfaces::Call::ICall, BaseCall> {
 public:
  using I = Interfaces::Call::ICall;
  using Layout = Wire::TableLayout<I,                                                     //
                                   Wire::Field<0, CallTypeField, &I::GetCallType>,            //
                                   Wire::Field<1, Wire::Byte<EnumCallState>, &I::GetCallState>,  //
                                   Wire::Field<2, Wire::UInt, &I::GetCallFlags>,              //
                                   Wire::Field<3, CallSystemInfoField, &I::GetSourceSystem>,  //
                                   Wire::Field<4, CallSystemInfoField, &I::GetTargetSystem>>;

  EnumCallType GetCallType() const override { return Read<0>(); }
  EnumCallState GetCallState() const override { return Read<1>(); }
  uint32_t GetCallFlags() const override { return Read<2>(); }
  // Read's id must match the field's id in Layout. Ids 3 and 4 are the source and target and have
  // the same sub-table kind, so swapping the ids still compiles but swaps the two systems.
  std::shared_ptr<Interfaces::Call::ICallSystemInfo> GetSourceSystem() const override { return Read<3>(); }
  std::shared_ptr<Interfaces::Call::ICallSystemInfo> GetTargetSystem() const override { return Read<4>(); }
};

// CallRequest, CallVoiceStateChange, JoinCall and LeaveCall begin with the
// same four fields: the reporting system and the call's type and radio ids.
template <class I, class... MoreFields>
using CallPartyLayout = Wire::TableLayout<I,                                                 //
                                          Wire::Field<0, SystemInfoField, &I::GetSystemInfo>,  //
                                          Wire::Field<1, CallTypeField, &I::GetCallType>,      //
                                          Wire::Field<2, Wire::UInt, &I::GetSourceRadioId>,    //
                                          Wire::Field<3, Wire::UInt, &I::GetTargetRadioId>,    //
                                          MoreFields...>;

// CallRequest and CallVoiceStateChange share one table layout and so one
// encoder; they differ in what field 4 means.
template <class I, auto Field4Getter>
using CallRequestLayout =
    CallPartyLayout<I, Wire::Field<4, Wire::UInt, Field4Getter>, Wire::Field<5, Wire::String, &I::GetCallId>>;

// The getters of the four call-party fields.
template <class Derived, class I>
class CallPartyView : public MessageView<Derived, I, BaseCall> {
 public:
  // Read is a member of a dependent base, so this->template is needed. Ids 0 to 3 hold in every
  // derived Layout only because each one is built from CallPartyLayout.
  std::shared_ptr<Interfaces::Call::ISystemInfo> GetSystemInfo() const override { return this->template Read<0>(); }
  EnumCallType GetCallType() const override { return this->template Read<1>(); }
  uint32_t GetSourceRadioId() const override { return this->template Read<2>(); }
  uint32_t GetTargetRadioId() const override { return this->template Read<3>(); }
};

class CallRequest final : public CallPartyView<CallRequest, Interfaces::Call::ICallRequest> {
 public:
  using I = Interfaces::Call::ICallRequest;
  using Layout = CallRequestLayout<I, &I::GetField4>;

  // Field 4 is a UInt written from GetField4 here and from GetVoiceState in CallVoiceStateChange,
  // so the table bytes alone do not tell the two messages apart.
  uint32_t GetField4() const override { return Read<4>(); }
  std::string GetCallId() const override { return Read<5>(); }
};

class CallVoiceStateChange final : public CallPartyView<CallVoiceStateChange, Interfaces::Call::ICallVoiceStateChange> {
 public:
  using I = Interfaces::Call::ICallVoiceStateChange;
  using Layout = CallRequestLayout<I, &I::GetVoiceState>;

  uint32_t GetVoiceState() const override { return Read<4>(); }
  std::string GetCallId() const override { return Read<5>(); }
};

class JoinCall final : public CallPartyView<JoinCall, Interfaces::Call::IJoinCall> {
 public:
  using I = Interfaces::Call::IJoinCall;
  using Layout = CallPartyLayout<I,                                        //
                                 Wire::Field<4, Wire::Byte<>, &I::GetField4>,  //
                                 Wire::Field<5, Wire::Bytes, &I::GetField5>,          //
                                 Wire::Field<6, Wire::UShort, &I::GetField6>,  //
                                 Wire::Field<7, Wire::UShort, &I::GetField7>,  //
                                 Wire::Field<8, Wire::String, &I::GetField8>>;

  // Field 4 is stored as a single byte and widened to int32_t on reading. Field 5 is a byte vector
  // returned by value.
  int32_t GetField4() const override { return Read<4>(); }
  std::vector<uint8_t> GetField5() const override { return Read<5>(); }
  uint16_t GetField6() const override { return Read<6>(); }
  uint16_t GetField7() const override { return Read<7>(); }
  std::string GetField8() const override { return Read<8>(); }
};

class LeaveCall final : public CallPartyView<LeaveCall, Interfaces::Call::ILeaveCall> {
 public:
  using I = Interfaces::Call::ILeaveCall;
  using Layout = CallPartyLayout<I,                                        //
                                 Wire::Field<4, Wire::Byte<>, &I::GetField4>,  //
                                 Wire::Field<5, Wire::String, &I::GetField5>>;

  // LeaveCall matches JoinCall through field 4 and then diverges: its field 5 is a string where
  // JoinCall has bytes.
  int32_t GetField4() const override { return Read<4>(); }
  std::string GetField5() const override { return Read<5>(); }
};

}  // namespace Orx::Message::Messages::Wrappers::Call
