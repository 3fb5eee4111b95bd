/*
 * Sits between a service and its transports: incoming messages are filtered before the service
 * sees them, and outgoing ones go to the sender registered under a default-constructed uuid.
 * OnMessageReceived drops messages until Start has run, messages with another bridge id and
 * messages whose source is the service's own id. Untargeted or self-targeted acknowledgements,
 * pings and register requests also go to the ping handler, on the scheduler's thread. The service
 * and scheduler must be set before Start, because Start passes them to the ping handler factory.
 */
#include "framework/Proxy.h"

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "foundation/Log.h"
#include "framework/IServe.h"
#include "framework/BindWeak.h"

using Orx::Message::Messages::MessageType;

struct Proxy::Impl {
  PingHandlerFactory pingHandlerFactory;
  // Filled while the launcher sets up, read by every sending thread; the lock
  // only guards the lookup, the send itself runs outside it.
  std::mutex sendersMutex;
  std::map<boost::uuids::uuid, std::shared_ptr<const SendFunction>> senders;
  boost::uuids::uuid ownId{};
  std::weak_ptr<IServe> service;
  uint32_t bridgeId = 0;
  std::shared_ptr<IPriorityScheduler> scheduler;
  std::unique_ptr<IPingHandler> pingHandler;  // used on the service thread only
  std::set<ITransportPtr> transports;
  std::atomic<bool> started{false};
};

Proxy::Proxy(PingHandlerFactory pingHandlerFactory) : impl_(std::make_unique<Impl>()) {
  impl_->pingHandlerFactory = std::move(pingHandlerFactory);
}

// Transports are cleared first and the senders last.
Proxy::~Proxy() {
  impl_->transports.clear();
  impl_->pingHandler.reset();
  impl_->scheduler.reset();
  impl_->service.reset();
  // Releases the unicast transport's send function and with it the last
  // reference to that transport.
  impl_->senders.clear();
}

void Proxy::SetService(std::weak_ptr<IServe> service) {
  // The own id is read only if the service is alive at this call; otherwise the previous id stays.
  if (std::shared_ptr<IServe> live = service.lock()) impl_->ownId = live->GetServiceId();
  impl_->service = std::move(service);
}

void Proxy::SetScheduler(std::shared_ptr<IPriorityScheduler> scheduler) { impl_->scheduler = std::move(scheduler); }

void Proxy::SetBridgeId(uint32_t bridgeId) { impl_->bridgeId = bridgeId; }

void Proxy::AddTransport(ITransportPtr transport) { impl_->transports.insert(std::move(transport)); }

void Proxy::ForEachTransport(const std::function<void(const ITransportPtr&)>& fn) {
  for (const ITransportPtr& transport : impl_->transports) fn(transport);
}

void Proxy::Start() {
  if (impl_->pingHandlerFactory) {
    impl_->pingHandler = impl_->pingHandlerFactory(*this, impl_->scheduler, impl_->service);
    if (impl_->pingHandler) impl_->pingHandler->Start();
  }
  // Set only after the ping handler exists and has started, so incoming messages are dropped until
  // then.
  impl_->started.store(true);
}

void Proxy::Send(const MessagePtr& message) {
  std::shared_ptr<const SendFunction> sender;
  {
    std::lock_guard<std::mutex> lock(impl_->sendersMutex);
    auto found = impl_->senders.find(boost::uuids::uuid{});
    // With no such sender registered, the message is dropped without notice.
    if (found == impl_->senders.end()) return;
    // The shared pointer is copied so that RegisterSender replacing this entry cannot destroy the
    // function while it runs.
    sender = found->second;
  }
  (*sender)(message);
}

void Proxy::OnMessageReceived(const MessagePtr& message) {
  if (!message || !impl_->started.load()) return;
  if (message->GetBridgeId() != impl_->bridgeId) return;
  std::shared_ptr<IServe> service = impl_->service.lock();
  if (!service) return;
  // A message without a source id cannot be the service's own; it is handled
  // like one from another service.
  const Orx::Message::Messages::UuidPtr source = message->GetSourceId();
  if (source && *source == impl_->ownId) return;

  const Orx::Message::Messages::UuidPtr target = message->GetTargetId();
  // A message with no target id is treated as addressed to this service.
  if (!target || *target == impl_->ownId) {
    const MessageType type = message->GetType();
    if (type == MessageType::ORX_REGISTERREQUEST) {
      LogLocal(LogLevel_Info, "Received a register request.  We should register.");
    }
    if ((type == MessageType::ORX_ACKMESSAGE || type == MessageType::ORX_PING ||
         type == MessageType::ORX_REGISTERREQUEST) &&
        impl_->scheduler) {
      // shared_from_this requires this proxy to be owned by a shared_ptr; the handler runs only in
      // the Normal state and only if a ping handler exists.
      impl_->scheduler->RunNowOrSchedule(BindWeak(shared_from_this(), [message](Proxy& proxy, State state, const TaskPtr&) {
        if (state == State::Normal && proxy.impl_->pingHandler) proxy.impl_->pingHandler->HandleMessage(message);
      }));
    }
  }
  // The service also receives the messages passed to the ping handler.
  service->HandleMessage(message);
}

void Proxy::RegisterSender(const boost::uuids::uuid& id, SendFunction sender) {
  auto shared = std::make_shared<const SendFunction>(std::move(sender));
  std::lock_guard<std::mutex> lock(impl_->sendersMutex);
  // Registering an id again replaces its previous sender.
  impl_->senders[id] = std::move(shared);
}
