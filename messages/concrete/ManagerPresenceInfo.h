#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "messages/concrete/OrxMessage.h"
#include "messages/interfaces/Presence.h"
#include "messages/interfaces/System.h"

namespace Orx::Message::Messages::Concrete {

namespace System {

// The radio network's intermediary and the radio system's id, built in memory.
class TarvixSystemInfo : public virtual Interfaces::System::ITarvixSystemInfo {
 public:
  uint32_t IntermediaryIp = 0;  // IPv4 address as a number
  uint16_t IntermediaryPort = 0;
  uint32_t SystemId = 0;

  uint32_t GetIntermediaryIp() const override { return IntermediaryIp; }
  uint16_t GetIntermediaryPort() const override { return IntermediaryPort; }
  uint32_t GetSystemId() const override { return SystemId; }
};

}  // namespace System

namespace Presence {

using Presence = CategoryMessage<Interfaces::Presence::IPresence>;

// What the broker tells a service about the radio system it manages.
class ManagerPresenceInfo : public Presence, public virtual Interfaces::Presence::IManagerPresenceInfo {
 public:
  int32_t Field0 = 0;
  std::shared_ptr<Interfaces::Call::ISystemInfo> SystemInfo;  // required on the wire
  std::vector<int32_t> Field2;
  int32_t Field3 = 0;
  int32_t Field4 = 0;
  std::shared_ptr<Interfaces::System::ITarvixSystemInfo> TarvixSystemInfo;  // may be empty

  int32_t GetField0() const override { return Field0; }
  std::shared_ptr<Interfaces::Call::ISystemInfo> GetSystemInfo() const override { return SystemInfo; }
  std::vector<int32_t> GetField2() const override { return Field2; }
  int32_t GetField3() const override { return Field3; }
  int32_t GetField4() const override { return Field4; }
  std::shared_ptr<Interfaces::System::ITarvixSystemInfo> GetTarvixSystemInfo() const override {
    return TarvixSystemInfo;
  }
};

}  // namespace Presence

}  // namespace Orx::Message::Messages::Concrete
