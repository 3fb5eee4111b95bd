#include "framework/PriorityMessageService.h"

#include <condition_variable>
#include <unordered_map>
#include <utility>

#include "foundation/Log.h"
#include "foundation/Logger.h"
#include "foundation/ThreadUtil.h"
#include "framework/BindWeak.h"
#include "framework/MessageAttributes.h"
#include "framework/Transaction.h"
#include "platform/Platform.h"

namespace {

constexpr int64_t kLogAboveNs = 1'000'000;     // a message handled within 1 ms is not timed
constexpr int64_t kErrorAboveNs = 15'000'000;  // beyond 15 ms the wait is an error

constexpr int64_t kDropReportNs = 1'000'000'000;  // a long flood is reported once a second

uint64_t NextHandOffKey() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1);
}

// Nanoseconds as milliseconds with microsecond resolution.
double ToMs(int64_t ns) { return static_cast<double>(ns / 1000) / 1000.0; }

// Lets Launch return once the inner service has been launched. Shared, since
// either side may be the last to let go.
struct LaunchSignal {
  std::mutex mutex;
  std::condition_variable done;
  bool launched = false;

  void Set() {
    std::lock_guard<std::mutex> lock(mutex);
    launched = true;
    done.notify_all();
  }
};

}  // namespace

PriorityMessageService::PriorityMessageService(std::shared_ptr<IServe> inner,
                                               std::unique_ptr<IMessagePriorityMap> priorities)
    : PriorityMessageService(std::move(inner), std::move(priorities), PriorityScheduler::Clock()) {}

PriorityMessageService::PriorityMessageService(std::shared_ptr<IServe> inner,
                                               std::unique_ptr<IMessagePriorityMap> priorities,
                                               PriorityScheduler::Clock clock)
    : BaseServiceDecorator(std::move(inner)),
      handOffKey_(NextHandOffKey()),
      priorities_(std::move(priorities)),
      clock_(std::move(clock)),
      scheduler_(clock_ ? std::make_shared<PriorityScheduler>(clock_) : std::make_shared<PriorityScheduler>()),
      runMutex_(std::make_shared<std::mutex>()) {}

PriorityMessageService::~PriorityMessageService() {
  if (running_.exchange(false)) {
    GetInnerService()->Stop(true);
    scheduler_->Stop();
  }
  if (!serviceThread_.joinable()) return;
  if (OnServiceThread()) {
    // A dispatch that held the last reference: the loop ends once it returns,
    // and the thread keeps what it still needs itself.
    serviceThread_.detach();
    return;
  }
  std::lock_guard<std::mutex> loopEnded(*runMutex_);
  serviceThread_.join();
}

void PriorityMessageService::Launch() {
  stopRequest_->Set(false);
  running_.store(true);
  const std::shared_ptr<IServe>& inner = GetInnerService();
  inner->SetScheduler(scheduler_);

  auto signal = std::make_shared<LaunchSignal>();
  std::unique_lock<std::mutex> waitForLaunch(signal->mutex);
  serviceThread_ = std::thread([this, inner, scheduler = scheduler_, runMutex = runMutex_, signal,
                                stop = stopRequest_]() mutable {
    serviceThreadId_.store(std::this_thread::get_id());
    Logger::ScopedHolder logger;
    SetThreadName("Service Thread");
    std::lock_guard<std::mutex> loopRuns(*runMutex);
    // Queued due an hour ago, these two run before anything else.
    scheduler->RunNowOrSchedule([inner = std::move(inner), scheduler, stop](State, const TaskPtr&) {
      // A Stop that came before the loop ran could not end it; the loop runs
      // now, so ending it here holds. The stopped service is not launched.
      {
        std::lock_guard<std::mutex> lock(stop->mutex);
        if (stop->requested) {
          scheduler->Stop();
          return;
        }
      }
      inner->Launch();
      Transaction::Instance().SetScheduler(scheduler);
    });
    scheduler->RunNowOrSchedule([signal](State, const TaskPtr&) { signal->Set(); });
    scheduler->Run();
    // A loop stopped before it got to the signal must not leave Launch waiting.
    signal->Set();
  });
  signal->done.wait(waitForLaunch, [&signal] { return signal->launched; });
}

