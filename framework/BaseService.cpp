/*
 * Implements the shared behaviour of a bus service behind a private Impl that holds its identity,
 * counters, broadcast settings and the callbacks handed to other threads. SetSendFunction stores
 * the send function, builds the stamp callback and connects the logger's broadcast sink. Launch
 * records the source bytes and hands stamp, counter and id to Transaction::Init; until then each
 * sent message carries an empty Source. HandleMessage acts on shutdown messages whatever their
 * target, and on the standard requests only when they are addressed to this service or to none.
 * Broadcast records arrive on the logger thread and pass through a guard that the destructor
 * clears first.
 */
#include "framework/BaseService.h"

#include <boost/asio/ip/host_name.hpp>
#include <boost/uuid/random_generator.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "foundation/DiskLogger.h"
#include "foundation/Log.h"
#include "foundation/Logger.h"
#include "foundation/ThreadUtil.h"
#include "framework/Transaction.h"
#include "messages/concrete/AckMessage.h"
#include "messages/concrete/GetLogLevelResp.h"
#include "messages/concrete/LogMessage.h"
#include "messages/concrete/ServiceInfoResp.h"
#include "messages/interfaces/Logging.h"
#include "messages/interfaces/System.h"
#include "platform/Platform.h"

namespace M = Orx::Message::Messages;
using Orx::Common::DiskLogger;

namespace {

// One generator for the process, as every service id must be drawn from it.
boost::uuids::uuid NewServiceId() {
  // Both statics are built once, on the first call; the mutex serialises draws because one boost
  // random_generator must not be called from two threads at once.
  static std::mutex mutex;
  static boost::uuids::random_generator generator;
  std::lock_guard<std::mutex> lock(mutex);
  return generator();
}

// Gives empty text when the host name cannot be read, so the service information still goes out,
// with an empty host and, without LocalIP, an empty address.
std::string HostName() {
  boost::system::error_code ec;
  std::string name = boost::asio::ip::host_name(ec);
  return ec ? std::string() : name;
}

}  // namespace

struct BaseService::Impl {
  std::shared_ptr<Logger::Helper> logger = Logger::Helper::GetInstance();
  // Written by set-log-level requests and the logging-off task on the service thread, read in
  // BroadcastLogRecord on the logger thread, hence atomic.
  std::atomic<bool> broadcastEnabled{false};
  std::atomic<int32_t> broadcastThreshold{LogLevel_Warning};
  // The lowest level the broadcast takes: its threshold while it is on, Off
  // otherwise; tells the logger which statements are worth posting.
  std::atomic<int> broadcastLevel{LogLevel_Off};
  TaskPtr loggingOffTask;
  SendFunction send;
  std::function<void(const OutgoingPtr&)> stamp;
  // Shared with Transaction through Launch; each message sent without a transaction id takes the
  // next value, the first being 1.
  std::shared_ptr<std::atomic<int32_t>> counter = std::make_shared<std::atomic<int32_t>>(0);
  boost::uuids::uuid serviceId = NewServiceId();
  // Empty until Launch fills it from the service id.
  std::vector<uint8_t> sourceBytes;
  std::atomic<uint32_t> bridgeId{0};
  boost::signals2::connection logSink;
  // Fixed at construction: 5,123,999 microseconds becomes 5123 milliseconds.
  int64_t startTimeMs = platform::UtcNowMicros() / 1000;
  std::atomic<bool> stopping{false};
  BaseServiceTimings timings;
  // Lets the logging-off task find out that the service is gone.
  std::shared_ptr<BaseService*> self;
  // The log broadcast runs on the logger thread, and disconnecting a slot
  // does not wait for a call already under way: the destructor clears the
  // pointer under this lock, so a record being broadcast finishes first.
  struct SinkGuard {
    std::mutex mutex;
    BaseService* service = nullptr;
  };
  // Held by shared pointer so that the sink lambda's copy keeps the mutex alive even after the
  // service is destroyed.
  std::shared_ptr<SinkGuard> sinkGuard = std::make_shared<SinkGuard>();
};

BaseService::BaseService(BaseServiceTimings timings) : impl_(std::make_unique<Impl>()) {
  impl_->timings = timings;
  // Callbacks keep only weak copies of this pointer; once the destructor resets it, their lock
  // fails and they do nothing.
  impl_->self = std::make_shared<BaseService*>(this);
}

