/*
 * Read-only views of the migration category under the BaseUrMigration category view.
 * MigrationRequest carries no fields. MigrationStatus carries two byte fields, an unsigned integer
 * and two strings.
 */
#pragma once

#include "messages/interfaces/Urmigration.h"
#include "messages/wrappers/OrxMessage.h"

namespace Orx::Message::Messages::Wrappers::Urmigration {

using BaseUrMigration = CategoryView<Interfaces::Urmigration::IBaseUrMigration>;

using MigrationRequest = EmptyMessageView<Interfaces::Urmigration::IMigrationRequest, BaseUrMigration>;

// None of the five fields is marked required in the Layout; the Byte<> fields come back as
// int32_t, and the strings are copied into a new std::string on each call.
class MigrationStatus final
    : public MessageView<MigrationStatus, Interfaces::Urmigration::IMigrationStatus, BaseUrMigration> {
 public:
  using I = Interfaces::Urmigration::IMigrationStatus;
  using Layout = Wire::TableLayout<I,                                       //
                                   Wire::Field<0, Wire::Byte<>, &I::GetField0>,  //
                                   Wire::Field<1, Wire::Byte<>, &I::GetField1>,  //
                                   Wire::Field<2, Wire::UInt, &I::GetField2>,    //
                                   Wire::Field<3, Wire::String, &I::GetField3>,  //
                                   Wire::Field<4, Wire::String, &I::GetField4>>;

  int32_t GetField0() const override { return Read<0>(); }
  int32_t GetField1() const override { return Read<1>(); }
  uint32_t GetField2() const override { return Read<2>(); }
  std::string GetField3() const override { return Read<3>(); }
  std::string GetField4() const override { return Read<4>(); }
};

}  // namespace Orx::Message::Messages::Wrappers::Urmigration