void PriorityMessageService::Wait() {
  if (OnServiceThread()) return;  // the loop cannot end while its own task waits for it
  std::lock_guard<std::mutex> loopEnded(*runMutex_);
}

bool PriorityMessageService::Stop(bool force) {
  if (!running_.exchange(false)) return true;
  const bool agreed = GetInnerService()->Stop(force);
  if (agreed || force) {
    stopRequest_->Set(true);
    scheduler_->Stop();
    if (!OnServiceThread()) Wait();
    return true;
  }
  running_.store(true);
  return false;
}

const std::shared_ptr<PriorityMessageService::HandOff>& PriorityMessageService::HandOffOfThisThread() {
  // Kept per thread, so receive threads need no lock among themselves; the
  // tasks hold their hand-off, which thus outlives a thread that ends.
  thread_local std::unordered_map<uint64_t, std::shared_ptr<HandOff>> handOffs;
  std::shared_ptr<HandOff>& handOff = handOffs[handOffKey_];
  if (!handOff) handOff = std::make_shared<HandOff>();
  return handOff;
}

void PriorityMessageService::HandleMessage(const MessagePtr& message) {
  if (!message) return;
  const int64_t queuedNs = Now();
  // A flood must not grow the queue without end: past the bound, this
  // thread's messages are dropped until the service thread catches up.
  const std::shared_ptr<HandOff>& counter = HandOffOfThisThread();
  HandOff& handOff = *counter;
  if (handOff.queued.load(std::memory_order_relaxed) >= kMaxQueuedPerThread) {
    if (handOff.dropped++ == 0) {
      handOff.lastReportNs = queuedNs;
      Log(LogLevel_Warning, "The service thread is behind:  dropping messages from this thread (%1% queued)",
          kMaxQueuedPerThread);
    } else if (queuedNs - handOff.lastReportNs >= kDropReportNs) {
      handOff.lastReportNs = queuedNs;
      Log(LogLevel_Warning, "The service thread is behind:  %1% messages from this thread dropped so far",
          handOff.dropped);
    }
    return;
  }
  if (handOff.dropped > 0) {
    Log(LogLevel_Warning, "Dropped %1% messages from this thread while the service thread was behind",
        handOff.dropped);
    handOff.dropped = 0;
  }
  handOff.queued.fetch_add(1, std::memory_order_relaxed);
  const int priority = priorities_->GetPriority(*message);
  // Held weakly: a queued message must not keep the decorator alive.
  scheduler_->Schedule(
      priority, 0,
      BindWeak(shared_from_this(), [message, queuedNs, counted = counter](PriorityMessageService& self, State state,
                                                                            const TaskPtr&) {
        counted->queued.fetch_sub(1, std::memory_order_relaxed);
        self.Dispatch(state, message, queuedNs);
      }));
}

void PriorityMessageService::Dispatch(State state, const MessagePtr& message, int64_t queuedNs) {
  const int64_t now = Now();
  if (state != State::Normal) {
    GetInnerService()->OnMessageDropped(state, message);
    return;
  }
  if (std::optional<int64_t> receivedNs = MessageAttributes::GetReceivedNs(*message)) {
    const int64_t total = now - *receivedNs;
    if (total > kLogAboveNs) {
      Log(total > kErrorAboveNs ? LogLevel_Error : LogLevel_Trace,
          "Elapsed priority service times:  Time to Handle:  %1%ms    Time queued:  %2%ms",
          ToMs(queuedNs - *receivedNs), ToMs(now - queuedNs));
    }
  }
  if (Transaction::OnResponse(message)) return;
  // Cleared also when the handler fails (the loop logs the failure and goes
  // on), so that the next message is not taken for a reply to this one.
  struct CurrentRequest {
    explicit CurrentRequest(const MessagePtr& m) { Transaction::SetCurrentRequest(m); }
    ~CurrentRequest() { Transaction::SetCurrentRequest(MessagePtr()); }
  } current(message);
  GetInnerService()->HandleMessage(message);
}

bool PriorityMessageService::OnServiceThread() const {
  return serviceThreadId_.load() == std::this_thread::get_id();
}

int64_t PriorityMessageService::Now() const {
  return clock_ ? clock_() : static_cast<int64_t>(platform::SteadyNowNs());
}
