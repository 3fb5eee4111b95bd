/*
 * ServiceLifecycle keeps the service's start and stop decisions under one mutex and one condition
 * variable. Every status report passes through ReportLocked, which records the first stop-pending
 * time, whether STOPPED was sent and whether RUNNING ever was. Control decides what a stop ends; a
 * stop waits a bounded time for child creations under way, while BeginChildCreation waits until no
 * stop is waiting, so the two do not interleave. The bus launch leaves pending once, for launched
 * or failed, and WaitForBusLaunch blocks until that, a stop or NobodyWaitsForBus. The flags
 * stopping_, creationClosed_ and startEnded_ are only ever set here, never cleared.
 */
#include "servicehost/ServiceLifecycle.h"

#include "platform/ServiceControl.h"

ServiceLifecycle::ServiceLifecycle(ReportFunction report, uint32_t stopWaitHintMs,
                                   std::chrono::milliseconds childCreationWait)
    : report_(std::move(report)), stopWaitHintMs_(stopWaitHintMs), childCreationWait_(childCreationWait) {}

// Only the first stop-pending time is kept, so a later stop-pending report does not move the point
// from which the stop's wait hint counts.
void ServiceLifecycle::ReportLocked(uint32_t state, uint32_t exitCode, uint32_t waitHint) {
  state_ = state;
  if (state == platform::kServiceStopPending && !stopReportedAt_) stopReportedAt_ = Clock::now();
  if (state == platform::kServiceStopped) stoppedReported_ = true;
  if (state == platform::kServiceRunning) ranOnce_ = true;
  report_(state, exitCode, waitHint);
}

void ServiceLifecycle::Report(uint32_t state, uint32_t exitCode, uint32_t waitHint) {
  std::lock_guard<std::mutex> lock(mutex_);
  ReportLocked(state, exitCode, waitHint);
}

// Returns false without reporting once a stop has ended the start (kEndStart), so no start report
// can follow that stop's stop-pending.
bool ServiceLifecycle::ReportStart(uint32_t state, uint32_t waitHint) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (startEnded_) return false;
  ReportLocked(state, 0, waitHint);
  return true;
}

void ServiceLifecycle::ReportStoppedWithError(uint32_t exitCode) { Report(platform::kServiceStopped, exitCode, 0); }

// With a service error nothing is reported here; otherwise stop-pending is reported unless it
// already was.
void ServiceLifecycle::ServiceThreadEnded(bool serviceError) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!serviceError && state_ != platform::kServiceStopPending) {
    ReportLocked(platform::kServiceStopPending, 0, stopWaitHintMs_);
  }
}

// At most one STOPPED is sent. An error after RUNNING sends none; an error before RUNNING sends
// STOPPED with kStartFailedExitCode.
bool ServiceLifecycle::ReportFinalStopped(bool serviceError) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stoppedReported_ || (serviceError && ranOnce_)) return false;
  ReportLocked(platform::kServiceStopped, serviceError ? kStartFailedExitCode : 0, 0);
  return true;
}

uint32_t ServiceLifecycle::State() {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

std::optional<ServiceLifecycle::Clock::time_point> ServiceLifecycle::StopReportedAt() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopReportedAt_;
}

// The caller's seen callback runs under the lock with the state as it was before this control
// changed it, and with the chosen outcome.
ServiceLifecycle::StopOutcome ServiceLifecycle::Control(
    bool isStop, bool serviceError, bool mayEndStart,
    const std::function<void(uint32_t state, StopOutcome outcome)>& seen) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (isStop && childCreations_ > 0) {
    // Bounded: a creation that hangs must not hold the stop for good.
    ++stopsWaiting_;
    changed_.wait_for(lock, childCreationWait_, [this] { return childCreations_ == 0; });
    --stopsWaiting_;
    changed_.notify_all();
  }
  StopOutcome outcome = StopOutcome::kNone;
  // Only a stop acts. A second stop during a start finds the state already stop-pending, or
  // startEnded_ set, and gives kNone.
  if (isStop && state_ == platform::kServiceRunning) {
    outcome = StopOutcome::kStopRunning;
  } else if (isStop && state_ == platform::kServiceStartPending && mayEndStart && !startEnded_) {
    outcome = StopOutcome::kEndStart;
  }
  seen(state_, outcome);
  if (outcome == StopOutcome::kNone) return outcome;
  // A start goes on creating the Systems' children after RUNNING was
  // reported: a stop taken then must close their creation as well.
  creationClosed_ = true;
  stopping_ = true;
  if (outcome == StopOutcome::kEndStart) startEnded_ = true;
  changed_.notify_all();
  // With a service error no stop-pending is reported, though the flags are still set.
  if (!serviceError) ReportLocked(platform::kServiceStopPending, 0, stopWaitHintMs_);
  return outcome;
}

