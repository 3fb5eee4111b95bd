#pragma once

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <functional>
#include <memory>

#include "framework/IPriorityScheduler.h"
#include "framework/ITransport.h"
#include "messages/IOrxMessage.h"

class IServe;

// The message proxy as the launcher, the transports, the ping receiver and a
// service's send function see it: it sits between the transports and the
// service, filters what they receive and puts outgoing messages on the wire.
class IMessage {
 public:
  using MessagePtr = std::shared_ptr<Orx::Message::Messages::IOrxMessage>;
  using SendFunction = std::function<void(const MessagePtr&)>;

  virtual ~IMessage() = default;

  virtual void SetService(std::weak_ptr<IServe> service) = 0;
  virtual void SetScheduler(std::shared_ptr<IPriorityScheduler> scheduler) = 0;
  virtual void SetBridgeId(uint32_t bridgeId) = 0;
  // A transport already held is not added again.
  virtual void AddTransport(ITransportPtr transport) = 0;
  virtual void ForEachTransport(const std::function<void(const ITransportPtr&)>& fn) = 0;
  virtual void Start() = 0;
  // Hands the message to the sender registered under the nil id, on the
  // calling thread; without one the message is dropped.
  virtual void Send(const MessagePtr& message) = 0;
  // Called on the transports' receive threads.
  virtual void OnMessageReceived(const MessagePtr& message) = 0;
  // Replaces any sender registered under the same id.
  virtual void RegisterSender(const boost::uuids::uuid& id, SendFunction sender) = 0;
};
