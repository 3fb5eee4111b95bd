// The service's status reports from its start to its end, as the service
// control manager sees them, for each way the web server answers and each
// control that arrives.

#include <gtest/gtest.h>

#include <chrono>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "ServiceHostTestSupport.h"
#include "platform/Platform.h"

using namespace servicehost_test;

namespace {

// Short local names for the platform's state values, so the expected report tables below stay
// readable.
constexpr uint32_t kStartPending = platform::kServiceStartPending;
constexpr uint32_t kRunning = platform::kServiceRunning;
constexpr uint32_t kStopPending = platform::kServiceStopPending;
constexpr uint32_t kStopped = platform::kServiceStopped;

// NeverStopDuringStart: no answer, a stop after the second report; the
// failure before it sets the error state first.
enum class Answer { AtOnce, OnThirdReport, Never, AfterStopDuringStart, NeverStopDuringStart, FailureThenStopDuringStart };

// One table case: how and when the web server's running event is signalled, which controls are
// sent once RUNNING is seen, and the expected reports, exit code and log lines. The fields after
// answer take defaults, so short rows can stop early; aggregate initialization fills fields in
// declaration order, so the row literals must keep this order.
struct Row {
  const char* name;
  Answer answer;
  std::vector<uint32_t> controlsWhenRunning;
  bool childExitsWhenRunning = false;
  // Index of the event whose creation the controller fails; -1 fails none, and the loop after the
  // table uses 0 to 3.
  int failEvent = -1;
  // Exact reports; empty: the row checks the order of the states instead.
  std::vector<StatusReport> reports;
  // Read only when reports is empty, and compared with CollapsedStates of what was recorded.
  std::vector<uint32_t> states;
  // std::nullopt means the exit callback must never be called.
  std::optional<int> exitCode;
  std::vector<std::string> notices;  // control handler lines, in order
  std::vector<std::string> errors;
  // When false, the service thread script never signals ServiceStop, so the service main's wait
  // for it runs into its timeout.
  bool serviceThreadSignalsItsEnd = true;
  // Makes the recording reporter fail every report; the error text then comes from the reporter's
  // lastError.
  bool reportsFail = false;
  bool stopCanArriveWhileStarting = false;  // as on Linux, where a stop cannot be refused
};

// Expected reports when the running event never comes: 30 START_PENDING reports with check points
// 1 to 30 and a third field falling by 10 from 300 (k = 29 gives {START_PENDING, 0, 10, 30, 0}),
// then one RUNNING.
std::vector<StatusReport> NeverAnswered() {
  std::vector<StatusReport> reports;
  for (uint32_t k = 0; k < 30; ++k) reports.push_back({kStartPending, 0, 300 - 10 * k, k + 1, 0});
  reports.push_back({kRunning, 0, 0, 0, 5});
  return reports;
}

// One START_PENDING, RUNNING, then STOP_PENDING whose check point 2 continues the count that the
// start began, then STOPPED.
const std::vector<StatusReport> kAnsweredThenStopped = {
    {kStartPending, 0, 300, 1, 0}, {kRunning, 0, 0, 0, 5}, {kStopPending, 0, 15, 2, 0}, {kStopped, 0, 0, 0, 0}};

// Builds the exact Error line expected for a failed report; DescribeError(6) matches the lastError
// of 6 that the loop gives the reporter, and the doubled spaces must match character for
// character.
std::string ReportFailed(const StatusReport& r) {
  return "OrxWindowsServiceController::UpdateServiceStatus - SetServiceStatus returned an error while attempting to set "
         "currentValue: " + std::to_string(r.state) + "  exitCode: " + std::to_string(r.exitCode) +
         "  waitHint: " + std::to_string(r.waitHint) + "  checkPoint: " + std::to_string(r.checkPoint) + "  " +
         OrxWindowsServiceController::DescribeError(6);
}

// Notice written for each control; state is the state reported when the control arrives, not the
// one it leads to.
std::string Handler(uint32_t code, uint32_t state) {
  return "OrxWindowsServiceController::ServiceControlHandler - eventCode: " + std::to_string(code) +
         "  currentState: " + std::to_string(state);
}

// Notice expected once a stop arrives during START_PENDING in the rows where the stop cannot be
// refused.
const std::string kStartAbandoned =
    "OrxWindowsServiceController::ServiceControlHandler - The stop came while the service starts; no further process "
    "is started and those started are stopped";

// Drops consecutive repeats, so rows whose number of pending reports depends on timing can compare
// just the order of states: {SP, SP, RUNNING, RUNNING, STOPPED} becomes {SP, RUNNING, STOPPED}.
std::vector<uint32_t> CollapsedStates(const std::vector<StatusReport>& reports) {
  std::vector<uint32_t> states;
  for (const StatusReport& r : reports) {
    if (states.empty() || states.back() != r.state) states.push_back(r.state);
  }
  return states;
}

class ServiceControllerStatusTest : public ::testing::Test {
 protected:
  // Points the service's data folder at a fresh temporary folder for each test, so tests do not
  // share files.
  void SetUp() override { platform::SetEnv("ORX_PROGRAMDATA", data_.Path().string().c_str()); }
  // Clears the factory so no later test can reach a lambda that captured this test's locals by
  // reference.
  void TearDown() override {
    OrxWindowsServiceController::SetFactory(nullptr);
    platform::SetEnv("ORX_PROGRAMDATA", nullptr);
  }
  TempFolder data_{"status"};
};

// Each row runs the service main once on its own thread, then checks every status report, the exit
// code, the handler notices and every Error line.
TEST_F(ServiceControllerStatusTest, ReportsFollowTheAnswerAndTheControls) {
  std::vector<Row> rows = {
      {"answer in the first step, then stop", Answer::AtOnce, {1}, false, -1, kAnsweredThenStopped, {}, std::nullopt,
       {Handler(1, kRunning)}, {}},
      {"answer after 2.5 steps, stop after three reports: check point 4", Answer::OnThirdReport, {1}, false, -1,
       {{kStartPending, 0, 300, 1, 0},
        {kStartPending, 0, 290, 2, 0},
        {kStartPending, 0, 280, 3, 0},
        {kRunning, 0, 0, 0, 5},
        {kStopPending, 0, 15, 4, 0},
        {kStopped, 0, 0, 0, 0}},
       {}, std::nullopt, {Handler(1, kRunning)}, {}},
      {"never answered: 30 START_PENDING, RUNNING, no STOPPED", Answer::Never, {}, false, -1, NeverAnswered(), {}, -1,
       {}, {"START_PENDING Timeout!"}},
      {"stop during START_PENDING is only logged", Answer::AfterStopDuringStart, {1}, false, -1, {},
       {kStartPending, kRunning, kStopPending, kStopped}, std::nullopt, {Handler(1, kStartPending), Handler(1, kRunning)},
       {}},
      {"where it cannot be refused, a stop during START_PENDING ends the start: no RUNNING, STOPPED",
       Answer::NeverStopDuringStart, {}, false, -1, {}, {kStartPending, kStopPending, kStopped}, std::nullopt,
       {Handler(1, kStartPending), kStartAbandoned}, {}, true, false, true},
      {"the same after a failure: no STOP_PENDING, the start's failure as STOPPED, exit -1",
       Answer::FailureThenStopDuringStart, {}, false, -1, {}, {kStartPending, kStopped}, -1,
       {Handler(1, kStartPending), kStartAbandoned}, {}, true, false, true},
      {"codes 4 and 0x80 change nothing", Answer::AtOnce, {4, 0x80, 1}, false, -1, kAnsweredThenStopped, {},
       std::nullopt, {Handler(4, kRunning), Handler(0x80, kRunning), Handler(1, kRunning)}, {}},
      {"a second stop is only logged", Answer::AtOnce, {1, 1}, false, -1, kAnsweredThenStopped, {}, std::nullopt,
       {Handler(1, kRunning), Handler(1, kStopPending)}, {}},
      {"shutdown stops as stop does", Answer::AtOnce, {5}, false, -1, kAnsweredThenStopped, {}, std::nullopt,
       {Handler(5, kRunning)}, {}},
      {"a child exits: no STOP_PENDING, no STOPPED, exit -1", Answer::AtOnce, {}, true, -1,
       {{kStartPending, 0, 300, 1, 0}, {kRunning, 0, 0, 0, 5}}, {}, -1, {}, {}},
      {"the stop event never comes: STOP_PENDING Timeout!, events closed, STOPPED", Answer::AtOnce, {1}, false, -1,
       kAnsweredThenStopped, {}, std::nullopt, {Handler(1, kRunning)}, {"STOP_PENDING Timeout!"}, false},
      {"SetServiceStatus fails: each report's Error, and the service goes on", Answer::AtOnce, {1}, false, -1,
       kAnsweredThenStopped, {}, std::nullopt, {Handler(1, kRunning)},
       {ReportFailed(kAnsweredThenStopped[0]), ReportFailed(kAnsweredThenStopped[1]),
        ReportFailed(kAnsweredThenStopped[2]), ReportFailed(kAnsweredThenStopped[3])},
       true, true},
  };
  // Names that appear in the Error for each event that cannot be made; index k is passed as
  // failEvent.
  const char* eventNames[] = {"microserviceStartEvent", "webServerRunningEvent", "serviceStoppingEvent",
                              "serviceStopEvent"};
  for (int k = 0; k < 4; ++k) {
    // A failed event gives one START_PENDING, then STOPPED with exit code 8, which matches
    // DescribeError(8) in the expected Error.
    rows.push_back({eventNames[k], Answer::Never, {}, false, k, {{kStartPending, 0, 300, 1, 0}, {kStopped, 8, 0, 0, 0}},
                    {}, std::nullopt, {},
                    {"OrxWindowsServiceController::ValidateEventHandle - Error creating event for " +
                     std::string(eventNames[k]) + " - " + OrxWindowsServiceController::DescribeError(8)}});
  }

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LogCapture log;
    auto reporter = std::make_shared<RecordingReporter>();
    reporter->failReports = row.reportsFail;
    reporter->stopCanArriveWhileStarting = row.stopCanArriveWhileStarting;
    reporter->lastError = 6;
    std::optional<int> exitCode;
    std::shared_ptr<TestController> controller;
    bool eventsReleased = true;
    // StaticServiceMain calls the factory; storing the controller in the loop's local lets the
    // callbacks below and the checks after the join reach it.
    OrxWindowsServiceController::SetFactory([&]() -> std::shared_ptr<OrxWindowsServiceController> {
      controller = std::make_shared<TestController>(ShortTimings(), data_.Path(), reporter,
                                                    [&exitCode](int code) { exitCode = code; });
      // Only AtOnce rows let the controller answer on its own; the other rows signal
      // WebServerRunning from onReport, or never do.
      controller->answerAtOnce = row.answer == Answer::AtOnce;
      controller->failEvent = row.failEvent;
      // Polls ServiceStopping every 5 ms. In the child-exit row, once RUNNING is seen it sets the
      // service error and signals ServiceStopping itself, which ends the loop without any control.
      controller->serviceThreadScript = [&row](TestController& c) {
        while (!c.WaitEvent(TestController::EventId::ServiceStopping, 5)) {
          if (row.childExitsWhenRunning && c.GetServiceStatus().currentState == kRunning) {
            c.SetServiceError();
            c.SignalEvent(TestController::EventId::ServiceStopping);
          }
        }
        // Signalling ServiceStop is what lets the service main finish its stop wait; rows with
        // serviceThreadSignalsItsEnd false skip it to test the timeout.
        c.RequestShutdown();
        if (row.serviceThreadSignalsItsEnd) c.SignalEvent(TestController::EventId::ServiceStop);
      };
      return controller;
    });
    // Sends the stop from its own thread, so the report that triggered it can end while the
    // control waits for it; it is joined after scm.
    std::thread answerer;
    // number counts reports from 1, so OnThirdReport yields three START_PENDING reports before
    // RUNNING.
    reporter->onReport = [&](std::size_t number) {
      if (row.answer == Answer::OnThirdReport && number == 3) {
        controller->SignalEvent(TestController::EventId::WebServerRunning);
      }
      // In both stop-during-start rows the second report triggers the stop; the failure row sets
      // the service error first, so STOPPED carries the start's failure.
      const bool stopOnly = row.answer == Answer::NeverStopDuringStart || row.answer == Answer::FailureThenStopDuringStart;
      if (stopOnly && number == 2) {
        if (row.answer == Answer::FailureThenStopDuringStart) controller->SetServiceError();
        answerer = std::thread([&] { reporter->Control(platform::kServiceControlStop); });
      }
      if (row.answer == Answer::AfterStopDuringStart && number == 2) {
        // The control waits for this report to end; the answer follows it.
        answerer = std::thread([&] {
          reporter->Control(platform::kServiceControlStop);
          controller->SignalEvent(TestController::EventId::WebServerRunning);
        });
      }
    };

    // Calls the service main as the service control manager would, with one argument.
    std::thread scm([] {
      wchar_t name[] = L"Tarvix ORX";
      wchar_t* argv[] = {name, nullptr};
      OrxWindowsServiceController::StaticServiceMain(1, argv);
    });
    // Controls are sent only after RUNNING has been reported; the ASSERT leaves the test if that
    // never happens.
    if (!row.controlsWhenRunning.empty()) {
      ASSERT_TRUE(reporter->WaitForState(kRunning));
      for (uint32_t code : row.controlsWhenRunning) reporter->Control(code);
    }
    // scm is joined first because answerer is only started from a report made on the service
    // main's side.
    scm.join();
    if (answerer.joinable()) answerer.join();
    // Every event the controller made must be gone once the service main returns; the weak
    // pointers show this without keeping them alive.
    for (const auto& event : controller->madeEvents) eventsReleased = eventsReleased && event.expired();
    controller.reset();

    if (!row.reports.empty()) {
      EXPECT_EQ(reporter->Reports(), row.reports);
    } else {
      EXPECT_EQ(CollapsedStates(reporter->Reports()), row.states);
    }
    EXPECT_EQ(exitCode, row.exitCode);
    EXPECT_EQ(log.Find(LogLevel_Notice, "OrxWindowsServiceController::ServiceControlHandler"), row.notices);
    // An empty filter collects every Error line, so any unexpected Error fails the row.
    std::vector<std::string> errors = log.Find(LogLevel_Error, "");
    EXPECT_EQ(errors, row.errors);
    EXPECT_TRUE(eventsReleased);
    // The wait message must appear exactly once whenever STOPPED was reached, except in the
    // event-failure rows, which end before that wait begins.
    const bool stopped = !reporter->Reports().empty() && reporter->Reports().back().state == kStopped;
    if (stopped && row.failEvent < 0) {
      EXPECT_EQ(log.Find(LogLevel_Info, "Waiting on service to stop... Periodic checkpoints every 10 milliseconds").size(),
                1u);
    }
  }
}

