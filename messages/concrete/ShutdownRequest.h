#pragma once

#include <cstdint>

#include "messages/concrete/OrxMessage.h"
#include "messages/interfaces/System.h"

namespace Orx::Message::Messages::Concrete::System {

using System = CategoryMessage<Interfaces::System::ISystem>;

// Asks the broker to shut the system's services down.
class ShutdownRequest : public System, public virtual Interfaces::System::IShutdownRequest {
 public:
  int64_t Field0 = 0;  // has no meaning here; stays 0

  int64_t GetField0() const override { return Field0; }
};

}  // namespace Orx::Message::Messages::Concrete::System
