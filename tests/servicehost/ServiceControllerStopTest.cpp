// A stop that comes while the service starts, where it cannot be refused
// (Linux): before the start's events exist, and while the host's own bus
// service is still being launched. The stop ends within its wait hint and
// leaves nothing running.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "ServiceHostTestSupport.h"
#include "platform/Platform.h"
#include "servicehost/OrxWindowsMicroservice.h"

using namespace servicehost_test;
using E = TestController::EventId;
using Orx::Service::WindowsService::OrxWindowsMicroservice;

namespace {

constexpr uint32_t kStartPending = platform::kServiceStartPending;
constexpr uint32_t kStopPending = platform::kServiceStopPending;
constexpr uint32_t kStopped = platform::kServiceStopped;

const std::string kRunCommand =
    "OrxWindowsServiceController::MicroserviceStart - Launcher::CreateAndStartService::runCommand - ";

class ServiceControllerStopTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetEnv("ORX_PROGRAMDATA", data_.Path().string().c_str()); }
  void TearDown() override {
    OrxWindowsServiceController::SetFactory(nullptr);
    platform::SetEnv("ORX_PROGRAMDATA", nullptr);
  }

  // Runs the service main as the dispatcher would, with a stop once the bus
  // service's launch is under way; the time until it returned.
  std::chrono::milliseconds RunWithStopDuringLaunch(RecordingReporter& reporter) {
    const auto begin = std::chrono::steady_clock::now();
    std::thread scm([] {
      wchar_t name[] = L"Tarvix ORX";
      wchar_t* argv[] = {name, nullptr};
      OrxWindowsServiceController::StaticServiceMain(1, argv);
    });
    EXPECT_TRUE(reporter.WaitForState(kStartPending));
    {
      std::unique_lock<std::mutex> lock(launchMutex_);
      EXPECT_TRUE(launchChanged_.wait_for(lock, std::chrono::seconds(30), [this] { return launching_; }));
    }
    reporter.Control(platform::kServiceControlStop);
    scm.join();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
  }

  // Called by a scripted launch as it begins.
  void LaunchBegins() {
    std::lock_guard<std::mutex> lock(launchMutex_);
    launching_ = true;
    launchChanged_.notify_all();
  }

  TempFolder data_{"stop"};
  std::mutex launchMutex_;
  std::condition_variable launchChanged_;
  bool launching_ = false;
};

std::vector<uint32_t> CollapsedStates(const std::vector<StatusReport>& reports) {
  std::vector<uint32_t> states;
  for (const StatusReport& r : reports) {
    if (states.empty() || states.back() != r.state) states.push_back(r.state);
  }
  return states;
}

// The dispatcher lets a stop through at the first report, which comes before
// the events exist: the start's waits still end at it.
TEST_F(ServiceControllerStopTest, AStopBeforeTheEventsExistEndsTheStartsWaits) {
  LogCapture log;
  auto reporter = std::make_shared<RecordingReporter>();
  reporter->stopCanArriveWhileStarting = true;
  auto controller = std::make_shared<TestController>(ShortTimings(), data_.Path(), reporter, [](int) {});
  controller->UpdateServiceStatus(kStartPending, 0, 300);
  controller->ServiceControlHandler(platform::kServiceControlStop);
  ASSERT_TRUE(controller->CreateEvents());
  EXPECT_TRUE(controller->WaitEvent(E::ServiceStopping, 0));
  EXPECT_TRUE(controller->WaitEvent(E::WebServerRunning, 0));
  EXPECT_FALSE(controller->WaitEvent(E::ServiceStop, 0));
}

