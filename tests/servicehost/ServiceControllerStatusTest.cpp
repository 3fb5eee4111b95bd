// The service's status reports from its start to its end, as the service
// control manager sees them, for each way the web server answers and each
// control that arrives.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "ServiceHostTestSupport.h"
#include "platform/Platform.h"

using namespace servicehost_test;

namespace {

constexpr uint32_t kStartPending = platform::kServiceStartPending;
constexpr uint32_t kRunning = platform::kServiceRunning;
constexpr uint32_t kStopPending = platform::kServiceStopPending;
constexpr uint32_t kStopped = platform::kServiceStopped;

enum class Answer { AtOnce, OnThirdReport, Never, AfterStopDuringStart };

struct Row {
  const char* name;
  Answer answer;
  std::vector<uint32_t> controlsWhenRunning;
  bool childExitsWhenRunning = false;
  int failEvent = -1;
  // Exact reports; empty: the row checks the order of the states instead.
  std::vector<StatusReport> reports;
  std::vector<uint32_t> states;
  std::optional<int> exitCode;
  std::vector<std::string> notices;  // control handler lines, in order
  std::vector<std::string> errors;
};

std::vector<StatusReport> NeverAnswered() {
  std::vector<StatusReport> reports;
  for (uint32_t k = 0; k < 30; ++k) reports.push_back({kStartPending, 0, 300 - 10 * k, k + 1, 0});
  reports.push_back({kRunning, 0, 0, 0, 5});
  return reports;
}

const std::vector<StatusReport> kAnsweredThenStopped = {
    {kStartPending, 0, 300, 1, 0}, {kRunning, 0, 0, 0, 5}, {kStopPending, 0, 15, 2, 0}, {kStopped, 0, 0, 0, 0}};

std::string Handler(uint32_t code, uint32_t state) {
  return "OrxWindowsServiceController::ServiceControlHandler - eventCode: " + std::to_string(code) +
         "  currentState: " + std::to_string(state);
}

std::vector<uint32_t> CollapsedStates(const std::vector<StatusReport>& reports) {
  std::vector<uint32_t> states;
  for (const StatusReport& r : reports) {
    if (states.empty() || states.back() != r.state) states.push_back(r.state);
  }
  return states;
}

class ServiceControllerStatusTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetEnv("ORX_PROGRAMDATA", data_.Path().string().c_str()); }
  void TearDown() override {
    OrxWindowsServiceController::SetFactory(nullptr);
    platform::SetEnv("ORX_PROGRAMDATA", nullptr);
  }
  TempFolder data_{"status"};
};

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
      {"codes 4 and 0x80 change nothing", Answer::AtOnce, {4, 0x80, 1}, false, -1, kAnsweredThenStopped, {},
       std::nullopt, {Handler(4, kRunning), Handler(0x80, kRunning), Handler(1, kRunning)}, {}},
      {"a second stop is only logged", Answer::AtOnce, {1, 1}, false, -1, kAnsweredThenStopped, {}, std::nullopt,
       {Handler(1, kRunning), Handler(1, kStopPending)}, {}},
      {"shutdown stops as stop does", Answer::AtOnce, {5}, false, -1, kAnsweredThenStopped, {}, std::nullopt,
       {Handler(5, kRunning)}, {}},
      {"a child exits: no STOP_PENDING, no STOPPED, exit -1", Answer::AtOnce, {}, true, -1,
       {{kStartPending, 0, 300, 1, 0}, {kRunning, 0, 0, 0, 5}}, {}, -1, {}, {}},
  };
  const char* eventNames[] = {"microserviceStartEvent", "webServerRunningEvent", "serviceStoppingEvent",
                              "serviceStopEvent"};
  for (int k = 0; k < 4; ++k) {
    rows.push_back({eventNames[k], Answer::Never, {}, false, k, {{kStartPending, 0, 300, 1, 0}, {kStopped, 8, 0, 0, 0}},
                    {}, std::nullopt, {},
                    {"OrxWindowsServiceController::ValidateEventHandle - Error creating event for " +
                     std::string(eventNames[k]) + " - " + OrxWindowsServiceController::DescribeError(8)}});
  }

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LogCapture log;
    auto reporter = std::make_shared<RecordingReporter>();
    std::optional<int> exitCode;
    std::shared_ptr<TestController> controller;
    bool eventsReleased = true;
    OrxWindowsServiceController::SetFactory([&]() -> std::shared_ptr<OrxWindowsServiceController> {
      controller = std::make_shared<TestController>(ShortTimings(), data_.Path(), reporter,
                                                    [&exitCode](int code) { exitCode = code; });
      controller->answerAtOnce = row.answer == Answer::AtOnce;
      controller->failEvent = row.failEvent;
      controller->serviceThreadScript = [&row](TestController& c) {
        while (!c.WaitEvent(TestController::EventId::ServiceStopping, 5)) {
          if (row.childExitsWhenRunning && c.GetServiceStatus().currentState == kRunning) {
            c.SetServiceError();
            c.SignalEvent(TestController::EventId::ServiceStopping);
          }
        }
        c.RequestShutdown();
        c.SignalEvent(TestController::EventId::ServiceStop);
      };
      return controller;
    });
    std::thread answerer;
    reporter->onReport = [&](std::size_t number) {
      if (row.answer == Answer::OnThirdReport && number == 3) {
        controller->SignalEvent(TestController::EventId::WebServerRunning);
      }
      if (row.answer == Answer::AfterStopDuringStart && number == 2) {
        // The control waits for this report to end; the answer follows it.
        answerer = std::thread([&] {
          reporter->Control(platform::kServiceControlStop);
          controller->SignalEvent(TestController::EventId::WebServerRunning);
        });
      }
    };

    std::thread scm([] {
      wchar_t name[] = L"Tarvix ORX";
      wchar_t* argv[] = {name, nullptr};
      OrxWindowsServiceController::StaticServiceMain(1, argv);
    });
    if (!row.controlsWhenRunning.empty()) {
      ASSERT_TRUE(reporter->WaitForState(kRunning));
      for (uint32_t code : row.controlsWhenRunning) reporter->Control(code);
    }
    scm.join();
    if (answerer.joinable()) answerer.join();
    for (const auto& event : controller->madeEvents) eventsReleased = eventsReleased && event.expired();
    controller.reset();

    if (!row.reports.empty()) {
      EXPECT_EQ(reporter->Reports(), row.reports);
    } else {
      EXPECT_EQ(CollapsedStates(reporter->Reports()), row.states);
    }
    EXPECT_EQ(exitCode, row.exitCode);
    EXPECT_EQ(log.Find(LogLevel_Notice, "OrxWindowsServiceController::ServiceControlHandler"), row.notices);
    std::vector<std::string> errors = log.Find(LogLevel_Error, "");
    EXPECT_EQ(errors, row.errors);
    EXPECT_TRUE(eventsReleased);
    const bool stopped = !reporter->Reports().empty() && reporter->Reports().back().state == kStopped;
    if (stopped && row.failEvent < 0) {
      EXPECT_EQ(log.Find(LogLevel_Info, "Waiting on service to stop... Periodic checkpoints every 10 milliseconds").size(),
                1u);
    }
  }
}

