#pragma once
// The bridge that the streaming service builds from its configuration: the
// factory for the pair of system types, one connection manager per side, the
// one translator, and the session manager. Built again on every accepted
// registration and on every change of a system type; calls in progress are
// then dropped and new sessions made as call messages arrive.
//
// Used only on the streaming service's "Service Thread"; not locked.

#include <functional>
#include <memory>

#include "messages/interfaces/Call.h"

class IPriorityScheduler;
namespace Orx::Common {
class TreeConfig;
}

namespace Orx::Streaming {

class IConnectionManager;
class IMessageSender;
class ITranslator;
class SessionManager;
class StreamingServerFactory;

class StreamingBridge {
 public:
  using FactoryMaker = std::function<std::shared_ptr<StreamingServerFactory>(
      std::shared_ptr<Orx::Common::TreeConfig> lhs, std::shared_ptr<Orx::Common::TreeConfig> rhs,
      std::shared_ptr<IPriorityScheduler> scheduler)>;

  // The maker is the bridge factory's Create unless a test gives another.
  explicit StreamingBridge(FactoryMaker maker = {});
  ~StreamingBridge();

  StreamingBridge(const StreamingBridge&) = delete;
  StreamingBridge& operator=(const StreamingBridge&) = delete;

  // Builds or rebuilds the bridge from the service's configuration node (its
  // child "Systems" with two "System" nodes). A configuration that cannot make
  // a bridge is logged and leaves the bridge that runs, if any, in place.
  void StartBridge(const std::shared_ptr<Orx::Common::TreeConfig>& serviceNode,
                   const std::shared_ptr<IPriorityScheduler>& scheduler, const std::weak_ptr<IMessageSender>& sender);

  // To the current session manager; before the first successful start there
  // is none and the message is dropped.
  void HandleCallMessage(const std::shared_ptr<Orx::Message::Messages::Interfaces::Call::ICall>& call);

  const std::shared_ptr<SessionManager>& GetSessionManager() const { return sessionManager_; }
  const std::shared_ptr<IConnectionManager>& GetLhsConnectionManager() const { return lhsManager_; }
  const std::shared_ptr<IConnectionManager>& GetRhsConnectionManager() const { return rhsManager_; }
  const std::shared_ptr<StreamingServerFactory>& GetFactory() const { return factory_; }

 private:
  FactoryMaker makeFactory_;
  std::shared_ptr<SessionManager> sessionManager_;
  std::shared_ptr<IConnectionManager> lhsManager_;
  std::shared_ptr<IConnectionManager> rhsManager_;
  std::shared_ptr<StreamingServerFactory> factory_;
  std::shared_ptr<ITranslator> translator_;
};

}  // namespace Orx::Streaming
