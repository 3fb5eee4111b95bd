#pragma once
// One bridged call: owns the call's two endpoints, the LHS endpoint on the
// left-hand radio system and the RHS endpoint on the right-hand one, and
// registers them with their connection managers so that received packets find
// them. A received packet goes to the bridge's translator; a key-up, an unkey
// or an idle change is announced as a call voice-state message, and key-up and
// unkey also go to the translator.
//
// Everything runs on the streaming service's "Service Thread", where the
// endpoints raise their signals synchronously; nothing here is locked.

#include <memory>

#include "messages/interfaces/Call.h"

namespace Orx::Streaming {

class CallEndpoint;
class IMessageSender;
class ITranslator;

class Session {
 public:
  Session(std::shared_ptr<CallEndpoint> lhs, std::shared_ptr<CallEndpoint> rhs,
          std::shared_ptr<ITranslator> translator, std::weak_ptr<IMessageSender> sender);
  ~Session();

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The RHS endpoint, then the LHS endpoint apply the message.
  void HandleCallMessage(std::shared_ptr<Orx::Message::Messages::Interfaces::Call::ICall> call);

  std::shared_ptr<CallEndpoint> GetLhsEndpoint() const;
  std::shared_ptr<CallEndpoint> GetRhsEndpoint() const;

 private:
  class Helper;
  std::unique_ptr<Helper> helper_;
};

}  // namespace Orx::Streaming
