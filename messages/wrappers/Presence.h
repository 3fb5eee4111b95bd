/*
 * Read-only views of the presence category's messages and of the registration-info sub-table they
 * carry. Each view's Layout pairs a field id with its wire type and its interface getter. Each
 * getter reads the Layout entry with the same id through Read<id>() on the view's own table.
 * Sub-table fields come back as views of their own over the same received bytes: RegistrationInfo
 * here, the call system info, and System::TarvixSystemInfo.
 */
#pragma once

#include "messages/interfaces/Presence.h"
#include "messages/wrappers/CallSubTables.h"
#include "messages/wrappers/OrxMessage.h"
#include "messages/wrappers/System.h"

namespace Orx::Message::Messages::Wrappers::Presence {

using Presence = CategoryView<Interfaces::Presence::IPresence>;
using SystemInfoField = Wire::SubTable<Call::SystemInfo>;

// A sub-table view rather than a message view. FromTable gives it its own reference to the
// received bytes, so it can outlive the message view whose getter produced it.
class RegistrationInfo final : public SubTableView<RegistrationInfo, Interfaces::Presence::IRegistrationInfo> {
 public:
  using I = Interfaces::Presence::IRegistrationInfo;
  using Layout = Wire::TableLayout<I,                                                 //
                                   Wire::RequiredField<0, SystemInfoField, &I::GetSystemInfo>,  //
                                   Wire::Field<1, Wire::Long, &I::GetField1>>;

  // Field 0 is marked required in the Layout and field 1 is not; the sub-table comes back through
  // the ISystemInfo interface of a Call::SystemInfo view.
  std::shared_ptr<Interfaces::Call::ISystemInfo> GetSystemInfo() const override { return Read<0>(); }
  int64_t GetField1() const override { return Read<1>(); }
};

using RegistrationInfoField = Wire::SubTable<RegistrationInfo>;

// Carries two registration infos, each marked required in the Layout and each read as its own
// sub-table view; the Byte<> field is returned as int32_t.
class GroupRegistrationSet final
    : public MessageView<GroupRegistrationSet, Interfaces::Presence::IGroupRegistrationSet, Presence> {
 public:
  using I = Interfaces::Presence::IGroupRegistrationSet;
  using Layout = Wire::TableLayout<I,                                                              //
                                   Wire::Field<0, Wire::Byte<>, &I::GetField0>,                     //
                                   Wire::RequiredField<1, RegistrationInfoField, &I::GetRegistrationInfo1>,  //
                                   Wire::RequiredField<2, RegistrationInfoField, &I::GetRegistrationInfo2>>;

  int32_t GetField0() const override { return Read<0>(); }
  // Ids 1 and 2 have the same field type, so swapping the ids in these two getters would still
  // compile but would swap the two infos.
  std::shared_ptr<Interfaces::Presence::IRegistrationInfo> GetRegistrationInfo1() const override { return Read<1>(); }
  std::shared_ptr<Interfaces::Presence::IRegistrationInfo> GetRegistrationInfo2() const override { return Read<2>(); }
};

// Like GroupRegistrationSet, but with a single registration info, which this Layout does not mark
// required.
class SubscriberRegistrationSet final
    : public MessageView<SubscriberRegistrationSet, Interfaces::Presence::ISubscriberRegistrationSet, Presence> {
 public:
  using I = Interfaces::Presence::ISubscriberRegistrationSet;
  using Layout = Wire::TableLayout<I,                                     //
                                   Wire::Field<0, Wire::Byte<>, &I::GetField0>,  //
                                   Wire::Field<1, RegistrationInfoField, &I::GetRegistrationInfo>>;

  int32_t GetField0() const override { return Read<0>(); }
  std::shared_ptr<Interfaces::Presence::IRegistrationInfo> GetRegistrationInfo() const override { return Read<1>(); }
};

// Two Byte<> fields on either side of a registration info. Ids 0 and 2 have the same type and both
// come back as int32_t, so only the id in each getter keeps them apart.
class PresenceInfo final : public MessageView<PresenceInfo, Interfaces::Presence::IPresenceInfo, Presence> {
 public:
  using I = Interfaces::Presence::IPresenceInfo;
  using Layout = Wire::TableLayout<I,                                                    //
                                   Wire::Field<0, Wire::Byte<>, &I::GetField0>,            //
                                   Wire::Field<1, RegistrationInfoField, &I::GetRegistrationInfo>,  //
                                   Wire::Field<2, Wire::Byte<>, &I::GetField2>>;

  int32_t GetField0() const override { return Read<0>(); }
  std::shared_ptr<Interfaces::Presence::IRegistrationInfo> GetRegistrationInfo() const override { return Read<1>(); }
  int32_t GetField2() const override { return Read<2>(); }
};

// The widest presence view: a required system-info sub-table, a byte list, three byte fields and a
// TarvixSystemInfo sub-table that is not marked required.
class ManagerPresenceInfo final
    : public MessageView<ManagerPresenceInfo, Interfaces::Presence::IManagerPresenceInfo, Presence> {
 public:
  using I = Interfaces::Presence::IManagerPresenceInfo;
  using Layout =
      Wire::TableLayout<I,                                                                         //
                        Wire::Field<0, Wire::Byte<>, &I::GetField0>,                                //
                        Wire::RequiredField<1, SystemInfoField, &I::GetSystemInfo>,                 //
                        Wire::Field<2, Wire::ByteList, &I::GetField2>,                              //
                        Wire::Field<3, Wire::Byte<>, &I::GetField3>,                                //
                        Wire::Field<4, Wire::Byte<>, &I::GetField4>,                                //
                        Wire::Field<5, Wire::SubTable<System::TarvixSystemInfo>, &I::GetTarvixSystemInfo>>;

  int32_t GetField0() const override { return Read<0>(); }
  std::shared_ptr<Interfaces::Call::ISystemInfo> GetSystemInfo() const override { return Read<1>(); }
  // The ByteList field comes back as a std::vector<int32_t> by value, so each call builds a new
  // vector.
  std::vector<int32_t> GetField2() const override { return Read<2>(); }
  int32_t GetField3() const override { return Read<3>(); }
  int32_t GetField4() const override { return Read<4>(); }
  // TarvixSystemInfo is a SubTableView, so the view returned here keeps its own reference to the
  // received bytes.
  std::shared_ptr<Interfaces::System::ITarvixSystemInfo> GetTarvixSystemInfo() const override { return Read<5>(); }
};

using ManagerPresenceInfoRequest = EmptyMessageView<Interfaces::Presence::IManagerPresenceInfoRequest, Presence>;

}  // namespace Orx::Message::Messages::Wrappers::Presence
