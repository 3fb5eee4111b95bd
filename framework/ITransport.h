#pragma once

#include <functional>
#include <memory>

#include "foundation/TreeConfig.h"
#include "messages/IOrxMessage.h"
#include "messages/concrete/Register.h"

// One way onto the message bus. A transport turns datagrams into messages for
// its receive handler; one that can send registers a send function with the
// message proxy when it starts. Held by shared pointers; the proxy owns them.
class ITransport {
 public:
  using MessagePtr = std::shared_ptr<Orx::Message::Messages::IOrxMessage>;
  using ReceiveHandler = std::function<void(const MessagePtr&)>;
  using RegisterPtr = std::shared_ptr<Orx::Message::Messages::Concrete::Service::Register>;

  virtual ~ITransport() = default;

  // Opens the sockets and starts receiving; throws when the transport cannot
  // work at all.
  virtual void Start() = 0;
  // Replaces any earlier handler. Called on the transport's receive threads.
  virtual void ConnectReceiveHandler(ReceiveHandler handler) = 0;
  // The "Transports" node; every transport reads its own keys from it.
  virtual void SetConfig(std::shared_ptr<Orx::Common::TreeConfig> config) = 0;
  // Lets the transport adjust the service's Register message before it goes out.
  virtual void PrepareRegister(const RegisterPtr& message) = 0;
};

using ITransportPtr = std::shared_ptr<ITransport>;