BaseService::~BaseService() {
  {
    // Cleared first: a broadcast under way holds this lock, so it finishes before the service is
    // torn down, and every later one finds no service.
    std::lock_guard<std::mutex> lock(impl_->sinkGuard->mutex);
    impl_->sinkGuard->service = nullptr;
  }
  impl_->logSink.disconnect();
  // Lets the logger recompute its wanted level now that this service's level no longer counts.
  Logger::Helper::RefreshWantedLevel();
  if (impl_->loggingOffTask) impl_->loggingOffTask->Cancel();
  impl_->self.reset();
  // The logger helper is moved out so that Release runs only after the rest of Impl has been
  // destroyed.
  std::shared_ptr<Logger::Helper> logger = std::move(impl_->logger);
  impl_.reset();
  if (logger) Logger::Helper::Release(std::move(logger));
}

const boost::uuids::uuid& BaseService::GetServiceId() const { return impl_->serviceId; }

int64_t BaseService::GetStartTime() const { return impl_->startTimeMs; }

void BaseService::Launch() {
  impl_->sourceBytes = GetServiceIdBytes();
  Transaction::Init(impl_->stamp, impl_->counter, impl_->serviceId);
}

void BaseService::BeginStop() {
  // exchange returns the earlier value, so only the first call schedules the ending; without a
  // scheduler, only the flag is set.
  if (impl_->stopping.exchange(true)) return;
  if (scheduler_) scheduler_->RunNowOrSchedule([](State, const TaskPtr&) { Transaction::EndOpenAtStop(); });
}

bool BaseService::IsStopping() const { return impl_->stopping.load(); }

void BaseService::SetBridgeId(uint32_t bridgeId) { impl_->bridgeId = bridgeId; }

void BaseService::SetConfig(std::shared_ptr<Orx::Common::TreeConfig> config) { config_ = std::move(config); }

void BaseService::SetScheduler(std::shared_ptr<IPriorityScheduler> scheduler) { scheduler_ = std::move(scheduler); }

void BaseService::SetSendFunction(SendFunction send) {
  impl_->send = std::move(send);
  std::weak_ptr<BaseService*> weak = impl_->self;
  impl_->stamp = [weak](const OutgoingPtr& message) {
    if (std::shared_ptr<BaseService*> self = weak.lock()) (*self)->PrepareAndSend(message);
  };
  // SetSendFunction may run again; the old slot is dropped first, so each service has at most one
  // sink connected.
  impl_->logSink.disconnect();
  {
    std::lock_guard<std::mutex> lock(impl_->sinkGuard->mutex);
    impl_->sinkGuard->service = this;
  }
  // The logger reads broadcastLevel through this pointer to decide which records to post at all.
  impl_->logSink = Logger::Helper::ConnectBroadcastSink(
      [guard = impl_->sinkGuard](LogLevel level, const boost::posix_time::ptime& utc, uint64_t steady,
                                 const std::string& thread, const std::string& text) {
        std::lock_guard<std::mutex> lock(guard->mutex);
        if (guard->service) guard->service->BroadcastLogRecord(level, utc, steady, thread, text);
      },
      &impl_->broadcastLevel);
}

void BaseService::SetMessagePriorities(IMessagePriorityMap& priorities) {
  priorities.SetTypePriority(M::ORX_QUERYSERVICEINFO, 2);
  priorities.SetTypePriority(M::ORX_SERVICEINFORESP, 2);
  priorities.SetCategoryPriority(M::CAT_LOG, 2);
  priorities.SetTypePriority(M::ORX_HELLO, 2);
}

void BaseService::Send(const OutgoingPtr& message) { PrepareAndSend(message); }

// A message already carrying a nonzero transaction id keeps it; the bridge id and source are
// overwritten on every send.
void BaseService::PrepareAndSend(const OutgoingPtr& message) {
  message->BridgeId = impl_->bridgeId;
  if (message->TransactionId == 0) message->TransactionId = static_cast<uint32_t>(++*impl_->counter);
  message->Source = impl_->sourceBytes;
  // Without a send function, the stamped message is dropped.
  if (impl_->send) impl_->send(message);
}

bool BaseService::IsForThisService(const MessagePtr& message) const {
  const M::UuidPtr target = message->GetTargetId();
  // A message without a target id is taken by every service; one with a target only by the service
  // with that id.
  return !target || *target == impl_->serviceId;
}

