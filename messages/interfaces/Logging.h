/*
 * Declares the log category's message interfaces, each tied by MessageInterface to its message
 * type number and its union index 1 to 6. The level messages share LogLevel values, and the reply
 * to a level query reports the broadcast flag, the broadcast level and the disk level together.
 */
#pragma once

#include <cstdint>
#include <string>

#include "foundation/LogLevel.h"
#include "messages/interfaces/MessageInterface.h"

namespace Orx::Message::Messages::Interfaces::Logging {

using ILog = CategoryInterface<CategoryType_Log, CAT_LOG>;

// One log record broadcast over the bus (the thread name is not carried).
class ILogMessage : public virtual MessageInterface<ILog, ORX_LOGMESSAGE, 1> {
 public:
  virtual std::string GetText() const = 0;
  virtual LogLevel GetLevel() const = 0;
  virtual int64_t GetTime() const = 0;        // UTC, milliseconds since 1970
  // A separate clock from GetTime, so the two stamps need not agree.
  virtual int64_t GetSteadyTime() const = 0;  // steady counter, nanoseconds
};

class ISetLogLevel : public virtual MessageInterface<ILog, ORX_SETLOGLEVEL, 2> {
 public:
  virtual bool IsBroadcastEnabled() const = 0;
  virtual LogLevel GetLevel() const = 0;
};

using IGetLogLevel = MessageInterface<ILog, ORX_GETLOGLEVEL, 3>;

class IGetLogLevelResp : public virtual MessageInterface<ILog, ORX_GETLOGLEVELRESP, 4> {
 public:
  virtual bool IsBroadcastEnabled() const = 0;
  virtual LogLevel GetLevel() const = 0;
  // Kept apart from GetLevel; ISetDiskLogLevel carries the matching value.
  virtual LogLevel GetDiskLevel() const = 0;
};

using IExtendLoggingOffTimer = MessageInterface<ILog, ORX_EXTENDLOGGINGOFFTIMER, 5>;

class ISetDiskLogLevel : public virtual MessageInterface<ILog, ORX_SETDISKLOGLEVEL, 6> {
 public:
  virtual LogLevel GetDiskLevel() const = 0;
};

}  // namespace Orx::Message::Messages::Interfaces::Logging
