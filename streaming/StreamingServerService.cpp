/*
 * Connects the bus service to the bridge. Start, and any later change of either type key, rebuilds
 * the bridge through StartBridge with the service's configuration, scheduler and a weak pointer to
 * the service. Call messages go to the bridge; all others go to the base service. Send logs and
 * forwards the sessions' outgoing messages. The change slot and the scheduled rebuild hold only
 * weak pointers, so they do nothing once the service is gone.
 */
#include "streaming/StreamingServerService.h"

#include <boost/any.hpp>

#include "foundation/Log.h"
#include "framework/MessageAttributes.h"
#include "messages/concrete/OrxMessage.h"
#include "messages/interfaces/Call.h"

namespace Orx::Streaming {

namespace M = Orx::Message::Messages;

StreamingServerService::StreamingServerService(StreamingBridge::FactoryMaker maker) : bridge_(std::move(maker)) {}

StreamingServerService::~StreamingServerService() {
  // No change may reach a half-destroyed service; the bridge then goes with
  // its sessions first.
  configChanged_.disconnect();
}

const std::string& StreamingServerService::GetServiceName() const { return name_; }

void StreamingServerService::Start() { StartBridge(); }

void StreamingServerService::StartBridge() { bridge_.StartBridge(config_, scheduler_, weak_from_this()); }

// The base stores the node in config_ first, and any earlier subscription is dropped. A null
// configuration leaves the service with no subscription at all.
void StreamingServerService::SetConfig(std::shared_ptr<Orx::Common::TreeConfig> config) {
  BaseService::SetConfig(config);
  configChanged_.disconnect();
  if (!config_) return;
  std::weak_ptr<StreamingServerService> weak = weak_from_this();
  configChanged_ = config_->Changed.connect([weak](std::string key, boost::any) {
    if (auto self = weak.lock()) self->OnConfigChanged(key);
  });
}

// Keys other than the two type keys never rebuild. If no scheduler has been set yet, the change is
// dropped.
void StreamingServerService::OnConfigChanged(const std::string& key) {
  if (key != "LHS_Type" && key != "RHS_Type") return;
  // The change may come from any thread that writes the configuration, while
  // the bridge belongs to the service thread: the rebuild runs there (at once
  // when this already is the service thread).
  std::shared_ptr<IPriorityScheduler> scheduler = scheduler_;
  if (!scheduler) return;
  std::weak_ptr<StreamingServerService> weak = weak_from_this();
  scheduler->RunNowOrSchedule([weak](State, const TaskPtr&) {
    if (auto self = weak.lock()) self->StartBridge();
  });
}

// The Received line is written only when a transport attribute is present; a non-string value logs
// an empty name. Call messages are logged at Debug, everything else at Trace. A call message that
// does not cast to ICall is dropped and does not reach the base handler.
void StreamingServerService::HandleMessage(const MessagePtr& message) {
  if (!message) return;
  const M::MessageType type = message->GetType();
  const auto transport = message->Attributes.find(MessageAttributes::kSourceTransport);
  if (transport != message->Attributes.end()) {
    const std::string* name = boost::any_cast<std::string>(&transport->second);
    Log(type == M::ORX_CALL ? LogLevel_Debug : LogLevel_Trace, "SS Received:  %1%  via transport:  %2%",
        M::MessageTypeName(type), name ? *name : std::string());
  }
  if (type == M::ORX_CALL) {
    if (auto call = std::dynamic_pointer_cast<M::Interfaces::Call::ICall>(message)) bridge_.HandleCallMessage(call);
    return;
  }
  BaseService::HandleMessage(message);
}

// Only concrete OrxMessage objects go out; anything else is dropped without a log line.
void StreamingServerService::Send(std::shared_ptr<M::IOrxMessage> message) {
  auto outgoing = std::dynamic_pointer_cast<M::Concrete::OrxMessage>(message);
  if (!outgoing) return;
  Log(LogLevel_Debug, "SS Sending:  %1%", M::MessageTypeName(outgoing->GetType()));
  BaseService::Send(outgoing);
}

}  // namespace Orx::Streaming
