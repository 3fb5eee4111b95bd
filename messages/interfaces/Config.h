/*
 * Declares the configuration category's message interfaces, each tied by MessageInterface to its
 * message type number and its union index 1 to 4 within the Config category. A set request and a
 * query response each carry one named value as a shared IConfigValue, while the query and the
 * manager configuration hold only fields named by position. A received view and an in-memory
 * message implement the same getters.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "messages/interfaces/MessageInterface.h"

// Configuration messages of other processes on the bus; the system only
// transports them, so most fields are named by position.
namespace Orx::Message::Messages::Interfaces::Config {

using IConfig = CategoryInterface<CategoryType_Config, CAT_CONFIG>;

// One configuration value.
class IConfigValue {
 public:
  virtual ~IConfigValue() = default;
  virtual std::string GetName() const = 0;
  // Raw bytes; nothing in this header gives them a type or length.
  virtual std::vector<uint8_t> GetValue() const = 0;
};

// Union index 1; its six fields are named by position.
class ISystemManagerConfiguration : public virtual MessageInterface<IConfig, ORX_SYSTEMMANAGERCONFIGURATION, 1> {
 public:
  virtual std::vector<uint8_t> GetField0() const = 0;
  virtual int32_t GetField1() const = 0;
  virtual std::vector<uint8_t> GetField2() const = 0;
  virtual uint16_t GetField3() const = 0;
  virtual std::string GetField4() const = 0;
  virtual std::string GetField5() const = 0;
};

class IConfigSetRequest : public virtual MessageInterface<IConfig, ORX_CONFIGSETREQUEST, 2> {
 public:
  virtual std::shared_ptr<IConfigValue> GetConfigValue() const = 0;
};

class IConfigQuery : public virtual MessageInterface<IConfig, ORX_CONFIGQUERY, 3> {
 public:
  virtual std::string GetField0() const = 0;
};

class IConfigQueryResponse : public virtual MessageInterface<IConfig, ORX_CONFIGQUERYRESPONSE, 4> {
 public:
  virtual std::shared_ptr<IConfigValue> GetConfigValue() const = 0;
};

}  // namespace Orx::Message::Messages::Interfaces::Config