// The bus service's launch (its settings take long to read) ends after the
// ServiceThread's stop sequence: its run command stops it at once, the
// MicroserviceThread ends, and STOPPED follows without waiting out any bound.
TEST_F(ServiceControllerStopTest, ABusServiceLaunchedAfterTheStopIsStoppedByItsRunCommand) {
  LogCapture log;
  auto reporter = std::make_shared<RecordingReporter>();
  reporter->stopCanArriveWhileStarting = true;
  auto launched = std::make_shared<FakeLaunched>(std::make_shared<OrxWindowsMicroservice>());
  std::optional<int> exitCode;
  std::shared_ptr<TestController> controller;
  HostTimings timings = ShortTimings();
  timings.stopTimeoutMs = 20000;  // the launch is not cut short by the stop's hint
  timings.microserviceEndWaitMs = 20000;
  OrxWindowsServiceController::SetFactory([&]() -> std::shared_ptr<OrxWindowsServiceController> {
    controller = std::make_shared<TestController>(timings, data_.Path(), reporter,
                                                  [&exitCode](int code) { exitCode = code; });
    controller->realMicroservice = true;
    controller->launchBusService = [&launched, this](TestController& c, const TestController::RunCommand& run) {
      LaunchBegins();
      c.WaitEvent(E::ServiceStop, 20000);  // a closed event counts as signalled
      run(launched);
      return true;
    };
    return controller;
  });
  const std::chrono::milliseconds took = RunWithStopDuringLaunch(*reporter);
  const bool stoppedWithTheService = launched->Stopped();
  launched->Stop(true);  // lets a run command that waits for it go
  controller.reset();

  EXPECT_TRUE(stoppedWithTheService);
  EXPECT_LT(took.count(), 10000) << "the stop waited out a bound";
  EXPECT_EQ(CollapsedStates(reporter->Reports()), (std::vector<uint32_t>{kStartPending, kStopPending, kStopped}));
  EXPECT_EQ(exitCode, std::nullopt);
  EXPECT_EQ(log.Find(LogLevel_Notice, kRunCommand + "The stop came while the bus service was launched; it is stopped")
                .size(),
            1u);
  EXPECT_TRUE(log.Find(LogLevel_Notice, kRunCommand + "bridge_manager accepted").empty());
  EXPECT_TRUE(log.Find(LogLevel_Error, "").empty());
}

// A launch that outlasts the stop's wait hint does not hold the stop: STOPPED
// comes within the hint, with an Error, and the service launched afterwards
// is still stopped by its run command.
TEST_F(ServiceControllerStopTest, ALaunchThatOutlastsTheStopsHintDoesNotHoldIt) {
  LogCapture log;
  auto reporter = std::make_shared<RecordingReporter>();
  reporter->stopCanArriveWhileStarting = true;
  auto launched = std::make_shared<FakeLaunched>(std::make_shared<OrxWindowsMicroservice>());
  std::optional<int> exitCode;
  std::shared_ptr<TestController> controller;
  std::mutex mutex;
  std::condition_variable changed;
  bool release = false;
  bool ended = false;
  HostTimings timings = ShortTimings();
  timings.stopTimeoutMs = 500;
  timings.microserviceEndWaitMs = 20000;
  OrxWindowsServiceController::SetFactory([&]() -> std::shared_ptr<OrxWindowsServiceController> {
    controller = std::make_shared<TestController>(timings, data_.Path(), reporter,
                                                  [&exitCode](int code) { exitCode = code; });
    controller->realMicroservice = true;
    controller->launchBusService = [&](TestController&, const TestController::RunCommand& run) {
      LaunchBegins();
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(30), [&] { return release; });
      }
      run(launched);
      std::lock_guard<std::mutex> lock(mutex);
      ended = true;
      changed.notify_all();
      return true;
    };
    return controller;
  });
  const std::chrono::milliseconds took = RunWithStopDuringLaunch(*reporter);
  const std::vector<StatusReport> reports = reporter->Reports();
  {
    std::unique_lock<std::mutex> lock(mutex);
    release = true;
    changed.notify_all();
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return ended; }));
  }
  const bool stoppedByItsRunCommand = launched->Stopped();
  launched->Stop(true);
  for (int k = 0; k < 3000 && controller.use_count() > 1; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  controller.reset();

  EXPECT_LT(took.count(), 5000) << "the stop waited for the launch beyond its hint";
  EXPECT_EQ(CollapsedStates(reports), (std::vector<uint32_t>{kStartPending, kStopPending, kStopped}));
  EXPECT_EQ(exitCode, std::nullopt);
  const std::vector<std::string> errors = log.Find(LogLevel_Error, "");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("The MicroserviceThread has not ended"), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find("the bus service's launch is still under way"), std::string::npos) << errors[0];
  EXPECT_TRUE(stoppedByItsRunCommand);
}

}  // namespace