void BaseService::HandleMessage(const MessagePtr& message) {
  if (!message) return;
  const M::MessageType type = message->GetType();
  // Checked before the target, so a shutdown aimed at another service stops this one too.
  if (type == M::ORX_SHUTDOWN) {
    Shutdown(message);
    return;
  }
  if (!IsForThisService(message)) return;
  switch (type) {
    case M::ORX_EXTENDLOGGINGOFFTIMER:
      ExtendLoggingOffTimer();
      break;
    case M::ORX_GETLOGLEVEL:
      HandleGetLogLevel(message);
      break;
    case M::ORX_SETLOGLEVEL:
      HandleSetLogLevel(message);
      break;
    case M::ORX_QUERYSERVICEINFO:
      HandleServiceInfo(message);
      break;
    case M::ORX_HELLO: {
      auto ack = std::make_shared<M::Concrete::Ack::AckMessage>();
      ack->Success = true;
      Transaction::SendResponse(message, ack);
      break;
    }
    case M::ORX_SETDISKLOGLEVEL:
      HandleSetDiskLogLevel(message);
      break;
    default:
      break;
  }
}

void BaseService::HandleGetLogLevel(const MessagePtr& message) {
  auto reply = std::make_shared<M::Concrete::Logging::GetLogLevelResp>();
  // Reports the threshold even while the broadcast is off; DiskLevel is set only when a disk
  // logger exists.
  reply->Level = static_cast<LogLevel>(impl_->broadcastThreshold.load());
  if (std::shared_ptr<DiskLogger> disk = DiskLogger::GetInstance()) reply->DiskLevel = disk->GetMinLevel();
  reply->BroadcastEnabled = impl_->broadcastEnabled;
  Transaction::SendResponse(message, reply);
}

void BaseService::HandleSetLogLevel(const MessagePtr& message) {
  auto request = std::dynamic_pointer_cast<M::Interfaces::Logging::ISetLogLevel>(message);
  if (!request) return;
  const bool enable = request->IsBroadcastEnabled();
  // The notice is logged only when the request changes the on/off state.
  if (enable != impl_->broadcastEnabled) {
    Log(LogLevel_Notice, "Turning %1% log message broadcast as requested!", enable ? "on" : "off");
  }
  impl_->broadcastThreshold = request->GetLevel();
  impl_->broadcastEnabled = enable;
  UpdateBroadcastLevel();
  auto ack = std::make_shared<M::Concrete::Ack::AckMessage>();
  ack->Success = true;
  Transaction::SendResponse(message, ack);
  // The timer restarts on every set request, whether it turned the broadcast on or off.
  ExtendLoggingOffTimer();
}

void BaseService::HandleServiceInfo(const MessagePtr& message) {
  auto reply = std::make_shared<M::Concrete::Service::ServiceInfoResp>();
  reply->ServiceName = GetServiceName();
  reply->HostName = HostName();
  reply->StartTime = impl_->startTimeMs;
  reply->Version = kVersion;
  // The address defaults to the host name; a LocalIP attribute replaces it only when it holds a
  // std::string.
  reply->Address = reply->HostName;
  if (auto it = message->Attributes.find("LocalIP"); it != message->Attributes.end()) {
    if (const std::string* ip = boost::any_cast<std::string>(&it->second)) reply->Address = *ip;
  }
  Transaction::SendResponse(message, reply);
}

void BaseService::HandleSetDiskLogLevel(const MessagePtr& message) {
  auto request = std::dynamic_pointer_cast<M::Interfaces::Logging::ISetDiskLogLevel>(message);
  // No response is sent for this request, whether or not the level could be changed.
  if (!request) return;
  if (std::shared_ptr<DiskLogger> disk = DiskLogger::GetInstance()) {
    disk->SetMinLevel(request->GetDiskLevel());
    Log(LogLevel_Notice, "Changed disk logging limit to %1%", request->GetDiskLevel());
  } else {
    Log(LogLevel_Warning, "Couldn't change disk logging limit because the DiskLogger does not exist!");
  }
}

