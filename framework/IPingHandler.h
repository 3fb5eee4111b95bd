#pragma once

#include <functional>
#include <memory>

#include "framework/IPriorityScheduler.h"
#include "messages/IOrxMessage.h"

class IMessage;
class IServe;

// What the message proxy needs of the ping receiver it creates and owns: the
// receiver keeps the service registered with the broker. Both calls come on
// the service thread.
class IPingHandler {
 public:
  virtual ~IPingHandler() = default;

  // Schedules the periodic ping check.
  virtual void Start() = 0;
  // An acknowledgement, registration request or ping addressed to the
  // service or to nobody.
  virtual void HandleMessage(const std::shared_ptr<Orx::Message::Messages::IOrxMessage>& message) = 0;
};

// Makes the proxy's ping receiver when the proxy starts. The proxy outlives
// the receiver it owns, so the receiver may keep the proxy by reference.
using PingHandlerFactory = std::function<std::unique_ptr<IPingHandler>(
    IMessage& proxy, std::shared_ptr<IPriorityScheduler> scheduler, std::weak_ptr<IServe> service)>;
