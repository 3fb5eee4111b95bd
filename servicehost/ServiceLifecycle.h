#pragma once
// The service host's start and stop as one record under one lock: the state
// it reported last, whether a stop has ended the start, where the launch of
// its own bus service stands, and the child process being created. Each
// thread asks it in one call per event, so that no path can skip a rule:
//
// - No START_PENDING or RUNNING report, nor a line saying the service
//   runs, follows the stop that ended the start: the start's reports and
//   lines and the stop's decision are made under the same lock.
// - A stop that comes while a child is being created is taken once the
//   creation has ended, and no child's creation begins while a stop waits
//   or after one was taken (in START_PENDING or RUNNING): no child starts
//   after the stop.
// - The bus service's launch begins only before the stop, and what it
//   launched is stopped exactly once (StopGate): by the stop when it was
//   handed over first, by its launcher once the stop has passed.
// - The ServiceThread starts no child until the bus service's launch has
//   an outcome, and none when the stop came first.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/ServiceControl.h"
#include "servicehost/StopGate.h"

class IServe;

class ServiceLifecycle {
 public:
  using Clock = std::chrono::steady_clock;
  // Makes one status report; called under the lock, so it must not call back.
  using ReportFunction = std::function<void(uint32_t state, uint32_t exitCode, uint32_t waitHint)>;

  // stopWaitHintMs: the wait hint of a STOP_PENDING report. childCreationWait:
  // how long a stop waits at most for a child's creation to end.
  ServiceLifecycle(ReportFunction report, uint32_t stopWaitHintMs, std::chrono::milliseconds childCreationWait);

  // ---- Status reports (the service main).
  // Any report, as it comes.
  void Report(uint32_t state, uint32_t exitCode, uint32_t waitHint);
  // START_PENDING again, or RUNNING: false, and nothing reported, once a
  // stop has ended the start.
  bool ReportStart(uint32_t state, uint32_t waitHint);
  // STOPPED with the error code of a start that could not go on; the final
  // STOPPED is not made after it.
  void ReportStoppedWithError(uint32_t exitCode);
  // The ServiceThread has ended: STOP_PENDING, unless the service failed or
  // it was reported already.
  void ServiceThreadEnded(bool serviceError);
  // The Win32 exit code of the STOPPED report of a start that failed: the
  // service-specific exit code is kStartFailed then.
  static constexpr uint32_t kStartFailedExitCode = platform::kServiceSpecificError;
  static constexpr uint32_t kStartFailed = 1;
  // The end of the service: STOPPED, unless STOPPED was reported already or
  // the service failed after it ran (the process then ends with its exit
  // code alone, as an unexpected end, so that the manager's recovery may
  // start it again). A start that failed (RUNNING never reported: settings
  // refused, a child that could not be started) is reported STOPPED with
  // kStartFailedExitCode: the manager would otherwise hold it START_PENDING,
  // or start it again only to fail the same way. True when it was reported.
  bool ReportFinalStopped(bool serviceError);
  uint32_t State();
  // When the first STOP_PENDING was reported.
  std::optional<Clock::time_point> StopReportedAt();

  // ---- Controls (the dispatcher's thread).
  enum class StopOutcome {
    kNone,         // not a stop, or one in a state that takes none
    kStopRunning,  // the running service stops
    kEndStart,     // a stop while the service starts, where it cannot be refused: the start ends
  };
  // A control; isStop for a stop or shutdown. A stop first waits for a
  // child's creation under way. Then, under the lock, `seen` is called with
  // the state reported last and the outcome, before the outcome's report
  // (STOP_PENDING, unless the service failed) is made.
  StopOutcome Control(bool isStop, bool serviceError, bool mayEndStart,
                      const std::function<void(uint32_t state, StopOutcome outcome)>& seen);
  bool StartEnded();
  // How many stops wait for a child's creation to end now, and how many
  // creations wait for such a stop.
  int StopsWaiting();
  int CreationsWaiting();
  // Calls `say` under the lock unless a stop was taken or began: a line that
  // says the service runs never follows the stop's own lines. False when it
  // was not called.
  bool UnlessStopping(const std::function<void()>& say);

  // ---- The stop began (the stopping event was signalled, or the events
  // were closed), and nobody waits for the bus service any more (its start
  // event was signalled).
  void StopBegan();
  void NobodyWaitsForBus();

  // ---- The bus service's launch (the MicroserviceThread).
  // False when the stop came first: nothing is launched then.
  bool BeginBusLaunch();
  // The launcher has called the run command, or returned.
  void BusLaunchEnded();
  bool BusLaunching();
  // The launch's outcome, once: launched (its run command runs) or not.
  void SetBusLaunch(bool launched);
  bool BusLaunchFailed();
  // The run command hands the launched service over; false once the stop
  // has taken what was handed over: the run command stops it itself.
  bool AdmitBus(std::shared_ptr<IServe> launched);
  // The stop takes the launched service, to stop it; nothing after the first.
  std::shared_ptr<IServe> CloseBusGate();

  // ---- The ServiceThread.
  enum class BusWait { kGoOn, kFailed, kStopped };
  // Until the bus service's launch has an outcome, nobody waits for it, or
  // the stop came while it was still pending (kStopped).
  BusWait WaitForBusLaunch();
  // Whether the next child may be started; false once a stop was taken
  // (the start then counts as cut short).
  bool MayStartChild();
  // The same, and the child's creation begins: EndChildCreation when it has
  // ended. Waits while a stop waits for a creation.
  bool BeginChildCreation();
  void EndChildCreation();
  // The start ended early because a stop ended it.
  bool StartCutShort();

 private:
  void ReportLocked(uint32_t state, uint32_t exitCode, uint32_t waitHint);

  const ReportFunction report_;
  const uint32_t stopWaitHintMs_;
  const std::chrono::milliseconds childCreationWait_;
  std::mutex mutex_;
  std::condition_variable changed_;
  uint32_t state_ = 0;
  std::optional<Clock::time_point> stopReportedAt_;
  bool stoppedReported_ = false;
  bool ranOnce_ = false;
  bool startEnded_ = false;
  bool startCutShort_ = false;
  bool creationClosed_ = false;
  bool stopping_ = false;
  bool nobodyWaitsForBus_ = false;
  enum class Bus { kPending, kLaunched, kFailed };
  Bus bus_ = Bus::kPending;
  bool busLaunching_ = false;
  StopGate<IServe> busGate_;
  int childCreations_ = 0;
  int stopsWaiting_ = 0;
  int creationsWaiting_ = 0;
};
