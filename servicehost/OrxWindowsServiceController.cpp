#include "servicehost/OrxWindowsServiceController.h"

#include <algorithm>
#include <chrono>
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

constexpr const char* kRunCommand =
    "OrxWindowsServiceController::MicroserviceStart - Launcher::CreateAndStartService::runCommand - ";

}  // namespace

OrxWindowsServiceController::OrxWindowsServiceController()
    : OrxWindowsServiceController(HostTimings{}, platform::DefaultInstallDirectory(),
                                  std::make_shared<ScmStatusReporter>(), platform::ExitProcessNow) {}

OrxWindowsServiceController::OrxWindowsServiceController(HostTimings timings, fs::path installDirectory,
                                                         std::shared_ptr<IServiceStatusReporter> statusReporter,
                                                         ProcessExit processExit)
    : timings_(timings),
      paths_(std::move(installDirectory)),
      statusReporter_(std::move(statusReporter)),
      processExit_(std::move(processExit)),
      lifecycle_([this](uint32_t state, uint32_t code, uint32_t hint) { SendStatus(state, code, hint); },
                 timings_.stopTimeoutMs, std::chrono::milliseconds(timings_.childCreationWaitMs)),
      children_(paths_, timings_, events_, lifecycle_, *this) {}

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
  controller->lifecycle_.ReportFinalStopped(serviceError);
  const ProcessExit processExit = controller->processExit_;
  const bool exitWithError = controller->isServiceError.load();
  {
    std::lock_guard<std::mutex> lock(g_processMutex);
    g_controller.reset();
  }
  controller.reset();
  // The lines the disk log could not write are counted where it lasts.
  diskLogger->Finish();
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
    lifecycle_.ReportStoppedWithError(platform::NoThreadErrorCode());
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
    lifecycle_.ReportStoppedWithError(platform::NoThreadErrorCode());
    return;
  }

  StartWait();
  WaitForServiceThread();
  lifecycle_.ServiceThreadEnded(isServiceError);
  StopWait();
  CloseEvents();
}