void RunServiceMain() {
  std::thread scm([] {
    wchar_t name[] = L"Tarvix ORX";
    wchar_t* argv[] = {name, nullptr};
    OrxWindowsServiceController::StaticServiceMain(1, argv);
  });
  scm.join();
}

// The host's own bus service cannot be launched (its settings file is not
// well-formed XML): no child starts, RUNNING is never reported, the process
// ends with -1, and one Error names the file and the parser's complaint.
TEST_F(ServiceControllerStatusTest, ABusServiceThatCannotBeLaunchedStartsNothing) {
  const std::filesystem::path settings = data_.Path() / "ORX" / "Config" / "orxconfig.xml";
  std::filesystem::create_directories(settings.parent_path());
  std::ofstream(settings) << "<Orx>\n  <Systems>\n</Orx>\n";
  LogCapture log;
  FakeInstall install;
  auto reporter = std::make_shared<RecordingReporter>();
  std::optional<int> exitCode;
  std::shared_ptr<TestController> controller;
  OrxWindowsServiceController::SetFactory([&]() -> std::shared_ptr<OrxWindowsServiceController> {
    controller = std::make_shared<TestController>(ShortTimings(), install.Install(), reporter,
                                                  [&exitCode](int code) { exitCode = code; });
    controller->realMicroservice = true;
    return controller;
  });
  RunServiceMain();
  const std::vector<StatusReport> reports = reporter->Reports();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front(), (StatusReport{kStartPending, 0, 300, 1, 0}));
  EXPECT_EQ(CollapsedStates(reports), std::vector<uint32_t>{kStartPending}) << "no RUNNING, no STOPPED";
  EXPECT_EQ(exitCode, -1);
  const std::vector<std::string> errors = log.Find(LogLevel_Error, "");
  ASSERT_EQ(errors.size(), 1u) << errors.back();
  // "<file>(<line>): <the parser's message>"
  const std::string named = "Failed to start the service:  " + settings.string() + "(";
  EXPECT_EQ(errors[0].rfind(named, 0), 0u) << errors[0];
  const std::size_t message = errors[0].find("): ", named.size());
  ASSERT_NE(message, std::string::npos) << errors[0];
  EXPECT_GT(errors[0].size(), message + 3) << "the parser's message";
  EXPECT_TRUE(controller->Processes().empty());
  EXPECT_TRUE(install.Records().empty());
  EXPECT_TRUE(log.Find(LogLevel_Notice, "Process Created.").empty());
}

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
