/*
 * Views of the log category: log records and the messages that set, query and report the broadcast
 * and disk log levels. Every level field uses Level, so the same byte kind writes and reads it.
 * GetLogLevel and ExtendLoggingOffTimer are empty views.
 */
#pragma once

#include "messages/interfaces/Logging.h"
#include "messages/wrappers/OrxMessage.h"

namespace Orx::Message::Messages::Wrappers::Logging {

using Log = CategoryView<Interfaces::Logging::ILog>;

// Levels travel as signed bytes and read back as LogLevel values, unchecked.
using Level = Wire::Byte<LogLevel>;

// The text is the only child and is made before the table. The level and the two Long times are
// scalars, each left out when 0.
class LogMessage final : public MessageView<LogMessage, Interfaces::Logging::ILogMessage, Log> {
 public:
  using I = Interfaces::Logging::ILogMessage;
  using Layout = Wire::TableLayout<I,                                      //
                                   Wire::Field<0, Wire::String, &I::GetText>,  //
                                   Wire::Field<1, Level, &I::GetLevel>,        //
                                   Wire::Field<2, Wire::Long, &I::GetTime>,    //
                                   Wire::Field<3, Wire::Long, &I::GetSteadyTime>>;

  std::string GetText() const override { return Read<0>(); }
  LogLevel GetLevel() const override { return Read<1>(); }
  int64_t GetTime() const override { return Read<2>(); }
  int64_t GetSteadyTime() const override { return Read<3>(); }
};

// A false broadcast flag or a zero level is left out when written, so such a table holds no field
// for it.
class SetLogLevel final : public MessageView<SetLogLevel, Interfaces::Logging::ISetLogLevel, Log> {
 public:
  using I = Interfaces::Logging::ISetLogLevel;
  using Layout = Wire::TableLayout<I,                                               //
                                   Wire::Field<0, Wire::Bool, &I::IsBroadcastEnabled>,  //
                                   Wire::Field<1, Level, &I::GetLevel>>;

  bool IsBroadcastEnabled() const override { return Read<0>(); }
  LogLevel GetLevel() const override { return Read<1>(); }
};

using GetLogLevel = EmptyMessageView<Interfaces::Logging::IGetLogLevel, Log>;

// Fields 1 and 2 are both Level, so only the Read ids keep the level and the disk level apart.
class GetLogLevelResp final : public MessageView<GetLogLevelResp, Interfaces::Logging::IGetLogLevelResp, Log> {
 public:
  using I = Interfaces::Logging::IGetLogLevelResp;
  using Layout = Wire::TableLayout<I,                                               //
                                   Wire::Field<0, Wire::Bool, &I::IsBroadcastEnabled>,  //
                                   Wire::Field<1, Level, &I::GetLevel>,                 //
                                   Wire::Field<2, Level, &I::GetDiskLevel>>;

  bool IsBroadcastEnabled() const override { return Read<0>(); }
  LogLevel GetLevel() const override { return Read<1>(); }
  LogLevel GetDiskLevel() const override { return Read<2>(); }
};

using ExtendLoggingOffTimer = EmptyMessageView<Interfaces::Logging::IExtendLoggingOffTimer, Log>;

// Its one field is the disk level at id 0, unlike GetLogLevelResp, where the disk level sits at id
// 2.
class SetDiskLogLevel final : public MessageView<SetDiskLogLevel, Interfaces::Logging::ISetDiskLogLevel, Log> {
 public:
  using I = Interfaces::Logging::ISetDiskLogLevel;
  using Layout = Wire::TableLayout<I, Wire::Field<0, Level, &I::GetDiskLevel>>;

  LogLevel GetDiskLevel() const override { return Read<0>(); }
};

}  // namespace Orx::Message::Messages::Wrappers::Logging