void BaseService::ExtendLoggingOffTimer() {
  // Without a scheduler, the old task is cancelled and no new one is scheduled, so the broadcast
  // stays on.
  if (impl_->loggingOffTask) impl_->loggingOffTask->Cancel();
  if (!scheduler_) return;
  std::weak_ptr<BaseService*> weak = impl_->self;
  impl_->loggingOffTask = scheduler_->Schedule(2, impl_->timings.loggingOffMs, [weak](State state, const TaskPtr&) {
    // A task that ends in any state but Normal, such as a cancelled one, changes nothing.
    if (state != State::Normal) return;
    std::shared_ptr<BaseService*> self = weak.lock();
    if (!self) return;
    (*self)->impl_->broadcastEnabled = false;
    (*self)->UpdateBroadcastLevel();
    LogLocal(LogLevel_Notice, "Turning off log message broadcast due to no more listeners!");
  });
}

void BaseService::UpdateBroadcastLevel() {
  // With the broadcast on and a Warning threshold, the logger is told Warning; with it off, Off,
  // so no record is posted for broadcast.
  impl_->broadcastLevel = impl_->broadcastEnabled ? impl_->broadcastThreshold.load() : static_cast<int>(LogLevel_Off);
  Logger::Helper::RefreshWantedLevel();
}

void BaseService::BroadcastLogRecord(LogLevel level, const boost::posix_time::ptime& utcTime, uint64_t steadyNs,
                                     const std::string&, const std::string& text) {
  // Checked again because the logger may post a record that was queued before the level changed.
  if (!impl_->broadcastEnabled || static_cast<int32_t>(level) < impl_->broadcastThreshold) return;
  static const boost::posix_time::ptime kEpoch(boost::gregorian::date(1970, 1, 1));
  auto message = std::make_shared<M::Concrete::Logging::LogMessage>();
  message->Level = level;
  // Milliseconds since 1970 UTC, truncated: 2,500,999 microseconds gives 2500.
  message->Time = (utcTime - kEpoch).total_microseconds() / 1000;
  message->SteadyTime = static_cast<int64_t>(steadyNs);
  message->Text = text;
  PrepareAndSend(message);
}

void BaseService::Shutdown(const MessagePtr& message) {
  // The service's own Stop, not the decorator's: the service thread goes on.
  Stop(false);
  auto request = std::dynamic_pointer_cast<M::Interfaces::System::IShutdown>(message);
  // The process keeps running unless the service allows exit and the message is a shutdown request
  // whose exit flag is set.
  if (!ShouldExitOnShutdown() || !request || !request->ShouldExitProcess()) return;
  const int64_t delayMs = impl_->timings.processKillDelayMs;
  try {
    // The thread is detached; if it cannot be started, only an error is logged and the process
    // stays up.
    std::thread([delayMs] {
      SetThreadName("Process Kill Thread");
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      // Other threads still run: static destructors would pull objects from
      // under them, so the process ends without them, once what was logged
      // and printed has been written. Only the streams written to are
      // flushed: flushing every stream would wait for standard input, which a
      // console reader holds while it waits for a line. The disk log's
      // count of lines it could not write is written first.
      if (const auto disk = Orx::Common::DiskLogger::GetInstance()) disk->Finish();
      Logger::Helper::Drain();
      platform::FlushStdout();
      std::fflush(stderr);
      // _Exit skips atexit handlers and static destructors, which is why the logs and output
      // streams are flushed just before it.
      std::_Exit(0);
    }).detach();
  } catch (const std::system_error& e) {
    LogLocal(LogLevel_Error, "BaseService::Shutdown - could not start the Process Kill Thread:  %1%", e.what());
  }
}

void BaseService::OnMessageDropped(State state, const MessagePtr&) {
  switch (state) {
    case State::Timeout:
      Log(LogLevel_Warning, "Message dropped from being in the queue too long!");
      break;
    case State::NotQueued:
      Log(LogLevel_Warning, "Message dropped because the queue is full!");
      break;
    default:
      // Any other state is logged as an error with its value.
      Log(LogLevel_Error, "Unexpected message queueing error reason:  %1%", state);
      break;
  }
}

void BaseService::SetRegistrationState(RegistrationState state) {
  // Setting the same state again calls no RegistrationStateChanged, so derived services hear only
  // of real changes.
  if (state == registrationState_) return;
  registrationState_ = state;
  RegistrationStateChanged(state);
}

void BaseService::RegistrationStateChanged(RegistrationState state) {
  Log(LogLevel_Debug, "BaseService::RegistrationStateChanged:  %1%", state);
}
