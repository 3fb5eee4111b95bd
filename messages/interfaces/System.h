#pragma once

#include <cstdint>

#include "messages/interfaces/MessageInterface.h"

namespace Orx::Message::Messages::Interfaces::System {

using ISystem = CategoryInterface<CategoryType_System, CAT_SYSTEM>;

// Union members 5 and 6 are not assigned.
using IRestart = MessageInterface<ISystem, ORX_RESTART, 1>;
using IPing = MessageInterface<ISystem, ORX_PING, 3>;
using IHello = MessageInterface<ISystem, ORX_HELLO, 4>;

class IShutdown : public virtual MessageInterface<ISystem, ORX_SHUTDOWN, 2> {
 public:
  // Set: a service that allows it ends its own process after stopping.
  virtual bool ShouldExitProcess() const = 0;
};

class IShutdownRequest : public virtual MessageInterface<ISystem, ORX_SHUTDOWNREQUEST, 7> {
 public:
  virtual int64_t GetField0() const = 0;
};

// The radio network's intermediary and the radio system's id; carried by
// ManagerPresenceInfo.
class ITarvixSystemInfo {
 public:
  virtual ~ITarvixSystemInfo() = default;
  virtual uint32_t GetIntermediaryIp() const = 0;  // IPv4 address as a number
  virtual uint16_t GetIntermediaryPort() const = 0;
  virtual uint32_t GetSystemId() const = 0;
};

}  // namespace Orx::Message::Messages::Interfaces::System
