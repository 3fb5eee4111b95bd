#pragma once
// The service host: the one Windows service of the system. Its service main
// reports the service's status, runs the ServiceThread, which starts, watches
// and stops every other process of the system, and the MicroserviceThread,
// which runs the host's own bus service; four manual-reset events tie them
// together. A failure anywhere ends the process with exit code -1 instead of
// a STOPPED report.
//
// Threads: the service main thread (ServiceMain), the dispatcher's thread
// (ServiceControlHandler), the ServiceThread and the MicroserviceThread.
// `processes` belongs to the ServiceThread; the status and its check point
// share one lock, the launched service, the bus service and the settings
// tree another; the worker threads hold the controller alive.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/LocalConfig.h"
#include "foundation/LocalConfigManager.h"
#include "foundation/LogLevel.h"
#include "platform/Event.h"
#include "platform/Process.h"
#include "platform/ServiceControl.h"
#include "servicehost/HostTimings.h"
#include "servicehost/ServiceStatusReporter.h"
#include "servicehost/StopGate.h"

class IServe;
namespace Orx::Service::WindowsService {
class OrxWindowsMicroservice;
}

class OrxWindowsServiceController : public std::enable_shared_from_this<OrxWindowsServiceController> {
 public:
  using ProcessExit = std::function<void(int exitCode)>;
  using Factory = std::function<std::shared_ptr<OrxWindowsServiceController>()>;

  static constexpr const wchar_t* kServiceName = L"Tarvix ORX";
  static constexpr const char* kProcessName = "orx_windows_service";

  // The service's defaults: its own waits, the install folder of the
  // platform, the service control manager and the real end of the process.
  OrxWindowsServiceController();
  OrxWindowsServiceController(HostTimings timings, std::filesystem::path installDirectory,
                              std::shared_ptr<IServiceStatusReporter> statusReporter, ProcessExit processExit);
  virtual ~OrxWindowsServiceController();
  OrxWindowsServiceController(const OrxWindowsServiceController&) = delete;
  OrxWindowsServiceController& operator=(const OrxWindowsServiceController&) = delete;

  // The dispatcher's service main. Makes the controller with the factory set
  // by SetFactory (the defaults when none was set).
  static void StaticServiceMain(uint32_t argc, wchar_t** argv);
  static void SetFactory(Factory factory);
  // The control handler registered with the controller as its context.
  static void StaticServiceControlHandler(uint32_t control, void* context);

  virtual void ServiceMain(uint32_t argc, wchar_t** argv);
  virtual void ServiceControlHandler(uint32_t control);
  virtual uint32_t ServiceThread();
  virtual void RequestShutdown();
  virtual void MicroserviceStart();

  void UpdateServiceStatus(uint32_t state, uint32_t win32ExitCode, uint32_t waitHint);
  bool CreateEvents();
  bool ValidateEventHandle(const std::shared_ptr<platform::ManualResetEvent>& handle, const char* eventName,
                           uint32_t error);

  bool StartAllProcesses();
  uint32_t LaunchJar(const std::string& argument);
  uint32_t LaunchExe(const std::filesystem::path& program, const std::filesystem::path& workingFolder);
  uint32_t LaunchWebServer();
  uint32_t CreateProcessAndTrack(const std::filesystem::path& program, const std::string& arguments,
                                 uint32_t creationFlags, std::shared_ptr<const std::vector<std::string>> environment,
                                 const std::filesystem::path& workingFolder);
  std::shared_ptr<const std::vector<std::string>> BuildEnvironmentBlock();
  std::optional<std::filesystem::path> GetEnvironmentPath(const char* name);
  uint32_t GetWebServerSubProcess(uint32_t webServerProcessId);
  bool CheckProcesses();
  void KillAllRunningProccesses();

  std::filesystem::path GetInstallDirectory() const { return installDirectory_; }
  std::filesystem::path GetLauncherDirectory() const;
  std::filesystem::path GetLauncherJarPath() const;
  std::filesystem::path GetStreamingServerPath() const;
  std::filesystem::path GetSystemAdvisorPath() const;
  std::filesystem::path GetWebServerDirectory() const;
  std::optional<std::filesystem::path> GetJavaPath();

  // The launcher's run command: ties the launched bus service to the events.
  void runCommand(const std::shared_ptr<IServe>& launched);

  static std::string FormatLastError(uint32_t code);
  static std::string DescribeError(uint32_t code);

  // The web server's starter class, the word before "start" on its command line.
  static constexpr const char* kWebServerStarterClass = "com.tarvix.orx.webserver.Starter";

  bool IsServiceError() const { return isServiceError.load(); }
  platform::ServiceStatus GetServiceStatus();

 protected:
  // The launched service, the host's bus service inside it and the settings
  // tree, as the run command sets them.
  void SetLaunchedService(std::shared_ptr<IServe> launched,
                          std::shared_ptr<Orx::Service::WindowsService::OrxWindowsMicroservice> bus,
                          std::shared_ptr<Orx::Service::LocalConfig::LocalConfig> settings);
  void SetConfigManager(std::shared_ptr<Orx::Service::LocalConfig::LocalConfigManager> manager);
  std::shared_ptr<IServe> GetService();
  std::shared_ptr<Orx::Service::WindowsService::OrxWindowsMicroservice> GetMicroservice();
  std::shared_ptr<Orx::Service::LocalConfig::LocalConfig> GetConfig();