uint32_t OrxWindowsServiceController::ServiceThread() {
  Log(LogLevel_Debug, "OrxWindowsServiceController::ServiceThread - Entered");
  if (!StartAllProcesses()) {
    // A start that a stop cut short has not failed.
    if (!lifecycle_.StartCutShort()) isServiceError = true;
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
  // A start that ended before its first child (a stop, settings refused)
  // has nobody to give the time to.
  if (!Processes().empty()) SleepFor(timings_.shutdownGraceMs);
  KillAllRunningProccesses();
  Log(LogLevel_Debug, "OrxWindowsServiceController::ServiceThread - Exiting");
  StopLaunchedService();
  SignalEvent(EventId::ServiceStop);
  return 0;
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
    const auto left = static_cast<uint32_t>(timings_.startTimeoutMs - elapsed);
    if (!lifecycle_.ReportStart(platform::kServiceStartPending, left)) return;
  }
  // Without its bus service the host starts nothing that RUNNING could
  // stand for: it ends with its failure instead.
  if (lifecycle_.BusLaunchFailed()) return;
  if (!lifecycle_.ReportStart(platform::kServiceRunning, 0)) return;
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
  const bool launching = lifecycle_.BusLaunching();
  // A launch that outlasts the stop (settings that take long to read) ends
  // with the process; the service has said when it will have stopped.
  if (const auto stopAt = lifecycle_.StopReportedAt(); launching && stopAt) {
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
  using Outcome = ServiceLifecycle::StopOutcome;
  const bool isStop = control == platform::kServiceControlStop || control == platform::kServiceControlShutdown;
  const Outcome outcome = lifecycle_.Control(
      isStop, isServiceError, statusReporter_->StopCanArriveWhileStarting(), [control](uint32_t state, Outcome taken) {
        Log(LogLevel_Notice, "OrxWindowsServiceController::ServiceControlHandler - eventCode: %1%  currentState: %2%",
            control, state);
        if (taken == Outcome::kEndStart) {
          Log(LogLevel_Notice,
              "OrxWindowsServiceController::ServiceControlHandler - The stop came while the service starts; no "
              "further process is started and those started are stopped");
        }
      });
  if (outcome == Outcome::kNone) return;
  SignalEvent(EventId::ServiceStopping);
  // A start that the stop ended waits no longer for the web server.
  if (outcome == Outcome::kEndStart) SignalEvent(EventId::WebServerRunning);
}

void OrxWindowsServiceController::StopLaunchedService() {
  if (const std::shared_ptr<IServe> launched = lifecycle_.CloseBusGate()) launched->Stop(true);
}

void OrxWindowsServiceController::EndBusServiceWaits() {
  SignalEvent(EventId::MicroserviceStart);
  SignalEvent(EventId::WebServerRunning);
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
  if (!lifecycle_.BeginBusLaunch()) {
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
  const bool launched = LaunchBusService([weak](const std::shared_ptr<IServe>& service) {
    if (const auto self = weak.lock()) self->runCommand(service);
  });
  lifecycle_.BusLaunchEnded();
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
  lifecycle_.SetBusLaunch(false);
  SignalEvent(EventId::ServiceStopping);
  EndBusServiceWaits();
}

void OrxWindowsServiceController::runCommand(const std::shared_ptr<IServe>& launched) {
  Log(LogLevel_Debug, std::string(kRunCommand) + "Entered");
  lifecycle_.BusLaunchEnded();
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
  if (!lifecycle_.AdmitBus(launched)) {
    Log(LogLevel_Notice, std::string(kRunCommand) + "The stop came while the bus service was launched; it is stopped");
    EndBusServiceWaits();
    launched->Stop(true);
    Log(LogLevel_Debug, std::string(kRunCommand) + "Exiting");
    return;
  }
  SetLaunchedService(launched, bus, manager ? manager->GetConfig() : nullptr);
  lifecycle_.SetBusLaunch(true);
  AwaitBusService(bus);
  launched->Wait();
  Log(LogLevel_Debug, std::string(kRunCommand) + "Exiting");
}

void OrxWindowsServiceController::AwaitBusService(
    const std::shared_ptr<Orx::Service::WindowsService::OrxWindowsMicroservice>& bus) {
  // A wait that the stop ended says so: what it waited for did not happen.
  Log(LogLevel_Info, std::string(kRunCommand) + "Waiting for bridge_manager to accept our registration...");
  while (!bus->IsRegistered() && !WaitEvent(EventId::ServiceStopping, timings_.microserviceWaitMs)) {
  }
  if (!bus->IsRegistered()) {
    Log(LogLevel_Notice, std::string(kRunCommand) +
                             "The wait for bridge_manager to accept our registration ended because the service is "
                             "stopping; the web server is not waited for");
    // The bus service's own wait for the broker's answer ends with it.
    bus->BeginStop();
    EndBusServiceWaits();
    return;
  }
  Log(LogLevel_Notice, std::string(kRunCommand) + "bridge_manager accepted our registration!");
  SignalEvent(EventId::MicroserviceStart);
  Log(LogLevel_Info, std::string(kRunCommand) + "Waiting for web server to check-in...");
  while (!bus->PollWebServer() && !WaitEvent(EventId::ServiceStopping, timings_.microserviceWaitMs)) {
  }
  // Said under the lifecycle's lock: a check-in that comes with the stop is
  // not reported as a running web server after the stop's own line.
  const bool running = bus->IsWebServerRunning() && lifecycle_.UnlessStopping([] {
    Log(LogLevel_Notice, std::string(kRunCommand) + "web server is now running!");
  });
  if (!running) {
    Log(LogLevel_Notice, std::string(kRunCommand) + (bus->IsWebServerRunning()
                                                         ? "The web server checked in as the service stops; it is "
                                                           "stopped with it"
                                                         : "The wait for the web server to check in ended because the "
                                                           "service is stopping"));
  }
  SignalEvent(EventId::WebServerRunning);
}

void OrxWindowsServiceController::UpdateServiceStatus(uint32_t state, uint32_t win32ExitCode, uint32_t waitHint) {
  lifecycle_.Report(state, win32ExitCode, waitHint);
}

void OrxWindowsServiceController::SendStatus(uint32_t state, uint32_t win32ExitCode, uint32_t waitHint) {
  std::lock_guard<std::mutex> lock(statusMutex_);
  serviceStatus.currentState = state;
  serviceStatus.win32ExitCode = win32ExitCode;
  serviceStatus.serviceSpecificExitCode =
      win32ExitCode == ServiceLifecycle::kStartFailedExitCode ? ServiceLifecycle::kStartFailed : 0;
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

void OrxWindowsServiceController::SignalEvent(EventId id) {
  if (id == EventId::ServiceStopping) lifecycle_.StopBegan();
  if (id == EventId::MicroserviceStart) lifecycle_.NobodyWaitsForBus();
  events_.Signal(id);
}

bool OrxWindowsServiceController::CreateEvents() {
  for (const EventId id : HostEvents::kAll) {
    uint32_t error = 0;
    std::shared_ptr<platform::ManualResetEvent> event = CreateEventObject(&error);
    events_.Set(id, event);
    if (!ValidateEventHandle(event, HostEvents::Name(id), error)) {
      // The service reports STOPPED once, with the error code; the events
      // made before go again.
      CloseEvents();
      return false;
    }
  }
  // A stop that came between the first report and the events found none to
  // signal: the start's waits would not end at it.
  if (lifecycle_.StartEnded()) {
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
  lifecycle_.ReportStoppedWithError(error);
  return false;
}

void OrxWindowsServiceController::CloseEvents() {
  // Every wait on them ends: closed events count as signalled.
  lifecycle_.StopBegan();
  events_.CloseAll();
}
