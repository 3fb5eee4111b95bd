#include "servicehost/OrxWindowsServiceController.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>

#include "foundation/DiskLogger.h"
#include "foundation/Log.h"
#include "foundation/Logger.h"
#include "framework/BaseServiceDecorator.h"
#include "framework/IServe.h"
#include "framework/ServiceLauncher.h"
#include "platform/Platform.h"
#include "servicehost/OrxWindowsMicroservice.h"

namespace fs = std::filesystem;

namespace {

std::mutex g_processMutex;
std::shared_ptr<OrxWindowsServiceController> g_controller;
OrxWindowsServiceController::Factory g_factory;

std::string PathText(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

// Exit codes as the system gives them; one that could not be known is -1.
int64_t ExitCodeText(uint32_t code) { return code == 0xFFFFFFFF ? -1 : static_cast<int64_t>(code); }

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

constexpr const char* kEventNames[] = {"microserviceStartEvent", "webServerRunningEvent", "serviceStoppingEvent",
                                       "serviceStopEvent"};

}  // namespace

OrxWindowsServiceController::OrxWindowsServiceController()
    : OrxWindowsServiceController(HostTimings{}, platform::DefaultInstallDirectory(),
                                  std::make_shared<ScmStatusReporter>(), platform::ExitProcessNow) {}

OrxWindowsServiceController::OrxWindowsServiceController(HostTimings timings, fs::path installDirectory,
                                                         std::shared_ptr<IServiceStatusReporter> statusReporter,
                                                         ProcessExit processExit)
    : timings_(timings),
      installDirectory_(std::move(installDirectory)),
      statusReporter_(std::move(statusReporter)),
      processExit_(std::move(processExit)) {}

OrxWindowsServiceController::~OrxWindowsServiceController() {
  // A worker thread left running holds the controller itself, so a thread
  // still joinable here has ended or was never started.
  if (serviceThread_.joinable()) serviceThread_.detach();
  if (microserviceThread_.joinable()) microserviceThread_.detach();
}

void OrxWindowsServiceController::SetFactory(Factory factory) {
  std::lock_guard<std::mutex> lock(g_processMutex);
  g_factory = std::move(factory);
}

void OrxWindowsServiceController::StaticServiceMain(uint32_t argc, wchar_t** argv) {
  std::shared_ptr<Logger::Helper> logger = Logger::Helper::GetInstance();
  auto diskLogger = std::make_shared<Orx::Common::DiskLogger>();
  diskLogger->Start(kProcessName);
  diskLogger->SetMinLevel(LogLevel_Debug);
  Log(LogLevel_Notice, "OrxWindowsServiceController::StaticServiceMain - Starting orx windows service");

  std::shared_ptr<OrxWindowsServiceController> controller;
  {
    std::lock_guard<std::mutex> lock(g_processMutex);
    controller = g_factory ? g_factory() : std::make_shared<OrxWindowsServiceController>();
    g_controller = controller;
  }
  controller->ServiceMain(argc, argv);
  const bool serviceError = controller->isServiceError.load();
  Log(LogLevel_Info, "OrxWindowsServiceController::StaticServiceMain - Stopping orx windows service - isServiceError: %1%",
      serviceError);
  // A bus service launched after the ServiceThread had ended has nobody else to stop it.
  controller->StopLaunchedService();
  if (const auto bus = controller->GetMicroservice()) bus->Stop(true);
  controller->WaitForMicroserviceThread();
  controller->SleepFor(controller->timings_.stoppedReportDelayMs);
  if (!serviceError && !controller->stoppedReported_) {
    controller->UpdateServiceStatus(platform::kServiceStopped, 0, 0);
  }
  const ProcessExit processExit = controller->processExit_;
  const bool exitWithError = controller->isServiceError.load();
  {
    std::lock_guard<std::mutex> lock(g_processMutex);
    g_controller.reset();
  }
  controller.reset();
  if (exitWithError) {
    // Nothing queued for the console and the disk log may be lost.
    Logger::Helper::Drain();
    processExit(-1);
  }
  // A thread left behind holds the logger too, so releasing ours would not
  // write what is queued: the last lines, STOPPED among them, are written
  // before the dispatcher may end the process.
  Logger::Helper::Drain();
  Logger::Helper::Release(std::move(logger));
}

void OrxWindowsServiceController::StaticServiceControlHandler(uint32_t control, void* context) {
  std::shared_ptr<OrxWindowsServiceController> controller;
  {
    std::lock_guard<std::mutex> lock(g_processMutex);
    controller = g_controller;
  }
  // A control that arrives once the controller has gone finds nobody.
  if (controller && controller.get() == context) controller->ServiceControlHandler(control);
}

void OrxWindowsServiceController::ServiceMain(uint32_t, wchar_t**) {
  {
    std::lock_guard<std::mutex> lock(statusMutex_);
    serviceStatus = platform::ServiceStatus{};
  }
  statusHandle = statusReporter_->RegisterHandler(kServiceName, StaticServiceControlHandler, this);
  if (statusHandle == 0) {
    Log(LogLevel_Error, "OrxWindowsServiceController::ServiceMain - InitializeServiceStatus failed!");
    return;
  }
  UpdateServiceStatus(platform::kServiceStartPending, 0, timings_.startTimeoutMs);
  if (!CreateEvents()) return;

  auto microserviceEnded = std::make_shared<std::promise<void>>();
  microserviceEnded_ = microserviceEnded->get_future();
  Log(LogLevel_Info, "Creating MicroserviceThread");
  if (!StartWorkerThread(microserviceThread_, "MicroserviceThread", [self = shared_from_this(), microserviceEnded] {
        self->MicroserviceStart();
        microserviceEnded->set_value();
      })) {
    CloseEvents();
    UpdateServiceStatus(platform::kServiceStopped, platform::NoThreadErrorCode(), 0);
    stoppedReported_ = true;
    return;
  }
  auto serviceThreadEnded = std::make_shared<std::promise<void>>();
  serviceThreadEnded_ = serviceThreadEnded->get_future();
  Log(LogLevel_Info, "Creating ServiceThread");
  if (!StartWorkerThread(serviceThread_, "ServiceThread", [self = shared_from_this(), serviceThreadEnded] {
        self->ServiceThread();
        serviceThreadEnded->set_value();
      })) {
    // The bus service is on its way: it ends as at a stop, once its run
    // command has passed its waits.
    SignalEvent(EventId::ServiceStopping);
    WaitEvent(EventId::WebServerRunning, timings_.microserviceEndWaitMs);
    StopLaunchedService();
    CloseEvents();
    UpdateServiceStatus(platform::kServiceStopped, platform::NoThreadErrorCode(), 0);
    stoppedReported_ = true;
    return;
  }

  StartWait();
  WaitForServiceThread();
  if (!isServiceError && GetServiceStatus().currentState != platform::kServiceStopPending) {
    UpdateServiceStatus(platform::kServiceStopPending, 0, timings_.stopTimeoutMs);
  }
  StopWait();
  CloseEvents();
}

void OrxWindowsServiceController::StartWait() {
  const uint32_t step = timings_.startCheckpointMs;
  Log(LogLevel_Info, "Waiting on web server to start... Periodic checkpoints every %1% milliseconds", step);
  uint64_t elapsed = 0;
  bool timedOut = false;
  while (!WaitEvent(EventId::WebServerRunning, step)) {
    elapsed += step;
    if (elapsed >= timings_.startTimeoutMs) {
      Log(LogLevel_Error, "START_PENDING Timeout!");
      timedOut = true;
      break;
    }
    std::lock_guard<std::mutex> lock(startMutex_);
    if (startAborted_) return;
    UpdateServiceStatus(platform::kServiceStartPending, 0, static_cast<uint32_t>(timings_.startTimeoutMs - elapsed));
  }
  // Without its bus service the host starts nothing that RUNNING could
  // stand for: it ends with its failure instead.
  if (BusLaunchFailed()) return;
  {
    std::lock_guard<std::mutex> lock(startMutex_);
    if (startAborted_) return;
    UpdateServiceStatus(platform::kServiceRunning, 0, 0);
  }
  if (timedOut) {
    isServiceError = true;
    SignalEvent(EventId::ServiceStopping);
  }
}

void OrxWindowsServiceController::StopWait() {
  const uint32_t step = timings_.stopCheckpointMs;
  Log(LogLevel_Info, "Waiting on service to stop... Periodic checkpoints every %1% milliseconds", step);
  uint64_t elapsed = 0;
  while (!WaitEvent(EventId::ServiceStop, step)) {
    elapsed += step;
    if (elapsed >= timings_.stopTimeoutMs) {
      Log(LogLevel_Error, "STOP_PENDING Timeout!");
      break;
    }
  }
}

bool OrxWindowsServiceController::StartWorkerThread(std::thread& slot, const char* name, std::function<void()> body) {
  try {
    slot = CreateWorkerThread(std::move(body));
    return true;
  } catch (const std::exception& e) {
    // Reported as a failed start rather than ending the process.
    Log(LogLevel_Error, "OrxWindowsServiceController::ServiceMain - Error creating %1% - %2%", std::string(name),
        std::string(e.what()));
    return false;
  }
}

void OrxWindowsServiceController::WaitForServiceThread() {
  // The ServiceThread runs as long as the service does; it ends after the
  // stop began, or by itself after a failed start.
  const auto step = std::chrono::milliseconds(timings_.watchIntervalMs);
  while (serviceThreadEnded_.wait_for(step) != std::future_status::ready &&
         !WaitEvent(EventId::ServiceStopping, 0)) {
  }
  // Bounded from the stop's start: a child or a bus service that does not
  // end must not keep the host from ending.
  if (serviceThreadEnded_.wait_for(std::chrono::milliseconds(timings_.serviceThreadEndWaitMs)) ==
      std::future_status::ready) {
    serviceThread_.join();
    return;
  }
  Log(LogLevel_Error,
      "OrxWindowsServiceController::ServiceMain - The ServiceThread has not ended %1% ms after the stop began; the "
      "service stops without it",
      timings_.serviceThreadEndWaitMs);
  // It holds the controller and ends with the process at the latest.
  serviceThread_.detach();
}

void OrxWindowsServiceController::WaitForMicroserviceThread() {
  if (!microserviceThread_.joinable()) return;
  // Bounded: a bus service that does not end must not keep the host alive.
  auto bound = std::chrono::milliseconds(timings_.microserviceEndWaitMs);
  const bool launching = busLaunching_;
  std::optional<std::chrono::steady_clock::time_point> stopAt;
  {
    std::lock_guard<std::mutex> lock(statusMutex_);
    stopAt = stopReportedAt_;
  }
  // A launch that outlasts the stop (settings that take long to read) ends
  // with the process; the service has said when it will have stopped.
  if (launching && stopAt) {
    const auto hintEnds = *stopAt + std::chrono::milliseconds(timings_.stopTimeoutMs) -
                          std::chrono::milliseconds(timings_.stoppedReportDelayMs);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(hintEnds - std::chrono::steady_clock::now());
    bound = std::clamp(left, std::chrono::milliseconds(0), bound);
  }
  if (microserviceEnded_.valid() && microserviceEnded_.wait_for(bound) == std::future_status::ready) {
    microserviceThread_.join();
    return;
  }
  Log(LogLevel_Error,
      "OrxWindowsServiceController::StaticServiceMain - The MicroserviceThread has not ended %1% ms after the service "
      "main%2%; the service stops without it",
      bound.count(), std::string(launching ? " (the bus service's launch is still under way)" : ""));
  microserviceThread_.detach();
}

void OrxWindowsServiceController::ServiceControlHandler(uint32_t control) {
  // The state cannot turn RUNNING between this look and the stop's report.
  std::lock_guard<std::mutex> lock(startMutex_);
  const uint32_t state = GetServiceStatus().currentState;
  Log(LogLevel_Notice, "OrxWindowsServiceController::ServiceControlHandler - eventCode: %1%  currentState: %2%", control,
      state);
  if (control != platform::kServiceControlStop && control != platform::kServiceControlShutdown) return;
  if (state == platform::kServiceRunning) {
    if (!isServiceError) UpdateServiceStatus(platform::kServiceStopPending, 0, timings_.stopTimeoutMs);
    SignalEvent(EventId::ServiceStopping);
  } else if (state == platform::kServiceStartPending && statusReporter_->StopCanArriveWhileStarting()) {
    AbortStart();
  }
}

void OrxWindowsServiceController::AbortStart() {
  if (startAborted_.exchange(true)) return;
  Log(LogLevel_Notice,
      "OrxWindowsServiceController::ServiceControlHandler - The stop came while the service starts; no further "
      "process is started and those started are stopped");
  if (!isServiceError) UpdateServiceStatus(platform::kServiceStopPending, 0, timings_.stopTimeoutMs);
  // Every wait of the start ends at once: those of the bus service and the
  // ServiceThread on the stopping event, the start wait on the web server's.
  SignalEvent(EventId::ServiceStopping);
  SignalEvent(EventId::WebServerRunning);
  // The wait for the bus service's launch ends now, not at its next step.
  { std::lock_guard<std::mutex> lock(busLaunchMutex_); }
  busLaunchChanged_.notify_all();
}

void OrxWindowsServiceController::StopLaunchedService() {
  if (const std::shared_ptr<IServe> launched = busGate_.Close()) launched->Stop(true);
}

void OrxWindowsServiceController::EndBusServiceWaits() {
  SignalEvent(EventId::MicroserviceStart);
  SignalEvent(EventId::WebServerRunning);
}

bool OrxWindowsServiceController::MayStartNext() {
  if (!startAborted_) return true;
  startCutShort_ = true;
  return false;
}

void OrxWindowsServiceController::RequestShutdown() {
  if (const auto bus = GetMicroservice()) {
    // Its thread runs on until StopLaunchedService, so that the request goes
    // out; a registration it still waits for, or would make meanwhile, would
    // only be reported as the broker's failure.
    bus->BeginStop();
    bus->SendShutdownRequest();
  }
}

void OrxWindowsServiceController::MicroserviceStart() {
  Log(LogLevel_Debug, "OrxWindowsServiceController::MicroserviceStart - Entered");
  if (WaitEvent(EventId::ServiceStopping, 0) || busGate_.IsClosed()) {
    Log(LogLevel_Notice,
        "OrxWindowsServiceController::MicroserviceStart - The stop came before the bus service's launch; it is not "
        "launched");
    EndBusServiceWaits();
    Log(LogLevel_Debug, "OrxWindowsServiceController::MicroserviceStart - Exiting");
    return;
  }
  try {
    SetConfigManager(Orx::Service::LocalConfig::LocalConfigManager::GetInstance());
  } catch (const std::exception&) {
    // A new manager loads the fallback settings file; the launcher meets the
    // same error and reports it.
  }
  std::weak_ptr<OrxWindowsServiceController> weak = weak_from_this();
  busLaunching_ = true;
  const bool launched = LaunchBusService([weak](const std::shared_ptr<IServe>& service) {
    if (const auto self = weak.lock()) self->runCommand(service);
  });
  busLaunching_ = false;
  // The launcher has logged why at Error (the settings file and the
  // parser's message, for one); this line only says what follows.
  if (!launched) FailMicroservice("the launcher could not start the bus service", LogLevel_Notice);
  Log(LogLevel_Debug, "OrxWindowsServiceController::MicroserviceStart - Exiting");
}

bool OrxWindowsServiceController::LaunchBusService(const RunCommand& run) {
  return LaunchHostedService([] { return std::make_shared<Orx::Service::WindowsService::OrxWindowsMicroservice>(); },
                             run);
}

void OrxWindowsServiceController::FailMicroservice(const std::string& why, LogLevel level) {
  Log(level, "OrxWindowsServiceController::MicroserviceStart - %1%; the service stops", why);
  isServiceError = true;
  SetBusLaunch(false);
  SignalEvent(EventId::ServiceStopping);
  EndBusServiceWaits();
}

void OrxWindowsServiceController::SetBusLaunch(bool launched) {
  {
    std::lock_guard<std::mutex> lock(busLaunchMutex_);
    if (busLaunch_ == BusLaunch::Pending) busLaunch_ = launched ? BusLaunch::Launched : BusLaunch::Failed;
  }
  busLaunchChanged_.notify_all();
}

bool OrxWindowsServiceController::BusLaunchFailed() {
  std::lock_guard<std::mutex> lock(busLaunchMutex_);
  return busLaunch_ == BusLaunch::Failed;
}

bool OrxWindowsServiceController::WaitForBusLaunch() {
  std::unique_lock<std::mutex> lock(busLaunchMutex_);
  while (busLaunch_ == BusLaunch::Pending) {
    lock.unlock();
    const bool stopping = WaitEvent(EventId::ServiceStopping, 0);
    const bool nobodyWaits = WaitEvent(EventId::MicroserviceStart, 0);
    lock.lock();
    // A stop that ends the wait is no launch: children started for it would
    // only be killed again by the stop.
    if (stopping) {
      if (busLaunch_ == BusLaunch::Pending) {
        Log(LogLevel_Notice,
            "OrxWindowsServiceController::StartAllProcesses - The stop came before the bus service's launch ended; "
            "no child process is started, and a bus service launched after the stop is stopped at once");
      }
      return busLaunch_ == BusLaunch::Launched;
    }
    if (nobodyWaits) break;
    busLaunchChanged_.wait_for(lock, std::chrono::milliseconds(timings_.registrationWaitMs), [this] {
      return busLaunch_ != BusLaunch::Pending || WaitEvent(EventId::ServiceStopping, 0);
    });
  }
  return busLaunch_ != BusLaunch::Failed;
}

void OrxWindowsServiceController::runCommand(const std::shared_ptr<IServe>& launched) {
  static constexpr const char* kPrefix = "OrxWindowsServiceController::MicroserviceStart - Launcher::CreateAndStartService::runCommand - ";
  Log(LogLevel_Debug, std::string(kPrefix) + "Entered");
  busLaunching_ = false;
  const auto decorator = std::dynamic_pointer_cast<BaseServiceDecorator>(launched);
  auto bus = std::dynamic_pointer_cast<Orx::Service::WindowsService::OrxWindowsMicroservice>(
      decorator ? decorator->GetInnerService() : launched);
  if (!bus) {
    FailMicroservice("the launched service is not an OrxWindowsMicroservice", LogLevel_Error);
    if (launched) launched->Stop(true);
    return;
  }
  std::shared_ptr<Orx::Service::LocalConfig::LocalConfigManager> manager;
  {
    std::lock_guard<std::mutex> lock(sharedMutex_);
    manager = configManager;
  }
  // The stop has passed the point where it stops the bus service: the
  // service launched since would run on with nobody to end it.
  if (!busGate_.Admit(launched)) {
    Log(LogLevel_Notice, std::string(kPrefix) + "The stop came while the bus service was launched; it is stopped");
    EndBusServiceWaits();
    launched->Stop(true);
    Log(LogLevel_Debug, std::string(kPrefix) + "Exiting");
    return;
  }
  SetLaunchedService(launched, bus, manager ? manager->GetConfig() : nullptr);
  SetBusLaunch(true);

  // A wait that the stop ended says so: what it waited for did not happen.
  Log(LogLevel_Info, std::string(kPrefix) + "Waiting for bridge_manager to accept our registration...");
  while (!bus->IsRegistered() && !WaitEvent(EventId::ServiceStopping, timings_.microserviceWaitMs)) {
  }
  if (!bus->IsRegistered()) {
    Log(LogLevel_Notice, std::string(kPrefix) +
                             "The wait for bridge_manager to accept our registration ended because the service is "
                             "stopping; the web server is not waited for");
    // The bus service's own wait for the broker's answer ends with it.
    bus->BeginStop();
    EndBusServiceWaits();
  } else {
    Log(LogLevel_Notice, std::string(kPrefix) + "bridge_manager accepted our registration!");
    SignalEvent(EventId::MicroserviceStart);

    Log(LogLevel_Info, std::string(kPrefix) + "Waiting for web server to check-in...");
    while (!bus->PollWebServer() && !WaitEvent(EventId::ServiceStopping, timings_.microserviceWaitMs)) {
    }
    Log(LogLevel_Notice, std::string(kPrefix) + (bus->IsWebServerRunning()
                                                     ? "web server is now running!"
                                                     : "The wait for the web server to check in ended because the "
                                                       "service is stopping"));
    SignalEvent(EventId::WebServerRunning);
  }

  launched->Wait();
  Log(LogLevel_Debug, std::string(kPrefix) + "Exiting");
}

platform::ServiceStatus OrxWindowsServiceController::GetServiceStatus() {
  std::lock_guard<std::mutex> lock(statusMutex_);
  return serviceStatus;
}

void OrxWindowsServiceController::UpdateServiceStatus(uint32_t state, uint32_t win32ExitCode, uint32_t waitHint) {
  std::lock_guard<std::mutex> lock(statusMutex_);
  if (state == platform::kServiceStopPending && !stopReportedAt_) stopReportedAt_ = std::chrono::steady_clock::now();
  serviceStatus.currentState = state;
  serviceStatus.win32ExitCode = win32ExitCode;
  serviceStatus.waitHint = waitHint;
  serviceStatus.controlsAccepted =
      state == platform::kServiceRunning ? platform::kServiceAcceptStop | platform::kServiceAcceptShutdown : 0;
  serviceStatus.checkPoint =
      (state == platform::kServiceRunning || state == platform::kServiceStopped) ? 0 : checkPoint++;
  Log(LogLevel_Info,
      "OrxWindowsServiceController::UpdateServiceStatus - Calling SetServiceStatus(currentValue: %1%  controlsAccepted: "
      "%5%  exitCode: %2%  waitHint: %3%  checkPoint: %4%)",
      state, win32ExitCode, waitHint, serviceStatus.checkPoint, serviceStatus.controlsAccepted);
  if (!statusReporter_->Report(statusHandle, serviceStatus)) {
    Log(LogLevel_Error,
        "OrxWindowsServiceController::UpdateServiceStatus - SetServiceStatus returned an error while attempting to set "
        "currentValue: %1%  exitCode: %2%  waitHint: %3%  checkPoint: %4%  %5%",
        state, win32ExitCode, waitHint, serviceStatus.checkPoint, DescribeError(statusReporter_->LastError()));
  }
}

std::shared_ptr<platform::ManualResetEvent>& OrxWindowsServiceController::EventField(EventId id) {
  switch (id) {
    case EventId::MicroserviceStart: return microserviceStartEvent;
    case EventId::WebServerRunning: return webServerRunningEvent;
    case EventId::ServiceStopping: return serviceStoppingEvent;
    default: return serviceStopEvent;
  }
}

std::shared_ptr<platform::ManualResetEvent> OrxWindowsServiceController::GetEvent(EventId id) {
  std::lock_guard<std::mutex> lock(sharedMutex_);
  return EventField(id);
}

void OrxWindowsServiceController::SignalEvent(EventId id) {
  if (const auto event = GetEvent(id)) event->Signal();
}

bool OrxWindowsServiceController::WaitEvent(EventId id, uint32_t timeoutMs) {
  const auto event = GetEvent(id);
  return !event || event->Wait(timeoutMs);
}

std::shared_ptr<platform::ManualResetEvent> OrxWindowsServiceController::CreateEventObject(uint32_t* error) {
  return platform::ManualResetEvent::Create(error);
}

bool OrxWindowsServiceController::CreateEvents() {
  for (const EventId id :
       {EventId::MicroserviceStart, EventId::WebServerRunning, EventId::ServiceStopping, EventId::ServiceStop}) {
    uint32_t error = 0;
    std::shared_ptr<platform::ManualResetEvent> event = CreateEventObject(&error);
    {
      std::lock_guard<std::mutex> lock(sharedMutex_);
      EventField(id) = event;
    }
    if (!ValidateEventHandle(event, kEventNames[static_cast<int>(id)], error)) {
      // The service reports STOPPED once, with the error code; the events
      // made before go again.
      CloseEvents();
      return false;
    }
  }
  // A stop that came between the first report and the events found none to
  // signal: the start's waits would not end at it.
  std::lock_guard<std::mutex> lock(startMutex_);
  if (startAborted_) {
    SignalEvent(EventId::ServiceStopping);
    SignalEvent(EventId::WebServerRunning);
  }
  return true;
}

bool OrxWindowsServiceController::ValidateEventHandle(const std::shared_ptr<platform::ManualResetEvent>& handle,
                                                      const char* eventName, uint32_t error) {
  if (handle) return true;
  Log(LogLevel_Error, "OrxWindowsServiceController::ValidateEventHandle - Error creating event for %1% - %2%",
      std::string(eventName), DescribeError(error));
  UpdateServiceStatus(platform::kServiceStopped, error, 0);
  stoppedReported_ = true;
  return false;
}

void OrxWindowsServiceController::CloseEvents() {
  std::lock_guard<std::mutex> lock(sharedMutex_);
  webServerRunningEvent.reset();
  microserviceStartEvent.reset();
  serviceStoppingEvent.reset();
  serviceStopEvent.reset();
}

void OrxWindowsServiceController::SetLaunchedService(
    std::shared_ptr<IServe> launched, std::shared_ptr<Orx::Service::WindowsService::OrxWindowsMicroservice> bus,
                                                     std::shared_ptr<Orx::Service::LocalConfig::LocalConfig> settings) {
  std::lock_guard<std::mutex> lock(sharedMutex_);
  service = std::move(launched);
  microservice = std::move(bus);
  config = std::move(settings);
}

void OrxWindowsServiceController::SetConfigManager(
    std::shared_ptr<Orx::Service::LocalConfig::LocalConfigManager> manager) {
  std::lock_guard<std::mutex> lock(sharedMutex_);
  configManager = std::move(manager);
}

std::shared_ptr<IServe> OrxWindowsServiceController::GetService() {
  std::lock_guard<std::mutex> lock(sharedMutex_);
  return service;
}

std::shared_ptr<Orx::Service::WindowsService::OrxWindowsMicroservice> OrxWindowsServiceController::GetMicroservice() {
  std::lock_guard<std::mutex> lock(sharedMutex_);
  return microservice;
}

std::shared_ptr<Orx::Service::LocalConfig::LocalConfig> OrxWindowsServiceController::GetConfig() {
  std::lock_guard<std::mutex> lock(sharedMutex_);
  return config;
}

std::string OrxWindowsServiceController::FormatLastError(uint32_t code) {
  std::string text = platform::SystemErrorText(code);
  std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
  return text;
}

std::string OrxWindowsServiceController::DescribeError(uint32_t code) {
  return "ErrorCode: " + std::to_string(code) + "  ErrorDescription: " + FormatLastError(code);
}

// ---------------------------------------------------------------------------
// The ServiceThread: starting, watching and stopping the children.

uint32_t OrxWindowsServiceController::ServiceThread() {
  Log(LogLevel_Debug, "OrxWindowsServiceController::ServiceThread - Entered");
  if (!StartAllProcesses()) {
    // A start that a stop cut short has not failed.
    if (!startCutShort_) isServiceError = true;
  } else {
    while (!WaitEvent(EventId::ServiceStopping, timings_.watchIntervalMs)) {
      if (!CheckProcesses()) {
        isServiceError = true;
        SignalEvent(EventId::ServiceStopping);
        break;
      }
    }
  }
  RequestShutdown();
  // A start stopped before its first child has nobody to give the time to.
  if (!(startCutShort_ && processes.empty())) SleepFor(timings_.shutdownGraceMs);
  KillAllRunningProccesses();
  Log(LogLevel_Debug, "OrxWindowsServiceController::ServiceThread - Exiting");
  StopLaunchedService();
  SignalEvent(EventId::ServiceStop);
  return 0;
}

bool OrxWindowsServiceController::StartAllProcesses() {
  if (!WaitForBusLaunch()) {
    startCutShort_ = startAborted_;
    return false;
  }
  bool ok = MayStartNext() && LaunchJar("broker") != 0;
  while (!WaitEvent(EventId::MicroserviceStart, timings_.registrationWaitMs) &&
         !WaitEvent(EventId::ServiceStopping, timings_.registrationWaitMs)) {
  }
  ok = LaunchSystems(ok);
  if (ok) ok = MayStartNext() && LaunchExe(GetStreamingServerPath(), GetStreamingServerPath().parent_path()) != 0;
  if (ok) ok = MayStartNext() && LaunchExe(GetSystemAdvisorPath(), GetSystemAdvisorPath().parent_path()) != 0;
  uint32_t webServer = 0;
  if (ok) {
    webServer = MayStartNext() ? LaunchWebServer() : 0;
    ok = webServer != 0;
  }
  // Also after an abort: the web server's Java child must be known to be
  // stopped with it.
  if (ok) ok = GetWebServerSubProcess(webServer) != 0;
  return ok;
}

std::vector<std::shared_ptr<Orx::Common::TreeConfig>> OrxWindowsServiceController::SystemNodes() {
  const std::shared_ptr<Orx::Service::LocalConfig::LocalConfig> root = GetConfig();
  const char* missing = nullptr;
  std::shared_ptr<Orx::Common::TreeConfig> systems;
  if (!root) {
    missing = "settings tree";
  } else if (const std::shared_ptr<Orx::Common::TreeConfig> orx = root->GetChild("Orx"); !orx) {
    missing = "\"Orx\" node";
  } else if (systems = orx->GetChild("Systems"); !systems) {
    missing = "\"Systems\" node";
  }
  if (missing != nullptr) {
    // An empty or missing settings file must be found from this line alone.
    std::shared_ptr<Orx::Service::LocalConfig::LocalConfigManager> manager;
    {
      std::lock_guard<std::mutex> lock(sharedMutex_);
      manager = configManager;
    }
    std::string file;
    if (manager && !manager->GetFileName().empty()) {
      std::error_code ec;
      const fs::path path(manager->GetFileName());
      const fs::path full = fs::absolute(path, ec);
      file = " file \"" + PathText(ec ? path : full) + "\"";
    }
    Log(LogLevel_Warning,
        "OrxWindowsServiceController::StartAllProcesses - No %1% in the settings%2%; no System is started",
        std::string(missing), file);
    return {};
  }
  return systems->GetChildren("System");
}

bool OrxWindowsServiceController::LaunchSystems(bool ok) {
  if (!ok || !MayStartNext()) return false;
  const std::vector<std::shared_ptr<Orx::Common::TreeConfig>> nodes = SystemNodes();
  for (std::size_t k = 0; k < nodes.size() && ok; ++k) {
    if (!MayStartNext()) return false;
    unsigned int key = 0;
    try {
      key = nodes[k]->GetRequired<unsigned int>("Key");
    } catch (const std::exception& e) {
      Log(LogLevel_Error,
          "OrxWindowsServiceController::StartAllProcesses - System node %1% has no \"Key\" that reads as an unsigned "
          "32-bit number: %2%",
          k + 1, std::string(e.what()));
      return false;
    }
    ok = LaunchJar(std::to_string(key)) != 0;
  }
  return ok;
}

fs::path OrxWindowsServiceController::GetLauncherDirectory() const { return installDirectory_ / "Launcher"; }

fs::path OrxWindowsServiceController::GetLauncherJarPath() const { return GetLauncherDirectory() / "launcher.jar"; }

fs::path OrxWindowsServiceController::GetStreamingServerPath() const {
  return installDirectory_ / "StreamingServer" / (std::string("OrxStreamingServer") + platform::ExecutableSuffix());
}

fs::path OrxWindowsServiceController::GetSystemAdvisorPath() const {
  return installDirectory_ / "SystemAdvisor" / (std::string("OrxSystemAdvisor") + platform::ExecutableSuffix());
}

fs::path OrxWindowsServiceController::GetWebServerDirectory() const { return installDirectory_ / "WebServer"; }

std::optional<fs::path> OrxWindowsServiceController::GetJavaPath() {
  const std::optional<fs::path> javaHome = GetEnvironmentPath("JAVA_HOME");
  if (!javaHome) return std::nullopt;
  return *javaHome / "bin" / (std::string("java") + platform::ExecutableSuffix());
}

std::optional<fs::path> OrxWindowsServiceController::GetEnvironmentPath(const char* name) {
  const std::optional<fs::path> value = platform::EnvironmentPath(name);
  // An empty value would make the program path relative to the child's folder.
  if (!value || value->empty()) {
    Log(LogLevel_Error, "Error getting environment path for key: %1%", std::string(name));
    return std::nullopt;
  }
  Log(LogLevel_Debug, "Environment path retrieved - key: %1%  Value: %2%", std::string(name), PathText(*value));
  return value;
}

uint32_t OrxWindowsServiceController::LaunchJar(const std::string& argument) {
  const std::optional<fs::path> java = GetJavaPath();
  if (!java) {
    Log(LogLevel_Error, "OrxWindowsServiceController::LaunchJar - No Java runtime; not started: %1%", argument);
    return 0;
  }
  const std::string arguments = " -jar \"" + PathText(GetLauncherJarPath()) + "\" " + argument;
  return CreateProcessAndTrack(*java, arguments, platform::kCreateUnicodeEnvironment, BuildEnvironmentBlock(),
                               GetLauncherDirectory());
}

uint32_t OrxWindowsServiceController::LaunchExe(const fs::path& program, const fs::path& workingFolder) {
  return CreateProcessAndTrack(program, "", 0, nullptr, workingFolder);
}

uint32_t OrxWindowsServiceController::LaunchWebServer() {
  const std::optional<fs::path> java = GetJavaPath();
  if (!java) {
    Log(LogLevel_Error, "OrxWindowsServiceController::LaunchWebServer - No Java runtime; the web server is not started");
    return 0;
  }
  const fs::path web = GetWebServerDirectory();
  const std::string arguments = " -DFile.encoding=UTF8 -cp \"" + PathText(web / "starter" / "*") +
                                platform::PathListSeparator() + PathText(web / "starter" / "logback-config") + "\" " +
                                kWebServerStarterClass + " start";
  return CreateProcessAndTrack(*java, arguments, platform::kCreateUnicodeEnvironment, nullptr, web);
}

uint32_t OrxWindowsServiceController::CreateProcessAndTrack(const fs::path& program, const std::string& arguments,
                                                            uint32_t creationFlags,
                                                            std::shared_ptr<const std::vector<std::string>> environment,
                                                            const fs::path& workingFolder) {
  const std::string programText = PathText(program);
  Log(LogLevel_Debug, "Creating process at Executable Path: %1% %2%", programText, arguments);
  platform::ProcessLaunch launch;
  launch.program = program;
  launch.arguments = arguments;
  launch.creationFlags = creationFlags;
  launch.environment = std::move(environment);
  launch.workingFolder = workingFolder;
  const platform::ProcessStart started = StartChildProcess(launch);
  if (!started.process) {
    Log(LogLevel_Error, "Failed to create process. %1%  Path: %2% %3%", DescribeError(started.error), programText,
        arguments);
    return 0;
  }
  Log(LogLevel_Notice, "Process Created. Process ID: %1%  Path: %2% %3%", started.process->Id(), programText, arguments);
  processes.push_back(started.process);
  return started.process->Id();
}

std::shared_ptr<const std::vector<std::string>> OrxWindowsServiceController::BuildEnvironmentBlock() {
  std::vector<std::string> entries = platform::CurrentEnvironment();
  const std::string jar = PathText(GetLauncherJarPath());
  for (std::string& entry : entries) {
    // Case-sensitive: an entry named Path is passed on as it is.
    if (entry.rfind("PATH=", 0) == 0) entry += platform::PathListSeparator() + jar;
  }
  return std::make_shared<const std::vector<std::string>>(std::move(entries));
}

uint32_t OrxWindowsServiceController::GetWebServerSubProcess(uint32_t webServerProcessId) {
  static constexpr const char* kOpenFailures[] = {
      "OrxWindowsServiceController::GetWebServerSubProcess() Failed to initialize COM library. Error code = 0x%1%",
      "OrxWindowsServiceController::GetWebServerSubProcess() Failed to initialize security. Error code = 0x%1%",
      "OrxWindowsServiceController::GetWebServerSubProcess() Failed to create IWbemLocator object. Err code = 0x%1%",
      "OrxWindowsServiceController::GetWebServerSubProcess() Could not connect. Error code = 0x%1%",
      "OrxWindowsServiceController::GetWebServerSubProcess() Could not set proxy blanket. Error code = 0x%1%",
  };
  platform::ChildProcessFinder finder;
  const platform::ChildProcessFinder::OpenResult opened = finder.Open();
  if (!opened.ok) {
    Log(LogLevel_Error, std::string(kOpenFailures[static_cast<int>(opened.failedStep)]), Hex(opened.code));
    return 0;
  }
  uint32_t found = 0;
  bool querySucceeds = true;
  for (uint32_t attempt = 1;; ++attempt) {
    SleepFor(timings_.lookupIntervalMs);
    if (querySucceeds) {
      const platform::ChildProcessFinder::QueryResult result = QueryJavaChild(finder, webServerProcessId);
      if (!result.ok) {
        Log(LogLevel_Error,
            "OrxWindowsServiceController::GetWebServerSubProcess() Query for ProcessId failed. Error code = 0x%1%",
            Hex(result.code));
        // Wine's WMI cannot run the query (it has no ExecutablePath); a
        // process snapshot answers the same question there. On Windows a
        // failed query fails the start.
        if (!SnapshotReplacesFailedQuery()) {
          finder.Close();
          return 0;
        }
        querySucceeds = false;
      }
      found = result.id;
    }
    if (!querySucceeds) found = QueryJavaChildSnapshot(finder, webServerProcessId);
    if (found != 0) {
      Log(LogLevel_Debug, "Took %1% attempts to get web server sub process.", attempt);
      break;
    }
    if (attempt > timings_.lookupAttempts) {
      Log(LogLevel_Error, "Took too long to find the web server sub process!");
      break;
    }
  }
  finder.Close();
  const platform::ProcessStart opened_child = platform::OpenProcessById(found);
  if (!opened_child.process) {
    Log(LogLevel_Error, "Failed to find website process. %1%", DescribeError(opened_child.error));
    return found;
  }
  Log(LogLevel_Notice, "Website Process Found. Process ID: %1%", found);
  processes.push_back(opened_child.process);
  return found;
}

platform::ProcessStart OrxWindowsServiceController::StartChildProcess(const platform::ProcessLaunch& launch) {
  return platform::StartProcess(launch);
}

platform::ProcessState OrxWindowsServiceController::QueryChildState(platform::ProcessHandle& process) {
  return platform::QueryProcessState(process);
}

std::thread OrxWindowsServiceController::CreateWorkerThread(std::function<void()> body) {
  return std::thread(std::move(body));
}

void OrxWindowsServiceController::SleepFor(uint32_t ms) { SleepMs(ms); }

platform::ChildProcessFinder::QueryResult OrxWindowsServiceController::QueryJavaChild(
    platform::ChildProcessFinder& finder, uint32_t parentId) {
  return finder.Query(parentId);
}

uint32_t OrxWindowsServiceController::QueryJavaChildSnapshot(platform::ChildProcessFinder& finder,
                                                             uint32_t parentId) {
  return finder.QuerySnapshot(parentId);
}

bool OrxWindowsServiceController::SnapshotReplacesFailedQuery() { return platform::RunsUnderWine(); }

bool OrxWindowsServiceController::CheckProcesses() {
  for (const platform::ProcessHandlePtr& process : processes) {
    const platform::ProcessState state = QueryChildState(*process);
    if (!state.ok) {
      Log(LogLevel_Error,
          "OrxWindowsServiceController::CheckProcesses - Failed to get the exit code for process id: %1%  %2%",
          process->Id(), DescribeError(state.error));
      continue;
    }
    if (!state.running) {
      Log(LogLevel_Error, "OrxWindowsServiceController::CheckProcesses - Process has exited! Process id: %1%  ExitCode: %2%",
          process->Id(), ExitCodeText(state.exitCode));
      return false;
    }
  }
  return true;
}

void OrxWindowsServiceController::KillAllRunningProccesses() {
  for (const platform::ProcessHandlePtr& process : processes) {
    const platform::ProcessState state = QueryChildState(*process);
    if (!state.ok) {
      Log(LogLevel_Error,
          "OrxWindowsServiceController::KillAllRunningProccesses - Failed to get the exit code for process id: %1%  %2%",
          process->Id(), DescribeError(state.error));
      continue;
    }
    if (!state.running) {
      Log(LogLevel_Debug, "OrxWindowsServiceController::KillAllRunningProccesses - Process not active - Process id: %1%",
          process->Id());
      continue;
    }
    Log(LogLevel_Debug,
        "OrxWindowsServiceController::KillAllRunningProccesses - Process still active. Attempting to terminate process "
        "id: %1%",
        process->Id());
    uint32_t error = 0;
    if (platform::TerminateProcess(*process, 0, &error)) {
      Log(LogLevel_Notice, "OrxWindowsServiceController::KillAllRunningProccesses - Process terminated! Process id: %1%",
          process->Id());
    } else {
      Log(LogLevel_Error, "OrxWindowsServiceController::KillAllRunningProccesses - Failed to terminate process id: %1%  %2%",
          process->Id(), DescribeError(error));
    }
  }
}
