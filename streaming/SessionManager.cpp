/*
 * Finds, creates and retires sessions for incoming call messages. A message is checked for both
 * systems and their information, matched to the bridge's connection managers by system id, and
 * turned into one call key per side. The source side's endpoint, or else the target side's, names
 * the session. When neither is found, a session is created with the call information ordered by
 * which side serves the source system. It is stored under its pair of call keys until a shutdown
 * state erases it.
 */
#include "streaming/SessionManager.h"

#include "foundation/Log.h"
#include "streaming/CallEndpoint.h"
#include "streaming/CallKey.h"
#include "streaming/IConnectionManager.h"
#include "streaming/ITranslator.h"
#include "streaming/Session.h"
#include "streaming/StreamingServerFactory.h"

namespace Orx::Streaming {

using namespace Orx::Message::Messages;

// Managers are filed by their id, which call messages are matched against as system id; an absent
// manager is skipped.
SessionManager::SessionManager(std::shared_ptr<ITranslator> translator,
                               std::shared_ptr<StreamingServerFactory> factory, std::weak_ptr<IMessageSender> service)
    : translator_(std::move(translator)), factory_(std::move(factory)), service_(std::move(service)) {
  // Two systems configured with the same "Key" leave one entry, the RHS manager.
  for (auto manager : {factory_->GetLhsConnectionManager(), factory_->GetRhsConnectionManager()}) {
    if (manager) connectionManagers_[manager->GetId()] = manager;
  }
}

SessionManager::~SessionManager() = default;

// The key is recomputed from the endpoints on erase, so it finds the stored entry only while both
// endpoints' call keys are as they were at creation.
SessionManager::SessionKey SessionManager::KeyOf(const Session& session) {
  return {session.GetLhsEndpoint()->GetCallKey(), session.GetRhsEndpoint()->GetCallKey()};
}

void SessionManager::HandleCallMessage(std::shared_ptr<ICall> call) {
  const auto source = call->GetSourceSystem();
  const auto target = call->GetTargetSystem();
  if (!source) {
    Log(LogLevel_Error, "Received a call message without a source system!");
    return;
  }
  if (!target) {
    Log(LogLevel_Error, "Received a call message without a target system!");
    return;
  }
  const auto sourceSystem = source->GetSystemInfo();
  const auto targetSystem = target->GetSystemInfo();
  if (!sourceSystem) {
    Log(LogLevel_Error, "Received a call message without source info!");
    return;
  }
  if (!targetSystem) {
    Log(LogLevel_Error, "Received a call message without target info!");
    return;
  }

  // A system that is neither of the bridge's two has no connection manager
  // to search; the message is not for this bridge.
  const auto sourceManager = connectionManagers_.find(sourceSystem->GetSystemId());
  const auto targetManager = connectionManagers_.find(targetSystem->GetSystemId());
  if (sourceManager == connectionManagers_.end() || targetManager == connectionManagers_.end()) {
    Log(LogLevel_Warning, "Received a call message for a system that is not bridged.  Source system:  %1%  Target system:  %2%",
        sourceSystem->GetSystemId(), targetSystem->GetSystemId());
    return;
  }

  const EnumCallType callType = call->GetCallType();
  const uint64_t sourceKey = MakeCallKey(callType, source->GetSourceId(), source->GetTargetId());
  const uint64_t targetKey = MakeCallKey(callType, target->GetSourceId(), target->GetTargetId());
  // A zero key from either side is taken as an unsupported call type.
  if (sourceKey == 0 || targetKey == 0) {
    Log(LogLevel_Debug, "Ignoring a call message for an unsupported call type:  %1%", callType);
    return;
  }

  const auto sourceEndpoint = sourceManager->second->FindEndpoint(sourceKey);
  const auto targetEndpoint = targetManager->second->FindEndpoint(targetKey);

  std::shared_ptr<Session> session;
  // The source endpoint wins; a match on the target side only is logged as an error yet still
  // yields that endpoint's session.
  if (sourceEndpoint) {
    session = sourceEndpoint->GetOwner();
  } else if (targetEndpoint) {
    Log(LogLevel_Error, "Found a target endpoint but not a source endpoint!");
    session = targetEndpoint->GetOwner();
  } else {
    // The LHS info is always the side on the LHS system: a call from the RHS system to the LHS one
    // passes target as lhsInfo and source as rhsInfo.
    if (sourceManager->second->GetServerSide() == ServerSide_LHS) {
      session = CreateSession(callType, source, target);
      Log(LogLevel_Info, "Created new session starting on LHS, from %1% to %2% on Left, %3% to %4% on Right",
          source->GetSourceId(), source->GetTargetId(), target->GetSourceId(), target->GetTargetId());
    } else {
      session = CreateSession(callType, target, source);
      Log(LogLevel_Info, "Created new session starting on RHS, from %1% to %2% on Right, from %3% to %4% on Left",
          source->GetSourceId(), source->GetTargetId(), target->GetSourceId(), target->GetTargetId());
    }
    sessions_[KeyOf(*session)] = session;
  }

  // With no session from the owner lookup, the message goes no further.
  if (!session) {
    Log(LogLevel_Error, "Failed to find or create a session for a call message!");
    return;
  }

  // The session applies even a shutdown message before it is erased, so its endpoints see the
  // final state.
  session->HandleCallMessage(call);

  const EnumCallState callState = call->GetCallState();
  if (callState == EnumCallState_NormalShutdown || callState == EnumCallState_ErrorShutdown) {
    // The local pointer keeps the session alive until this method returns.
    sessions_.erase(KeyOf(*session));
    Log(LogLevel_Info,
        "Shutdown session with state %5%, Source side:  from %1% to %2% on Right, Target side:  from %3% to %4% on Left",
        source->GetSourceId(), source->GetTargetId(), target->GetSourceId(), target->GetTargetId(), callState);
  }
}

// Call info is set first. The session's constructor then connects and registers both endpoints,
// the endpoints learn their owner, and only then are they initialized.
std::shared_ptr<Session> SessionManager::CreateSession(EnumCallType callType, std::shared_ptr<ICallSystemInfo> lhsInfo,
                                                       std::shared_ptr<ICallSystemInfo> rhsInfo) {
  auto lhs = factory_->CreateLhsEndpoint(callType);
  auto rhs = factory_->CreateRhsEndpoint(callType);
  lhs->SetCallInfo(std::move(lhsInfo));
  rhs->SetCallInfo(std::move(rhsInfo));
  auto session = std::make_shared<Session>(lhs, rhs, translator_, service_);
  lhs->SetOwner(session);
  rhs->SetOwner(session);
  lhs->Initialize();
  rhs->Initialize();
  return session;
}

}  // namespace Orx::Streaming
