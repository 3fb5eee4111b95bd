/*
 * Views of the two sub-tables nested in call messages. CallSystemInfo embeds a SystemInfo table as
 * its field 0, and Call.h uses both through Wire::SubTable. SystemInfo has to be defined first
 * because CallSystemInfo's Layout names it as a field kind.
 */
#pragma once

#include "messages/interfaces/Call.h"
#include "messages/wrappers/OrxMessage.h"

namespace Orx::Message::Messages::Wrappers::Call {

// Writing makes the text string first, as the only child, and then adds the three scalars. The
// system id, field 2 and field 3 are left out when 0.
class SystemInfo final : public SubTableView<SystemInfo, Interfaces::Call::ISystemInfo> {
 public:
  using I = Interfaces::Call::ISystemInfo;
  using Layout = Wire::TableLayout<I,                                        //
                                   Wire::Field<0, Wire::UInt, &I::GetSystemId>,  //
                                   Wire::Field<1, Wire::String, &I::GetText>,    //
                                   Wire::Field<2, Wire::UInt, &I::GetField2>,    //
                                   Wire::Field<3, Wire::Byte<>, &I::GetField3>>;

  uint32_t GetSystemId() const override { return Read<0>(); }
  std::string GetText() const override { return Read<1>(); }
  uint32_t GetField2() const override { return Read<2>(); }
  int32_t GetField3() const override { return Read<3>(); }
};

// The call id in field 5 is the only required field here, so verification fails when it is absent.
// When written, the SystemInfo sub-table, the IP address bytes and the call id string are made in
// that order before the table.
class CallSystemInfo final : public SubTableView<CallSystemInfo, Interfaces::Call::ICallSystemInfo> {
 public:
  using I = Interfaces::Call::ICallSystemInfo;
  using Layout = Wire::TableLayout<I,                                                    //
                                   Wire::Field<0, Wire::SubTable<SystemInfo>, &I::GetSystemInfo>,  //
                                   Wire::Field<1, Wire::Byte<EnumCallState>, &I::GetCallState>,    //
                                   Wire::Field<2, Wire::Bytes, &I::GetIpAddress>,                  //
                                   Wire::Field<3, Wire::UShort, &I::GetField3>,                    //
                                   Wire::Field<4, Wire::UShort, &I::GetPort>,                      //
                                   Wire::RequiredField<5, Wire::String, &I::GetCallId>,            //
                                   Wire::Field<6, Wire::UInt, &I::GetSourceId>,                    //
                                   Wire::Field<7, Wire::UInt, &I::GetTargetId>,                    //
                                   Wire::Field<8, Wire::UInt, &I::GetVoiceState>>;

  std::shared_ptr<Interfaces::Call::ISystemInfo> GetSystemInfo() const override { return Read<0>(); }
  EnumCallState GetCallState() const override { return Read<1>(); }
  std::vector<uint8_t> GetIpAddress() const override { return Read<2>(); }
  uint16_t GetField3() const override { return Read<3>(); }
  // Field 3 and the port are both UShort, so each getter's Read id must match its own field.
  uint16_t GetPort() const override { return Read<4>(); }
  std::string GetCallId() const override { return Read<5>(); }
  uint32_t GetSourceId() const override { return Read<6>(); }
  uint32_t GetTargetId() const override { return Read<7>(); }
  uint32_t GetVoiceState() const override { return Read<8>(); }
};

}  // namespace Orx::Message::Messages::Wrappers::Call
