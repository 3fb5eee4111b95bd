#pragma once

#include <cstdint>
#include <string>

#include "messages/interfaces/MessageInterface.h"

// Migration messages of other processes on the bus; the system only
// transports them.
namespace Orx::Message::Messages::Interfaces::Urmigration {

using IBaseUrMigration = CategoryInterface<CategoryType_BaseUrMigration, CAT_BASEURMIGRATION>;

using IMigrationRequest = MessageInterface<IBaseUrMigration, ORX_MIGRATIONREQUEST, 1>;

class IMigrationStatus : public virtual MessageInterface<IBaseUrMigration, ORX_MIGRATIONSTATUS, 2> {
 public:
  virtual int32_t GetField0() const = 0;
  virtual int32_t GetField1() const = 0;
  virtual uint32_t GetField2() const = 0;
  virtual std::string GetField3() const = 0;
  virtual std::string GetField4() const = 0;
};

}  // namespace Orx::Message::Messages::Interfaces::Urmigration
