/*
 * A reply to a log-level query, built in memory. The sender fills the three members, and each
 * getter returns its member unchanged. Both levels default to LogLevel_Trace until they are set.
 */
#pragma once

#include "messages/concrete/OrxMessage.h"
#include "messages/interfaces/Logging.h"

namespace Orx::Message::Messages::Concrete::Logging {

using Log = CategoryMessage<Interfaces::Logging::ILog>;

class GetLogLevelResp : public Log, public virtual Interfaces::Logging::IGetLogLevelResp {
 public:
  bool BroadcastEnabled = false;
  LogLevel Level = LogLevel_Trace;
  LogLevel DiskLevel = LogLevel_Trace;  // stays 0 in a process without a disk logger

  bool IsBroadcastEnabled() const override { return BroadcastEnabled; }
  LogLevel GetLevel() const override { return Level; }
  LogLevel GetDiskLevel() const override { return DiskLevel; }
};

}  // namespace Orx::Message::Messages::Concrete::Logging
