/*
 * Read-only views of the system category. Restart, Ping and Hello are empty views, while Shutdown
 * and ShutdownRequest carry one field each. TarvixSystemInfo is the sub-table that
 * ManagerPresenceInfo in the presence views carries as a field.
 */
#pragma once

#include "messages/interfaces/System.h"
#include "messages/wrappers/OrxMessage.h"

namespace Orx::Message::Messages::Wrappers::System {

using System = CategoryView<Interfaces::System::ISystem>;

using Restart = EmptyMessageView<Interfaces::System::IRestart, System>;
using Ping = EmptyMessageView<Interfaces::System::IPing, System>;
using Hello = EmptyMessageView<Interfaces::System::IHello, System>;

// One Bool field, read from the view's table on each call.
class Shutdown final : public MessageView<Shutdown, Interfaces::System::IShutdown, System> {
 public:
  using I = Interfaces::System::IShutdown;
  using Layout = Wire::TableLayout<I, Wire::Field<0, Wire::Bool, &I::ShouldExitProcess>>;

  bool ShouldExitProcess() const override { return Read<0>(); }
};

// Its one field is a Long, returned as int64_t.
class ShutdownRequest final : public MessageView<ShutdownRequest, Interfaces::System::IShutdownRequest, System> {
 public:
  using I = Interfaces::System::IShutdownRequest;
  using Layout = Wire::TableLayout<I, Wire::Field<0, Wire::Long, &I::GetField0>>;

  int64_t GetField0() const override { return Read<0>(); }
};

// A sub-table view holding its own buffer reference; the port is a UShort returned as uint16_t,
// and the other two fields are UInt.
class TarvixSystemInfo final : public SubTableView<TarvixSystemInfo, Interfaces::System::ITarvixSystemInfo> {
 public:
  using I = Interfaces::System::ITarvixSystemInfo;
  using Layout = Wire::TableLayout<I,                                                   //
                                   Wire::Field<0, Wire::UInt, &I::GetIntermediaryIp>,    //
                                   Wire::Field<1, Wire::UShort, &I::GetIntermediaryPort>,  //
                                   Wire::Field<2, Wire::UInt, &I::GetSystemId>>;

  uint32_t GetIntermediaryIp() const override { return Read<0>(); }
  uint16_t GetIntermediaryPort() const override { return Read<1>(); }
  uint32_t GetSystemId() const override { return Read<2>(); }
};

}  // namespace Orx::Message::Messages::Wrappers::System
