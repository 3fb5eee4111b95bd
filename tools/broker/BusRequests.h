#pragma once
// In-memory requests that the services of this system receive but never
// send themselves (the broker's pings and registration requests, the
// administration requests of the management side). The stand-in broker and
// the bus tests build them to play those peers.

#include <cstdint>

#include "foundation/LogLevel.h"
#include "messages/concrete/OrxMessage.h"
#include "messages/interfaces/Logging.h"
#include "messages/interfaces/Service.h"
#include "messages/interfaces/System.h"

namespace BusRequests {

namespace M = Orx::Message::Messages;

// A message whose interface has no fields of its own.
template <class Interface>
class Plain : public M::Concrete::CategoryMessage<typename Interface::CategoryInterfaceType>, public virtual Interface {};

using Ping = Plain<M::Interfaces::System::IPing>;
using Hello = Plain<M::Interfaces::System::IHello>;
using QueryServiceInfo = Plain<M::Interfaces::Service::IQueryServiceInfo>;
using GetLogLevel = Plain<M::Interfaces::Logging::IGetLogLevel>;
using ExtendLoggingOffTimer = Plain<M::Interfaces::Logging::IExtendLoggingOffTimer>;

class RegisterRequest : public M::Concrete::CategoryMessage<M::Interfaces::Service::IService>,
                        public virtual M::Interfaces::Service::IRegisterRequest {
 public:
  int32_t Field0 = 0;
  int32_t GetField0() const override { return Field0; }
};

class Shutdown : public M::Concrete::CategoryMessage<M::Interfaces::System::ISystem>,
                 public virtual M::Interfaces::System::IShutdown {
 public:
  bool ExitProcess = false;
  bool ShouldExitProcess() const override { return ExitProcess; }
};

class SetLogLevel : public M::Concrete::CategoryMessage<M::Interfaces::Logging::ILog>,
                    public virtual M::Interfaces::Logging::ISetLogLevel {
 public:
  bool BroadcastEnabled = false;
  LogLevel Level = LogLevel_Trace;
  bool IsBroadcastEnabled() const override { return BroadcastEnabled; }
  LogLevel GetLevel() const override { return Level; }
};

class SetDiskLogLevel : public M::Concrete::CategoryMessage<M::Interfaces::Logging::ILog>,
                        public virtual M::Interfaces::Logging::ISetDiskLogLevel {
 public:
  LogLevel DiskLevel = LogLevel_Trace;
  LogLevel GetDiskLevel() const override { return DiskLevel; }
};

}  // namespace BusRequests
