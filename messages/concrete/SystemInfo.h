#pragma once

#include <cstdint>
#include <string>

#include "messages/interfaces/Call.h"

namespace Orx::Message::Messages::Concrete::Call {

// A radio system's information built in memory, for a voice-state report
// whose sender has no received one to pass on.
class SystemInfo : public virtual Interfaces::Call::ISystemInfo {
 public:
  uint32_t SystemId = 0;
  std::string Text;
  uint32_t Field2 = 0;
  int32_t Field3 = 0;

  uint32_t GetSystemId() const override { return SystemId; }
  std::string GetText() const override { return Text; }
  uint32_t GetField2() const override { return Field2; }
  int32_t GetField3() const override { return Field3; }
};

}  // namespace Orx::Message::Messages::Concrete::Call