bool ServiceLifecycle::StartEnded() {
  std::lock_guard<std::mutex> lock(mutex_);
  return startEnded_;
}

int ServiceLifecycle::StopsWaiting() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopsWaiting_;
}

int ServiceLifecycle::CreationsWaiting() {
  std::lock_guard<std::mutex> lock(mutex_);
  return creationsWaiting_;
}

// say runs under the lock only while no stop has begun, so nothing it reports can follow a stop's
// decision.
bool ServiceLifecycle::UnlessStopping(const std::function<void()>& say) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_ || creationClosed_) return false;
  say();
  return true;
}

void ServiceLifecycle::StopBegan() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopping_ = true;
  changed_.notify_all();
}

void ServiceLifecycle::NobodyWaitsForBus() {
  std::lock_guard<std::mutex> lock(mutex_);
  nobodyWaitsForBus_ = true;
  changed_.notify_all();
}

bool ServiceLifecycle::BeginBusLaunch() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_ || busGate_.IsClosed()) return false;
  busLaunching_ = true;
  return true;
}

void ServiceLifecycle::BusLaunchEnded() {
  std::lock_guard<std::mutex> lock(mutex_);
  busLaunching_ = false;
}

bool ServiceLifecycle::BusLaunching() {
  std::lock_guard<std::mutex> lock(mutex_);
  return busLaunching_;
}

// Only the first call sets the result; later calls only wake the waiters.
void ServiceLifecycle::SetBusLaunch(bool launched) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (bus_ == Bus::kPending) bus_ = launched ? Bus::kLaunched : Bus::kFailed;
  changed_.notify_all();
}

bool ServiceLifecycle::BusLaunchFailed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return bus_ == Bus::kFailed;
}

bool ServiceLifecycle::AdmitBus(std::shared_ptr<IServe> launched) { return busGate_.Admit(std::move(launched)); }

std::shared_ptr<IServe> ServiceLifecycle::CloseBusGate() { return busGate_.Close(); }

ServiceLifecycle::BusWait ServiceLifecycle::WaitForBusLaunch() {
  std::unique_lock<std::mutex> lock(mutex_);
  // A stop after a successful launch still gives kGoOn, since bus_ is no longer pending.
  changed_.wait(lock, [this] { return bus_ != Bus::kPending || stopping_ || nobodyWaitsForBus_; });
  // A stop that ends the wait is no launch: children started for it would
  // only be stopped again by the stop.
  BusWait result = BusWait::kGoOn;
  if (bus_ == Bus::kPending && stopping_) {
    result = BusWait::kStopped;
  } else if (bus_ == Bus::kFailed) {
    result = BusWait::kFailed;
  }
  // For a failed or stopped wait, startCutShort_ takes whether a stop had already ended the start.
  if (result != BusWait::kGoOn) startCutShort_ = startEnded_;
  return result;
}

bool ServiceLifecycle::MayStartChild() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!creationClosed_) return true;
  startCutShort_ = true;
  return false;
}

// Each true must be matched by EndChildCreation, whose notify lets a stop waiting for
// childCreations_ to reach zero go on.
bool ServiceLifecycle::BeginChildCreation() {
  std::unique_lock<std::mutex> lock(mutex_);
  ++creationsWaiting_;
  // Unbounded: a stop already queued in Control always decides before a new creation begins.
  changed_.wait(lock, [this] { return stopsWaiting_ == 0; });
  --creationsWaiting_;
  if (creationClosed_) {
    startCutShort_ = true;
    return false;
  }
  ++childCreations_;
  return true;
}

void ServiceLifecycle::EndChildCreation() {
  std::lock_guard<std::mutex> lock(mutex_);
  --childCreations_;
  changed_.notify_all();
}

bool ServiceLifecycle::StartCutShort() {
  std::lock_guard<std::mutex> lock(mutex_);
  return startCutShort_;
}
