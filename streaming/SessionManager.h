#pragma once
// The sessions of one bridge. Every call message the streaming service
// receives comes here: the session of the call is found through the two
// connection managers (where the sessions registered their endpoints), made
// when neither side of the call is known yet, given the message, and erased
// when the message ends the call.
//
// Runs on the streaming service's "Service Thread" only; the maps are not locked.

#include <cstdint>
#include <map>
#include <memory>
#include <utility>

#include "messages/interfaces/Call.h"

namespace Orx::Streaming {

class IConnectionManager;
class IMessageSender;
class ITranslator;
class Session;
class StreamingServerFactory;

class SessionManager {
 public:
  using ICall = Orx::Message::Messages::Interfaces::Call::ICall;
  using ICallSystemInfo = Orx::Message::Messages::Interfaces::Call::ICallSystemInfo;

  SessionManager(std::shared_ptr<ITranslator> translator, std::shared_ptr<StreamingServerFactory> factory,
                 std::weak_ptr<IMessageSender> service);
  ~SessionManager();

  SessionManager(const SessionManager&) = delete;
  SessionManager& operator=(const SessionManager&) = delete;

  void HandleCallMessage(std::shared_ptr<ICall> call);

  std::shared_ptr<Session> CreateSession(Orx::Message::Messages::EnumCallType callType,
                                         std::shared_ptr<ICallSystemInfo> lhsInfo,
                                         std::shared_ptr<ICallSystemInfo> rhsInfo);

  std::size_t SessionCount() const { return sessions_.size(); }

 private:
  using SessionKey = std::pair<uint64_t, uint64_t>;  // LHS call key, RHS call key

  static SessionKey KeyOf(const Session& session);

  // Destroyed in the reverse order: the service reference, the factory, every
  // session, the managers, the translator.
  std::shared_ptr<ITranslator> translator_;
  std::map<uint32_t, std::shared_ptr<IConnectionManager>> connectionManagers_;
  std::map<SessionKey, std::shared_ptr<Session>> sessions_;
  std::shared_ptr<StreamingServerFactory> factory_;
  std::weak_ptr<IMessageSender> service_;
};

}  // namespace Orx::Streaming
