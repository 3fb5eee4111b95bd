/*
 * Views of the configuration category. ConfigValue is a name and byte-string sub-table.
 * ConfigSetRequest and ConfigQueryResponse both carry one ConfigValue through a single template
 * and differ only in whether verification requires that value. SystemManagerConfiguration and
 * ConfigQuery are plain tables.
 */
#pragma once

#include "messages/interfaces/Config.h"
#include "messages/wrappers/OrxMessage.h"

namespace Orx::Message::Messages::Wrappers::Config {

using Config = CategoryView<Interfaces::Config::IConfig>;

// Both fields are children, so writing makes the name string and then the value bytes before the
// table itself, which then holds only their offsets.
class ConfigValue final : public SubTableView<ConfigValue, Interfaces::Config::IConfigValue> {
 public:
  using I = Interfaces::Config::IConfigValue;
  using Layout = Wire::TableLayout<I,                                     //
                                   Wire::Field<0, Wire::String, &I::GetName>,  //
                                   Wire::Field<1, Wire::Bytes, &I::GetValue>>;

  std::string GetName() const override { return Read<0>(); }
  std::vector<uint8_t> GetValue() const override { return Read<1>(); }
};

using ConfigValueField = Wire::SubTable<ConfigValue>;

// Fields 0, 2, 4 and 5 are children, made first in that order. Fields 1 and 3, the byte and the
// UShort, are added afterwards and left out when 0.
class SystemManagerConfiguration final
    : public MessageView<SystemManagerConfiguration, Interfaces::Config::ISystemManagerConfiguration, Config> {
 public:
  using I = Interfaces::Config::ISystemManagerConfiguration;
  using Layout = Wire::TableLayout<I,                                      //
                                   Wire::Field<0, Wire::Bytes, &I::GetField0>,  //
                                   Wire::Field<1, Wire::Byte<>, &I::GetField1>,  //
                                   Wire::Field<2, Wire::Bytes, &I::GetField2>,  //
                                   Wire::Field<3, Wire::UShort, &I::GetField3>,  //
                                   Wire::Field<4, Wire::String, &I::GetField4>,  //
                                   Wire::Field<5, Wire::String, &I::GetField5>>;

  std::vector<uint8_t> GetField0() const override { return Read<0>(); }
  int32_t GetField1() const override { return Read<1>(); }
  std::vector<uint8_t> GetField2() const override { return Read<2>(); }
  uint16_t GetField3() const override { return Read<3>(); }
  std::string GetField4() const override { return Read<4>(); }
  std::string GetField5() const override { return Read<5>(); }
};

// ConfigSetRequest and ConfigQueryResponse: one configuration value each,
// required only in the request.
template <class I, bool Required>
class ConfigValueMessage final : public MessageView<ConfigValueMessage<I, Required>, I, Config> {
 public:
  using Layout = Wire::TableLayout<I, Wire::Field<0, ConfigValueField, &I::GetConfigValue, Required>>;

  // Read sits in a dependent base, hence this->template. The value comes from field 0, which only
  // ConfigSetRequest's verification insists on.
  std::shared_ptr<Interfaces::Config::IConfigValue> GetConfigValue() const override {
    return this->template Read<0>();
  }
};

using ConfigSetRequest = ConfigValueMessage<Interfaces::Config::IConfigSetRequest, true>;
using ConfigQueryResponse = ConfigValueMessage<Interfaces::Config::IConfigQueryResponse, false>;

class ConfigQuery final : public MessageView<ConfigQuery, Interfaces::Config::IConfigQuery, Config> {
 public:
  using I = Interfaces::Config::IConfigQuery;
  using Layout = Wire::TableLayout<I, Wire::RequiredField<0, Wire::String, &I::GetField0>>;

  // ConfigQuery's single string is required, so a table without it fails verification.
  std::string GetField0() const override { return Read<0>(); }
};

}  // namespace Orx::Message::Messages::Wrappers::Config
