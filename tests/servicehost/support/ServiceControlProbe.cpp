// orx_service_control_probe: the service host's controller under the
// platform's dispatcher, with a stand-in for its two worker threads. The bus
// service's part waits for the file ORX_PROBE_ANSWER (the web server's
// answer); the ServiceThread's part waits for the stop. The start time-out
// is ORX_PROBE_START_TIMEOUT_MS, its check point step ORX_PROBE_CHECKPOINT_MS
// (default 100). With ORX_PROBE_GATE set, the service main
// makes the file <gate>.ready before its handler is registered and waits
// for <gate>.sent (a control on its way). With ORX_PROBE_SIGNAL_AT_START set
// to a signal's number, the probe sends itself that signal from a static
// initialiser, before main: a stop that comes while the process starts.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "platform/ServiceControl.h"
#include "servicehost/OrxWindowsServiceController.h"

namespace {

class ProbeController : public OrxWindowsServiceController {
 public:
  using OrxWindowsServiceController::OrxWindowsServiceController;

  void MicroserviceStart() override {
    const char* answer = std::getenv("ORX_PROBE_ANSWER");
    while (!WaitEvent(EventId::ServiceStopping, 10)) {
      std::error_code ec;
      if (answer != nullptr && std::filesystem::exists(answer, ec)) {
        SignalEvent(EventId::WebServerRunning);
        return;
      }
    }
  }
  uint32_t ServiceThread() override {
    while (!WaitEvent(EventId::ServiceStopping, 10)) {
    }
    SignalEvent(EventId::ServiceStop);
    return 0;
  }
};

void WaitAtTheGate(const std::string& gate) {
  std::ofstream(gate + ".ready").close();
  std::error_code ec;
  for (int k = 0; k < 1000 && !std::filesystem::exists(gate + ".sent", ec); ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Room for the dispatcher to take the control.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

const bool g_signalledAtStart = [] {
  const char* number = std::getenv("ORX_PROBE_SIGNAL_AT_START");
  return number != nullptr && std::raise(std::atoi(number)) == 0;
}();

}  // namespace

int main() {
  OrxWindowsServiceController::SetFactory([] {
    if (const char* gate = std::getenv("ORX_PROBE_GATE")) WaitAtTheGate(gate);
    HostTimings timings;
    const char* timeout = std::getenv("ORX_PROBE_START_TIMEOUT_MS");
    timings.startTimeoutMs = timeout != nullptr ? static_cast<uint32_t>(std::stoul(timeout)) : 30000;
    const char* step = std::getenv("ORX_PROBE_CHECKPOINT_MS");
    timings.startCheckpointMs = step != nullptr ? static_cast<uint32_t>(std::stoul(step)) : 100;
    timings.stoppedReportDelayMs = 10;
    return std::make_shared<ProbeController>(timings, std::filesystem::path("."),
                                             std::make_shared<ScmStatusReporter>(), platform::ExitProcessNow);
  });
  return platform::RunServiceDispatcher(OrxWindowsServiceController::kServiceName,
                                        OrxWindowsServiceController::StaticServiceMain);
}
