/*
 * Builds the bridge's per-side objects for one pair of system types fixed at compile time. The
 * constructor makes one connection manager per side and configures it. The endpoint methods each
 * make a configured call endpoint bound to that side's manager and the shared scheduler.
 * CreateTranslator picks a translator class from which sides use the KYX layout. Only KYX selects
 * the Kyx classes; JOV and QOM both get the Jov ones. All nine ordered pairs are explicitly
 * instantiated here, so the template's member definitions are compiled only in this file.
 */
#include "streaming/StreamingServerFactoryImpl.h"

#include "foundation/Log.h"
#include "foundation/TreeConfig.h"
#include "streaming/JovCallEndpoint.h"
#include "streaming/JovConnectionManager.h"
#include "streaming/KyxCallEndpoint.h"
#include "streaming/KyxConnectionManager.h"
#include "streaming/KyxJovTranslator.h"
#include "streaming/PassThroughTranslator.h"

namespace Orx::Streaming {

using namespace Orx::Message::Messages;

namespace {

// The group and private call endpoints' hang time until the session manager
// sets the real one.
constexpr uint64_t kFactoryHangTimeMs = 0xFFFF;

// A QOM side uses the JOV packet layout and is bridged exactly like one.
constexpr bool IsKyxLayout(SystemType type) { return type == SystemType_KYX; }

// A KYX manager only for SystemType_KYX; JOV, QOM and any other value, Undefined included, get a
// JOV manager.
std::shared_ptr<IConnectionManager> MakeConnectionManager(SystemType type) {
  if (IsKyxLayout(type)) return std::make_shared<KyxConnectionManager>();
  return std::make_shared<JovConnectionManager>();
}

// Follows the same rule as MakeConnectionManager, so a side's endpoint and its manager always
// share one layout.
std::shared_ptr<CallEndpoint> MakeEndpoint(SystemType type) {
  if (IsKyxLayout(type)) return std::make_shared<KyxCallEndpoint>();
  return std::make_shared<JovCallEndpoint>();
}

// Sets the call type, manager and scheduler on a fresh endpoint of the side's layout. The caller
// passes a side-specific message text, so the log shows which side received the unexpected call
// type.
std::shared_ptr<CallEndpoint> MakeSideEndpoint(SystemType type, EnumCallType callType,
                                               const std::shared_ptr<IConnectionManager>& manager,
                                               const std::shared_ptr<IPriorityScheduler>& scheduler,
                                               const char* unexpectedCallTypeText) {
  std::shared_ptr<CallEndpoint> endpoint = MakeEndpoint(type);
  endpoint->SetCallType(callType);
  endpoint->SetConnectionManager(manager);
  endpoint->SetScheduler(scheduler);
  // Only group and private calls get the placeholder hang time. Any other call type is logged with
  // its value, and the endpoint is still returned, without SetHangTime being called.
  if (callType == EnumCallType_GroupCall || callType == EnumCallType_PrivateCall) {
    endpoint->SetHangTime(kFactoryHangTimeMs);
  } else {
    Log(LogLevel_Error, unexpectedCallTypeText, callType);
  }
  return endpoint;
}

// Four cases, chosen only by the KYX layout of each side. KYX/KYX gives KyxKyx; KYX on the left
// gives KyxJov; KYX only on the right gives a swapped KyxJov; neither gives JovJov. Example (QOM,
// KYX): kyxLeft is false and kyxRight is true, so the inner KyxJov gets (rhs, lhs) and is wrapped.
std::shared_ptr<ITranslator> MakeTranslator(SystemType lhsType, SystemType rhsType,
                                            std::shared_ptr<IConnectionManager> lhs,
                                            std::shared_ptr<IConnectionManager> rhs) {
  const bool kyxLeft = IsKyxLayout(lhsType);
  const bool kyxRight = IsKyxLayout(rhsType);
  if (kyxLeft && kyxRight) return std::make_shared<KyxKyxTranslator>(std::move(lhs), std::move(rhs));
  if (kyxLeft) return std::make_shared<KyxJovTranslator>(std::move(lhs), std::move(rhs));
  if (kyxRight) {
    // The Kyx-Jov translator reads its left side as KYX; with KYX on the
    // right it would map each side's packets with the other side's layout.
    auto inner = std::make_shared<KyxJovTranslator>(rhs, lhs);
    // The inner translator was built from lhs and rhs before they are moved here; moving them
    // first would hand it empty pointers. The wrapper itself keeps the managers in their own
    // order.
    return std::make_shared<SwappedSidesTranslator>(std::move(lhs), std::move(rhs), std::move(inner));
  }
  return std::make_shared<JovJovTranslator>(std::move(lhs), std::move(rhs));
}

}  // namespace

// Both managers come from the template arguments in the member initializers. The scheduler
// parameter is moved into scheduler_, which is initialized after the managers because of
// declaration order. Both sides then get settings, scheduler and side, in that order; nothing is
// started here.
template <SystemType Lhs, SystemType Rhs>
StreamingServerFactoryImpl<Lhs, Rhs>::StreamingServerFactoryImpl(std::shared_ptr<Orx::Common::TreeConfig> lhs,
                                                                 std::shared_ptr<Orx::Common::TreeConfig> rhs,
                                                                 std::shared_ptr<IPriorityScheduler> scheduler)
    : lhsManager_(MakeConnectionManager(Lhs)),
      rhsManager_(MakeConnectionManager(Rhs)),
      scheduler_(std::move(scheduler)) {
  lhsManager_->SetSettings(std::move(lhs));
  rhsManager_->SetSettings(std::move(rhs));
  // The parameter has already been moved from, so the managers must get scheduler_.
  lhsManager_->SetScheduler(scheduler_);
  rhsManager_->SetScheduler(scheduler_);
  lhsManager_->SetServerSide(ServerSide_LHS);
  rhsManager_->SetServerSide(ServerSide_RHS);
}

template <SystemType Lhs, SystemType Rhs>
StreamingServerFactoryImpl<Lhs, Rhs>::~StreamingServerFactoryImpl() = default;

// Hands out shared ownership of the same manager on every call; the endpoints of this side are
// bound to it as well.
template <SystemType Lhs, SystemType Rhs>
std::shared_ptr<IConnectionManager> StreamingServerFactoryImpl<Lhs, Rhs>::GetLhsConnectionManager() {
  return lhsManager_;
}

template <SystemType Lhs, SystemType Rhs>
std::shared_ptr<IConnectionManager> StreamingServerFactoryImpl<Lhs, Rhs>::GetRhsConnectionManager() {
  return rhsManager_;
}

// The translator class depends only on the template pair, not on the managers given. Those
// managers are passed on unchanged, whichever they are.
template <SystemType Lhs, SystemType Rhs>
std::shared_ptr<ITranslator> StreamingServerFactoryImpl<Lhs, Rhs>::CreateTranslator(
    std::shared_ptr<IConnectionManager> lhs, std::shared_ptr<IConnectionManager> rhs) {
  return MakeTranslator(Lhs, Rhs, std::move(lhs), std::move(rhs));
}

template <SystemType Lhs, SystemType Rhs>
std::shared_ptr<CallEndpoint> StreamingServerFactoryImpl<Lhs, Rhs>::CreateLhsEndpoint(EnumCallType callType) {
  // Every LHS endpoint shares the one LHS manager and the factory's scheduler.
  return MakeSideEndpoint(Lhs, callType, lhsManager_, scheduler_, "Received unexpected LHS call type:  %1%");
}

template <SystemType Lhs, SystemType Rhs>
std::shared_ptr<CallEndpoint> StreamingServerFactoryImpl<Lhs, Rhs>::CreateRhsEndpoint(EnumCallType callType) {
  // Every RHS endpoint shares the one RHS manager and the factory's scheduler.
  return MakeSideEndpoint(Rhs, callType, rhsManager_, scheduler_, "Received unexpected RHS call type:  %1%");
}

// These nine definitions back the header's extern declarations, so other files link against them
// instead of instantiating the template themselves.
template class StreamingServerFactoryImpl<SystemType_KYX, SystemType_KYX>;
template class StreamingServerFactoryImpl<SystemType_KYX, SystemType_JOV>;
template class StreamingServerFactoryImpl<SystemType_KYX, SystemType_QOM>;
template class StreamingServerFactoryImpl<SystemType_JOV, SystemType_KYX>;
template class StreamingServerFactoryImpl<SystemType_JOV, SystemType_JOV>;
template class StreamingServerFactoryImpl<SystemType_JOV, SystemType_QOM>;
template class StreamingServerFactoryImpl<SystemType_QOM, SystemType_KYX>;
template class StreamingServerFactoryImpl<SystemType_QOM, SystemType_JOV>;
template class StreamingServerFactoryImpl<SystemType_QOM, SystemType_QOM>;

}  // namespace Orx::Streaming
