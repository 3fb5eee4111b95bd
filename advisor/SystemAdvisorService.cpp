/*
 * Waits for a ManagerPresenceInfo that carries the radio system's information. It then fills the
 * launcher parameters, creates the one process-wide zylapi context, registers the five callbacks
 * and starts the context, retrying on a schedule while the start fails. Status events of the five
 * types that UpdateOf knows become update calls once the context has started; until then the
 * newest status per type is kept and replayed right after the start. The context pointer is
 * process-wide, so main can delete it after the service is gone.
 */
#include "advisor/SystemAdvisorService.h"

#include <boost/any.hpp>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <utility>

#include "foundation/Log.h"
#include "framework/BindWeak.h"
#include "framework/IPriorityScheduler.h"
#include "framework/MessageAttributes.h"
#include "messages/MessageCast.h"
#include "messages/interfaces/Event.h"
#include "messages/interfaces/Presence.h"

namespace Orx::Advisor {

namespace M = Orx::Message::Messages;

namespace {

// Process-wide: the context lives until the end of main; the service pointer
// is set by the constructor and only tested for being set by the callbacks.
std::atomic<ZylContext*> processContext{nullptr};
std::atomic<SystemAdvisorService*> processService{nullptr};

// zylapi's threads may call back at once and standard output may be a pipe:
// each line is one write with its end of line, flushed at once.
void WriteCallbackLine(const char* line) {
  // Lines are dropped until a service has been constructed; the pointer is only compared with
  // null, never dereferenced.
  if (processService.load() == nullptr) return;
  // The buffer holds the line plus its end of line, so each caller passes a literal well under 63
  // characters.
  char text[64];
  const std::size_t length = std::strlen(line);
  std::memcpy(text, line, length);
  text[length] = '\n';
  std::fwrite(text, 1, length + 1, stdout);
  std::fflush(stdout);
}

void OnRoleAssignment(void*, const void*) { WriteCallbackLine("Received OnRoleAssignment"); }
void OnTcStatusChanged(void*, const void*) { WriteCallbackLine("Received OnTcStatusChanged"); }
void OnDevStatusChange(void*, const void*) { WriteCallbackLine("Received OnDevStatusChange"); }
void OnVuzConnectionResponse(void*, const void*) { WriteCallbackLine("Received onVUZConnectionResponse"); }
void OnFeskDestinationsChanged(void*, const void*) { WriteCallbackLine("Received onFESKDestinationsChanged"); }

// One row per zylapi event: the event name to register, the function to call, and whether this
// service is passed as its user data.
struct CallbackEntry {
  const char* eventName;
  ZylCallback callback;
  bool withService;  // the service as user data, else null
};
// Only onRoleAssignment is registered with null user data; every callback ignores both of its
// arguments.
constexpr CallbackEntry kCallbacks[] = {
    {"onRoleAssignment", &OnRoleAssignment, false},
    {"onTrunkedControllerStatusChanged", &OnTcStatusChanged, true},
    {"onDeviceStatusChanged", &OnDevStatusChange, true},
    {"onVUZConnectionResponse", &OnVuzConnectionResponse, true},
    {"onFESKDestinationsChanged", &OnFeskDestinationsChanged, true},
};

using UpdateFunction = void (*)(ZylContext*, int);

// A non-null result is what makes HandleMessage treat a message as a status event. Because
// StartContext and ForwardStatusEvent only see types that passed this check, they call the result
// without testing it.
UpdateFunction UpdateOf(uint32_t messageType) {
  switch (messageType) {
    case M::ORX_EVENTORXOPSTATUS: return &zyl_context_orx_update_orx_operational_status;
    case M::ORX_EVENTQZCONNSTATUS: return &zyl_context_orx_update_qz_connection_status;
    case M::ORX_EVENTJOVCONNSTATUS: return &zyl_context_orx_update_jov_connection_status;
    case M::ORX_EVENTKYXAUTHFAIL: return &zyl_context_orx_update_kyx_auth_failure;
    case M::ORX_EVENTKYXCONNSTATUS: return &zyl_context_orx_update_kyx_connection_status;
    default: return nullptr;
  }
}

// Acks, pings, hellos and logging-timer extensions are logged at Trace instead of Debug.
bool IsQuietType(M::MessageType type) {
  return type == M::ORX_ACKMESSAGE || type == M::ORX_PING || type == M::ORX_HELLO ||
         type == M::ORX_EXTENDLOGGINGOFFTIMER;
}

}  // namespace

// A null reader is replaced by one for the gateway's own file. Storing this service process-wide
// is what lets the callbacks print.
SystemAdvisorService::SystemAdvisorService(std::unique_ptr<AdvisorConfigPaths> gatewayReader)
    : impl_(std::make_unique<SystemAdvisorImpl>(gatewayReader ? std::move(gatewayReader)
                                                              : std::make_unique<AdvisorConfigPaths>())) {
  processService.store(this);
}

SystemAdvisorService::~SystemAdvisorService() { impl_.reset(); }

const std::string& SystemAdvisorService::GetServiceName() const { return impl_->ServiceName(); }

ZylContext* SystemAdvisorService::Context() { return processContext.load(); }

// exchange takes the pointer and clears it in one step. A second call, or a call when no context
// was made, therefore finds null and deletes nothing.
void SystemAdvisorService::DeleteContext() {
  ZylContext* context = processContext.exchange(nullptr);
  if (context != nullptr) zyl_context_delete(context);
}

void SystemAdvisorService::HandleMessage(const MessagePtr& message) {
  if (!message) return;
  const M::MessageType type = message->GetType();
  // The receipt is logged only when the message names its source transport; a transport attribute
  // that is not a std::string is logged as an empty name.
  const auto transport = message->Attributes.find(MessageAttributes::kSourceTransport);
  if (transport != message->Attributes.end()) {
    const std::string* name = boost::any_cast<std::string>(&transport->second);
    Log(IsQuietType(type) ? LogLevel_Trace : LogLevel_Debug,
        "%1% Received:  %2%  via transport:  %3%  zylInitialized: %4%", impl_->ServiceName(),
        M::MessageTypeName(type), name ? *name : std::string(), zylInitialized_);
  }
  // Presence info may arrive more than once: each copy updates the stored system info, but only
  // the first one that carries a non-zero IP starts the connectivity.
  if (type == M::ORX_MANAGERPRESENCEINFO) {
    CopySystemInfo(message);
    StartIfReady();
    return;
  }
  if (UpdateOf(type) != nullptr) {
    ForwardStatusEvent(message);
    return;
  }
  BaseService::HandleMessage(message);
}

void SystemAdvisorService::CopySystemInfo(const MessagePtr& message) {
  auto presence = M::MessageCast<M::Interfaces::Presence::IManagerPresenceInfo>(message);
  if (!presence) return;
  auto info = presence->GetTarvixSystemInfo();
  if (!info) return;
  impl_->SetSystemInfo(info->GetIntermediaryIp(), info->GetIntermediaryPort(), info->GetSystemId());
}

void SystemAdvisorService::StartIfReady() {
  // An intermediary IP of 0 means no system info yet. zylInitialized_ is set even when the context
  // could not be created, so the gateway file is read and creation tried only once.
  if (impl_->IntermediaryIp() == 0 || zylInitialized_) return;
  impl_->SetLauncherParameters();
  StartConnectivity();
  zylInitialized_ = true;
}

void SystemAdvisorService::StartConnectivity() {
  ZylContext* context = zyl_context_new(impl_->Launcher());
  if (context == nullptr) {
    Log(LogLevel_Error, "%1%: the connectivity context could not be created; no status is reported",
        impl_->ServiceName());
    // With no context, nothing would ever replay the buffered statuses, so they are dropped.
    statusBeforeStart_.clear();
    return;
  }
  // The context is stored before callback registration and start, so Context() and DeleteContext
  // already see it while the start is retried.
  processContext.store(context);
  for (const CallbackEntry& entry : kCallbacks) {
    zyl_context_register_callback(context, entry.eventName, 1, entry.callback, entry.withService ? this : nullptr);
  }
  StartContext();
}

void SystemAdvisorService::StartContext() {
  ZylContext* context = processContext.load();
  // This returns at once after a success or when there is no context, which also ends the chain of
  // retries.
  if (context == nullptr || zylStarted_) return;
  ++startAttempts_;
  const uint32_t port = SystemAdvisorImpl::kBasePort + 1;
  // A zero result means the start failed. Only the first failure logs at Error; later ones log at
  // Debug, for example "(attempt 3)".
  if (zyl_context_start(context) == 0) {
    // Its port taken (another advisor, a leftover process): without the
    // start no device row reaches the intermediary, so say why and try again.
    if (startAttempts_ == 1) {
      Log(LogLevel_Error,
          "%1%: the connectivity client could not start: its port %2% could not be bound; trying again every %3% ms",
          impl_->ServiceName(), port, kStartRetryMs);
    } else {
      Log(LogLevel_Debug, "%1%: the connectivity client could not start on port %2% (attempt %3%)",
          impl_->ServiceName(), port, startAttempts_);
    }
    if (scheduler_) {
      // The task holds only a weak reference, so a service destroyed in the meantime is not
      // called, and it retries only when run in the Normal state. Without a scheduler, no retry
      // happens.
      scheduler_->Schedule(2, kStartRetryMs,
                           BindWeak(weak_from_this(), [](SystemAdvisorService& self, State state, const TaskPtr&) {
                             if (state == State::Normal) self.StartContext();
                           }));
    }
    return;
  }
  zylStarted_ = true;
  if (startAttempts_ > 1) {
    Log(LogLevel_Notice, "%1%: the connectivity client started on port %2% at attempt %3%", impl_->ServiceName(),
        port, startAttempts_);
  }
  // Statuses that arrived before the start would otherwise stay unreported
  // until they change again.
  for (const auto& [messageType, status] : statusBeforeStart_) UpdateOf(messageType)(context, status ? 1 : 0);
  statusBeforeStart_.clear();
}

void SystemAdvisorService::ForwardStatusEvent(const MessagePtr& message) {
  auto event = M::MessageCast<M::Interfaces::Event::IEvent>(message);
  if (!event) return;
  const int64_t stamp = event->GetTimestamp();
  const bool status = event->GetStatus();
  // Only strictly older stamps are dropped; an equal stamp passes. The filter also applies before
  // the start: an event stamped 90 after one stamped 100 is dropped, not buffered.
  if (lastEventStamp_ > stamp) return;
  lastEventStamp_ = stamp;
  if (!zylStarted_) {
    // This overwrites any earlier status of the same type.
    statusBeforeStart_[message->GetType()] = status;
    return;
  }
  ZylContext* context = processContext.load();
  if (context != nullptr) UpdateOf(message->GetType())(context, status ? 1 : 0);
}

}  // namespace Orx::Advisor
