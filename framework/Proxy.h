#pragma once

#include <memory>

#include "framework/IMessage.h"
#include "framework/IPingHandler.h"

// The message proxy of a service process. It owns the transports and the
// ping receiver, filters what the transports receive before the service sees
// it, and passes every outgoing message to the sender registered under the
// nil id (the unicast transport).
//
// Everything the filter reads (bridge id, own id, service, scheduler) is set
// on the launcher's thread before the transports start, and the sender map
// and transport set are filled then too; afterwards they are only read, from
// the receive threads, the service thread and the logger thread, without a
// lock. Only the started flag changes later, and it is atomic.
class Proxy : public IMessage, public std::enable_shared_from_this<Proxy> {
 public:
  // Without a factory Start creates no ping receiver, and acknowledgements,
  // registration requests and pings go to the service alone.
  explicit Proxy(PingHandlerFactory pingHandlerFactory = {});
  ~Proxy() override;

  Proxy(const Proxy&) = delete;
  Proxy& operator=(const Proxy&) = delete;

  void SetService(std::weak_ptr<IServe> service) override;
  void SetScheduler(std::shared_ptr<IPriorityScheduler> scheduler) override;
  void SetBridgeId(uint32_t bridgeId) override;
  void AddTransport(ITransportPtr transport) override;
  void ForEachTransport(const std::function<void(const ITransportPtr&)>& fn) override;
  void Start() override;
  void Send(const MessagePtr& message) override;
  void OnMessageReceived(const MessagePtr& message) override;
  void RegisterSender(const boost::uuids::uuid& id, SendFunction sender) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
