#pragma once
// Where the bridge's sessions put their call voice-state messages: the
// streaming service, which sends them on the bus. Sessions hold it weakly.

#include <memory>

#include "messages/IOrxMessage.h"

namespace Orx::Streaming {

class IMessageSender {
 public:
  virtual ~IMessageSender() = default;
  virtual void Send(std::shared_ptr<Orx::Message::Messages::IOrxMessage> message) = 0;
};

}  // namespace Orx::Streaming