  enum class EventId { MicroserviceStart, WebServerRunning, ServiceStopping, ServiceStop };
  std::shared_ptr<platform::ManualResetEvent> GetEvent(EventId id);
  void SignalEvent(EventId id);
  // True when the event is signalled within the time; a closed event counts
  // as signalled, so that no thread waits on it for ever.
  bool WaitEvent(EventId id, uint32_t timeoutMs);
  void SetServiceError() { isServiceError = true; }
  // The bus service was launched (its run command runs), or could not be.
  void SetBusLaunch(bool launched);

  using RunCommand = std::function<void(const std::shared_ptr<IServe>&)>;
  // The launcher's host form: reads the settings, launches the bus service
  // and calls `run` with it on this thread; false when it could not.
  virtual bool LaunchBusService(const RunCommand& run);

  // Seams of the operating system's calls, for tests.
  virtual std::shared_ptr<platform::ManualResetEvent> CreateEventObject(uint32_t* error);
  virtual platform::ProcessStart StartChildProcess(const platform::ProcessLaunch& launch);
  virtual platform::ProcessState QueryChildState(platform::ProcessHandle& process);
  // Throws what std::thread throws when the system cannot make a thread.
  virtual std::thread CreateWorkerThread(std::function<void()> body);
  virtual void SleepFor(uint32_t ms);
  virtual platform::ChildProcessFinder::QueryResult QueryJavaChild(platform::ChildProcessFinder& finder,
                                                                   uint32_t parentId);
  virtual uint32_t QueryJavaChildSnapshot(platform::ChildProcessFinder& finder, uint32_t parentId);
  // Whether a process snapshot may answer when the WMI query fails: only
  // under wine, whose WMI cannot run it; on Windows the start fails then.
  virtual bool SnapshotReplacesFailedQuery();

  const HostTimings& Timings() const { return timings_; }
  // Every started process in start order (ServiceThread only).
  const std::vector<platform::ProcessHandlePtr>& Processes() const { return processes; }

 private:
  void StartWait();
  void StopWait();
  void CloseEvents();
  bool LaunchSystems(bool ok);
  std::vector<std::shared_ptr<Orx::Common::TreeConfig>> SystemNodes();
  // Bounded; while the bus service's launch is still under way (its settings
  // are read), by what is left of the stop's wait hint, so that STOPPED
  // comes within it.
  void WaitForMicroserviceThread();
  void WaitForServiceThread();
  // Stops the launched bus service, if any, and refuses one launched later:
  // its run command then stops it itself.
  void StopLaunchedService();
  // Nobody waits for a bus service that will not run: the waits for its
  // registration and for the web server end.
  void EndBusServiceWaits();
  // Creates a worker thread into the slot; false (logged) when the system
  // could not make it.
  bool StartWorkerThread(std::thread& slot, const char* name, std::function<void()> body);
  // The bus service could not be started: nothing else would end the start,
  // and no child is started for it.
  void FailMicroservice(const std::string& why, LogLevel level);
  bool BusLaunchFailed();
  // Until the bus service has been launched or could not be: false when it
  // could not be. Ends too when nothing waits for the bus service (its start
  // event is signalled), and at a stop, which gives false unless the bus
  // service was launched.
  bool WaitForBusLaunch();
  // A stop or shutdown while the service starts, where the sender cannot be
  // refused: the start ends without RUNNING. Under startMutex_.
  void AbortStart();
  // False once the start was aborted: no further process is started.
  bool MayStartNext();
  std::shared_ptr<platform::ManualResetEvent>& EventField(EventId id);

  std::atomic<bool> isServiceError{false};
  std::mutex sharedMutex_;  // service, microservice, configManager, config, the events
  std::shared_ptr<IServe> service;
  std::shared_ptr<Orx::Service::WindowsService::OrxWindowsMicroservice> microservice;
  std::shared_ptr<Orx::Service::LocalConfig::LocalConfigManager> configManager;
  std::shared_ptr<Orx::Service::LocalConfig::LocalConfig> config;
  std::vector<platform::ProcessHandlePtr> processes;
  std::mutex statusMutex_;  // serviceStatus, checkPoint
  platform::ServiceStatus serviceStatus;
  platform::ServiceStatusHandle statusHandle = 0;
  std::shared_ptr<platform::ManualResetEvent> serviceStopEvent;
  std::shared_ptr<platform::ManualResetEvent> serviceStoppingEvent;
  std::shared_ptr<platform::ManualResetEvent> microserviceStartEvent;
  std::shared_ptr<platform::ManualResetEvent> webServerRunningEvent;
  uint32_t checkPoint = 1;

  HostTimings timings_;
  std::filesystem::path installDirectory_;
  std::shared_ptr<IServiceStatusReporter> statusReporter_;
  ProcessExit processExit_;
  // Set when ValidateEventHandle reported STOPPED with its error code.
  std::atomic<bool> stoppedReported_{false};
  std::thread serviceThread_;
  std::thread microserviceThread_;
  std::future<void> microserviceEnded_;
  std::future<void> serviceThreadEnded_;
  enum class BusLaunch { Pending, Launched, Failed };
  std::mutex busLaunchMutex_;
  std::condition_variable busLaunchChanged_;
  BusLaunch busLaunch_ = BusLaunch::Pending;
  // The start's status reports against a stop that aborts the start, so
  // that no RUNNING or START_PENDING report follows the stop's.
  std::mutex startMutex_;
  std::atomic<bool> startAborted_{false};
  // StartAllProcesses ended for the aborted start (ServiceThread only).
  bool startCutShort_ = false;
  // The launched bus service, between its run command and the stop.
  StopGate<IServe> busGate_;
  // From the launcher's call until the run command or its failure.
  std::atomic<bool> busLaunching_{false};
  // When the first STOP_PENDING was reported (under statusMutex_).
  std::optional<std::chrono::steady_clock::time_point> stopReportedAt_;
};