// Runs the service main on a separate thread, as the service control manager would, and waits for
// it to return.
void RunServiceMain() {
  std::thread scm([] {
    wchar_t name[] = L"Tarvix ORX";
    wchar_t* argv[] = {name, nullptr};
    OrxWindowsServiceController::StaticServiceMain(1, argv);
  });
  scm.join();
}

// A worker thread that the system cannot make: the start ends with STOPPED
// and the error, not with the end of the process; a bus service already on
// its way is stopped first.
TEST_F(ServiceControllerStatusTest, AWorkerThreadThatCannotBeMadeIsReported) {
  // failThread picks which worker the controller fails to make: 0 for MicroserviceThread, 1 for
  // ServiceThread.
  struct Row {
    const char* thread;
    int failThread;
  };
  // The Error line must end with the what() text of a system_error built from
  // resource_unavailable_try_again.
  const std::string why = std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)).what();
  for (const Row& row : {Row{"MicroserviceThread", 0}, Row{"ServiceThread", 1}}) {
    SCOPED_TRACE(row.thread);
    LogCapture log;
    auto reporter = std::make_shared<RecordingReporter>();
    std::optional<int> exitCode;
    std::shared_ptr<TestController> controller;
    // Atomic because onMicroserviceStart runs on a thread other than the test's.
    std::atomic<bool> busServiceRan{false};
    OrxWindowsServiceController::SetFactory([&]() -> std::shared_ptr<OrxWindowsServiceController> {
      controller = std::make_shared<TestController>(ShortTimings(), data_.Path(), reporter,
                                                    [&exitCode](int code) { exitCode = code; });
      controller->failThread = row.failThread;
      // As the run command: its waits end at a stop.
      controller->onMicroserviceStart = [&busServiceRan](TestController& c) {
        busServiceRan = true;
        while (!c.WaitEvent(TestController::EventId::ServiceStopping, 5)) {
        }
        // After the stop, signalling WebServerRunning ends any wait on it.
        c.SignalEvent(TestController::EventId::WebServerRunning);
      };
      // In neither row may the script run: row 1 fails ServiceThread itself, and row 0 fails
      // before ServiceThread is made.
      controller->serviceThreadScript = [](TestController&) { ADD_FAILURE() << "no ServiceThread was made"; };
      return controller;
    });
    RunServiceMain();
    // Copies the weak event handles before dropping the controller, so their expiry can be checked
    // afterwards.
    std::vector<std::weak_ptr<platform::ManualResetEvent>> events = controller->madeEvents;
    controller.reset();
    EXPECT_EQ(reporter->Reports(), (std::vector<StatusReport>{{kStartPending, 0, 300, 1, 0},
                                                              {kStopped, platform::NoThreadErrorCode(), 0, 0, 0}}));
    // The failure ends with STOPPED, so the exit callback must not fire.
    EXPECT_EQ(exitCode, std::nullopt);
    EXPECT_EQ(log.Find(LogLevel_Error, ""),
              std::vector<std::string>{"OrxWindowsServiceController::ServiceMain - Error creating " +
                                       std::string(row.thread) + " - " + why});
    // The bus service runs only when ServiceThread is the one that fails, because
    // MicroserviceThread has already been started by then.
    EXPECT_EQ(busServiceRan, row.failThread == 1);
    for (const auto& event : events) EXPECT_TRUE(event.expired());
  }
}

