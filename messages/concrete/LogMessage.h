/*
 * A log record built in memory for sending. Each getter returns its member as it stands. Time
 * holds UTC milliseconds, while SteadyTime holds a steady counter in nanoseconds, so the two are
 * not comparable.
 */
#pragma once

#include <cstdint>
#include <string>

#include "messages/concrete/OrxMessage.h"
#include "messages/interfaces/Logging.h"

namespace Orx::Message::Messages::Concrete::Logging {

using Log = CategoryMessage<Interfaces::Logging::ILog>;

class LogMessage : public Log, public virtual Interfaces::Logging::ILogMessage {
 public:
  std::string Text;
  LogLevel Level = LogLevel_Trace;
  int64_t Time = 0;        // UTC, milliseconds since 1970
  int64_t SteadyTime = 0;  // steady counter, nanoseconds

  // Returns a copy of Text on every call.
  std::string GetText() const override { return Text; }
  LogLevel GetLevel() const override { return Level; }
  int64_t GetTime() const override { return Time; }
  int64_t GetSteadyTime() const override { return SteadyTime; }
};

}  // namespace Orx::Message::Messages::Concrete::Logging