// A ServiceThread that does not end after the stop (a child that cannot be
// ended, a bus service that does not stop) does not keep the host: after its
// bound the service main goes on, with an Error.
TEST_F(ServiceControllerStatusTest, AServiceThreadThatDoesNotEndDoesNotHoldTheStop) {
  LogCapture log;
  auto reporter = std::make_shared<RecordingReporter>();
  std::optional<int> exitCode;
  std::shared_ptr<TestController> controller;
  std::mutex mutex;
  std::condition_variable changed;
  bool release = false;
  bool ended = false;
  HostTimings timings = ShortTimings();
  // Bound on the wait for the service thread after the stop; it matches the "200 ms" in the
  // expected Error.
  timings.serviceThreadEndWaitMs = 200;
  OrxWindowsServiceController::SetFactory([&]() -> std::shared_ptr<OrxWindowsServiceController> {
    controller = std::make_shared<TestController>(timings, data_.Path(), reporter,
                                                  [&exitCode](int code) { exitCode = code; });
    controller->answerAtOnce = true;
    // After the stop, the script blocks until the test sets release (at most 30 s), so it outlives
    // the service main.
    controller->serviceThreadScript = [&](TestController& c) {
      while (!c.WaitEvent(TestController::EventId::ServiceStopping, 5)) {
      }
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait_for(lock, std::chrono::seconds(30), [&] { return release; });
      ended = true;
      changed.notify_all();
    };
    return controller;
  });
  std::thread scm([] {
    wchar_t name[] = L"Tarvix ORX";
    wchar_t* argv[] = {name, nullptr};
    OrxWindowsServiceController::StaticServiceMain(1, argv);
  });
  ASSERT_TRUE(reporter->WaitForState(kRunning));
  reporter->Control(platform::kServiceControlStop);
  scm.join();
  // Read under the lock before release is set; true would mean the service main had waited for the
  // thread.
  bool endedBeforeTheServiceMain = false;
  {
    std::unique_lock<std::mutex> lock(mutex);
    endedBeforeTheServiceMain = ended;
    release = true;
    changed.notify_all();
    // Releases the thread and waits for it to end, because it still uses locals it captured by
    // reference.
    changed.wait_for(lock, std::chrono::seconds(30), [&] { return ended; });
  }
  // The thread lets go of the controller as it ends.
  for (int k = 0; k < 3000 && controller.use_count() > 1; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(controller.use_count(), 1);
  controller.reset();

  EXPECT_FALSE(endedBeforeTheServiceMain);
  // Apart from the two Errors, the stop reports exactly as a normal one does.
  EXPECT_EQ(reporter->Reports(), kAnsweredThenStopped);
  EXPECT_EQ(exitCode, std::nullopt);
  EXPECT_EQ(log.Find(LogLevel_Error, ""),
            (std::vector<std::string>{"OrxWindowsServiceController::ServiceMain - The ServiceThread has not ended 200 ms "
                                      "after the stop began; the service stops without it",
                                      "STOP_PENDING Timeout!"}));
}

// The host's own bus service cannot be launched (its settings file is not
// well-formed XML): no child starts, RUNNING is never reported, STOPPED is,
// with the start's failure as its exit code, before the process ends with
// -1 (with nobody to give the shutdown's grace to, within a second or two),
// and one Error names the file and the parser's complaint.
TEST_F(ServiceControllerStatusTest, ABusServiceThatCannotBeLaunchedStartsNothing) {
  // Windows reads the settings from the machine's ProgramData folder, which
  // the test cannot point elsewhere without spoiling it for every other test.
  if (std::string(platform::OsName()) == "windows") GTEST_SKIP() << "the settings folder cannot be redirected";
  // Lies under the ORX_PROGRAMDATA folder that SetUp points at the temporary folder.
  const std::filesystem::path settings = data_.Path() / "ORX" / "Config" / "orxconfig.xml";
  std::filesystem::create_directories(settings.parent_path());
  // The <Systems> element is never closed, so the file is not well-formed.
  std::ofstream(settings) << "<Orx>\n  <Systems>\n</Orx>\n";
  LogCapture log;
  FakeInstall install;
  auto reporter = std::make_shared<RecordingReporter>();
  std::optional<int> exitCode;
  std::shared_ptr<TestController> controller;
  // The service's own grace and delay: the refusal must not wait for them.
  HostTimings timings = ShortTimings();
  // Restores the default shutdown grace and stopped-report delay; the 5000 ms bound below shows
  // the refusal waits for neither.
  timings.shutdownGraceMs = HostTimings{}.shutdownGraceMs;
  timings.stoppedReportDelayMs = HostTimings{}.stoppedReportDelayMs;
  OrxWindowsServiceController::SetFactory([&]() -> std::shared_ptr<OrxWindowsServiceController> {
    controller = std::make_shared<TestController>(timings, install.Install(), reporter,
                                                  [&exitCode](int code) { exitCode = code; });
    // Takes the real microservice path, so the settings file is actually parsed.
    controller->realMicroservice = true;
    return controller;
  });
  const auto began = std::chrono::steady_clock::now();
  RunServiceMain();
  const auto took = std::chrono::steady_clock::now() - began;
  const std::vector<StatusReport> reports = reporter->Reports();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front(), (StatusReport{kStartPending, 0, 300, 1, 0}));
  EXPECT_EQ(CollapsedStates(reports), (std::vector<uint32_t>{kStartPending, kStopped})) << "no RUNNING";
  EXPECT_EQ(reports.back(), (StatusReport{kStopped, 1066, 0, 0, 0, 1})) << "ERROR_SERVICE_SPECIFIC_ERROR, 1";
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 5000)
      << "the grace is for children; none started";
  EXPECT_EQ(exitCode, -1);
  const std::vector<std::string> errors = log.Find(LogLevel_Error, "");
  ASSERT_EQ(errors.size(), 1u) << errors.back();
  // "<file>(<line>): <the parser's message>"
  const std::string named = "Failed to start the service:  " + settings.string() + "(";
  // rfind with position 0 tests only for a prefix; a result of 0 means the line starts with named.
  EXPECT_EQ(errors[0].rfind(named, 0), 0u) << errors[0];
  // The search starts after the prefix, so the line number between "(" and "): " is skipped; a
  // non-empty parser message must follow it.
  const std::size_t message = errors[0].find("): ", named.size());
  ASSERT_NE(message, std::string::npos) << errors[0];
  EXPECT_GT(errors[0].size(), message + 3) << "the parser's message";
  // Nothing was launched: no process, no install record and no "Process Created." notice.
  EXPECT_TRUE(controller->Processes().empty());
  EXPECT_TRUE(install.Records().empty());
  EXPECT_TRUE(log.Find(LogLevel_Notice, "Process Created.").empty());
}

// DescribeError must give "ErrorCode: <n>  ErrorDescription: <text>" on a single line; the exact
// text is checked only on Windows, and elsewhere it only has to be non-empty.
TEST(DescribeErrorTest, CarriesTheSystemTextWithoutLineBreaks) {
  struct Case {
    uint32_t code;
    const char* windowsText;
  };
  for (const Case& c : {Case{2, "File not found."}, Case{5, "Access denied."}}) {
    const std::string text = OrxWindowsServiceController::DescribeError(c.code);
    SCOPED_TRACE(text);
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    const std::string prefix = "ErrorCode: " + std::to_string(c.code) + "  ErrorDescription: ";
    ASSERT_EQ(text.rfind(prefix, 0), 0u);
    if (std::string(platform::OsName()) == "windows") {
      EXPECT_EQ(text.substr(prefix.size()), c.windowsText);
    } else {
      EXPECT_FALSE(text.substr(prefix.size()).empty());
    }
  }
}

}  // namespace
