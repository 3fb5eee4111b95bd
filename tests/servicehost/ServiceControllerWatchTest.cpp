// Watching the children, the stop sequence, and the lookup of the web
// server's Java child.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <optional>
#include <thread>

#include "ServiceHostTestSupport.h"
#include "platform/Platform.h"
#include "platform/Process.h"

using namespace servicehost_test;

namespace {

const bool kWindows = std::string(platform::OsName()) == "windows";
const char* const kSettings = "<Orx><Systems><System><Key>11</Key></System></Systems></Orx>";
const std::string kNotActive = "OrxWindowsServiceController::KillAllRunningProccesses - Process not active - Process id: ";
const std::string kTerminated = "OrxWindowsServiceController::KillAllRunningProccesses - Process terminated! Process id: ";

std::vector<std::string> Ids(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> ids;
  for (const std::string& line : lines) ids.push_back(line.substr(prefix.size()));
  std::sort(ids.begin(), ids.end());
  return ids;
}

// A killed process that is not the host's own child ends a moment later.
bool Ends(platform::ProcessHandle& process) {
  for (int k = 0; k < 500; ++k) {
    const platform::ProcessState state = platform::QueryProcessState(process);
    if (state.ok && !state.running) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

struct Started {
  std::shared_ptr<TestController> controller;
  std::thread thread;
};

Started StartServiceThread(FakeInstall& install, HostTimings timings) {
  Started s;
  s.controller = std::make_shared<TestController>(timings, install.Install(), std::make_shared<RecordingReporter>(),
                                                  [](int) {});
  EXPECT_TRUE(s.controller->CreateEvents());
  s.controller->SetSettings(kSettings);
  s.controller->SignalEvent(TestController::EventId::MicroserviceStart);
  const std::filesystem::path marker = install.Marker();
  s.controller->onRequestShutdown = [marker](TestController&) { std::ofstream(marker).close(); };
  s.thread = std::thread([c = s.controller] { c->ServiceThread(); });
  return s;
}

// The ids of the started processes, in start order, once all six run.
std::vector<std::string> WaitForAll(LogCapture& log) {
  for (int k = 0; k < 2000; ++k) {
    if (!log.Find(LogLevel_Notice, "Website Process Found.").empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return Ids(log.Find(LogLevel_Notice, "Process Created. Process ID: "), "Process Created. Process ID: ");
}

TEST(ServiceControllerWatchTest, AnExitedChildStopsEverything) {
  struct Row {
    const char* name;
    int code;
    uint32_t seen;
  };
  std::vector<Row> rows = {{"exit 0", 0, 0}, {"exit 3", 3, 3}};
  // 259 is STILL_ACTIVE's value; the state, not the code, tells that it ended.
  if (kWindows) rows.push_back({"exit 259", 259, 259});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Under a loaded machine wine now and then fails a process's creation
    // with an internal error (1359), which stops the host before its six
    // children run: the case is then run again, at most twice.
    for (int attempt = 0;; ++attempt) {
      LogCapture log;
      FakeInstall install;
      install.SetPlan("start spawn 0\nOrxStreamingServer exit 300 " + std::to_string(row.code) + "\n");
      Started s = StartServiceThread(install, ShortTimings());
      s.thread.join();
      if (attempt < 2 && !log.Find(LogLevel_Error, "Failed to create process. ErrorCode: 1359 ").empty()) continue;
      EXPECT_TRUE(s.controller->IsServiceError());
      EXPECT_TRUE(s.controller->WaitEvent(TestController::EventId::ServiceStopping, 0));
      EXPECT_TRUE(s.controller->WaitEvent(TestController::EventId::ServiceStop, 0));
      ASSERT_EQ(s.controller->Processes().size(), 6u);
      const std::string exited = std::to_string(s.controller->Processes()[2]->Id());
      const auto errors = log.Find(LogLevel_Error, "OrxWindowsServiceController::CheckProcesses - Process has exited!");
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0], "OrxWindowsServiceController::CheckProcesses - Process has exited! Process id: " + exited +
                               "  ExitCode: " + std::to_string(row.seen));
      EXPECT_EQ(Ids(log.Find(LogLevel_Debug, kNotActive), kNotActive), std::vector<std::string>{exited});
      EXPECT_EQ(log.Find(LogLevel_Notice, kTerminated).size(), 5u);
      for (const auto& process : s.controller->Processes()) EXPECT_TRUE(Ends(*process)) << process->Id();
      break;
    }
  }
}

TEST(ServiceControllerWatchTest, StopEndsTheRestAfterTheGrace) {
  struct Row {
    const char* name;
    bool failQuery;
  };
  for (const Row& row : {Row{"children on the marker end by themselves", false},
                         Row{"a child whose state cannot be read counts as running", true}}) {
    SCOPED_TRACE(row.name);
    LogCapture log;
    FakeInstall install;
    // The web server ignores the shutdown request; the others end on it.
    install.SetPlan(
        "start spawn 0\nbroker marker\n11 marker\nOrxStreamingServer marker\nOrxSystemAdvisor marker\n"
        "webchild marker\n");
    HostTimings timings = ShortTimings();
    timings.shutdownGraceMs = 3000;  // room for a loaded machine
    Started s = StartServiceThread(install, timings);
    const std::vector<std::string> created = WaitForAll(log);
    ASSERT_EQ(created.size(), 5u);
    std::string unreadable;
    if (row.failQuery) {
      unreadable = std::to_string(s.controller->Processes()[3]->Id());  // the system advisor
      s.controller->failQuery = [unreadable](uint32_t id) { return std::to_string(id) == unreadable; };
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    s.controller->SignalEvent(TestController::EventId::ServiceStopping);
    s.thread.join();
    EXPECT_FALSE(s.controller->IsServiceError());
    ASSERT_EQ(s.controller->Processes().size(), 6u);
    const std::string web = std::to_string(s.controller->Processes()[4]->Id());
    std::vector<std::string> ended;
    for (const auto& process : s.controller->Processes()) {
      const std::string id = std::to_string(process->Id());
      if (id != web && id != unreadable) ended.push_back(id);
    }
    std::sort(ended.begin(), ended.end());
    EXPECT_EQ(Ids(log.Find(LogLevel_Debug, kNotActive), kNotActive), ended);
    EXPECT_EQ(Ids(log.Find(LogLevel_Notice, kTerminated), kTerminated), std::vector<std::string>{web});
    const auto failures = WithoutQueryFallback(log.Find(LogLevel_Error, "OrxWindowsServiceController::"));
    if (row.failQuery) {
      // Seen while watching (at least once) and at the stop, and never terminated.
      ASSERT_GE(failures.size(), 2u);
      EXPECT_EQ(failures.back(), "OrxWindowsServiceController::KillAllRunningProccesses - Failed to get the exit code "
                                 "for process id: " + unreadable + "  " +
                                     OrxWindowsServiceController::DescribeError(5));
      EXPECT_EQ(failures.front().rfind("OrxWindowsServiceController::CheckProcesses - Failed to get the exit code for "
                                       "process id: " + unreadable,
                                       0),
                0u);
    } else {
      EXPECT_TRUE(failures.empty());
    }
  }
}

TEST(ServiceControllerWatchTest, FindsTheWebServersJavaChild) {
  struct Row {
    const char* name;
    const char* plan;
    uint32_t intervalMs;
    bool found;
    std::size_t programs;  // the web server and whatever it starts
  };
  const Row rows[] = {
      // At twice the service's pace (2.5 s with 1 s between the attempts), so
      // that a loaded machine's late wake-ups cannot move it by an attempt.
      {"the child shows up at 2.5 attempts: three attempts", "start spawnat\n", 2000, true, 2},
      {"it never shows up: eleven attempts", "", 20, false, 1},
      {"a child of another name is not it", "start spawnother 0\n", 20, false, 2},
  };
  {
    // The system's first WMI connection may take a while (wine starts its
    // service then); that must not count against the first attempt.
    platform::ChildProcessFinder warmUp;
    if (warmUp.Open().ok) warmUp.Query(0);
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LogCapture log;
    FakeInstall install;
    install.SetPlan(row.plan);
    HostTimings timings = ShortTimings();
    timings.lookupIntervalMs = row.intervalMs;
    auto controller =
        std::make_shared<TestController>(timings, install.Install(), std::make_shared<RecordingReporter>(), [](int) {});
    const uint32_t web = controller->LaunchWebServer();
    ASSERT_NE(web, 0u);
    // 2.5 intervals after the web server's start, however long the program takes to run.
    if (row.found) install.SpawnIn(row.intervalMs * 5 / 2);
    const uint32_t child = controller->GetWebServerSubProcess(web);
    long fallbacks = 0;
    const std::string firstError = log.Find(LogLevel_Error, "").empty() ? "" : log.Find(LogLevel_Error, "").front();
    const std::vector<std::string> errors = WithoutQueryFallback(log.Find(LogLevel_Error, ""), &fallbacks);
    // Where the system's WMI cannot run the query (wine): one Error, then the snapshot.
    EXPECT_LE(fallbacks, 1);
    if (fallbacks == 1) std::cout << "lookup through the process snapshot after: " << firstError << "\n";
    if (row.found) {
      EXPECT_NE(child, 0u);
      EXPECT_EQ(log.Find(LogLevel_Debug, "Took "), std::vector<std::string>{"Took 3 attempts to get web server sub process."});
      EXPECT_EQ(log.Find(LogLevel_Notice, "Website Process Found. Process ID: "),
                std::vector<std::string>{"Website Process Found. Process ID: " + std::to_string(child)});
      EXPECT_TRUE(errors.empty());
      EXPECT_EQ(controller->Processes().size(), 2u);
    } else {
      EXPECT_EQ(child, 0u);
      ASSERT_EQ(errors.size(), 2u);
      EXPECT_EQ(errors[0], "Took too long to find the web server sub process!");
      EXPECT_EQ(errors[1].rfind("Failed to find website process. ErrorCode: ", 0), 0u) << errors[1];
      EXPECT_EQ(controller->Processes().size(), 1u);
    }
    // Every program has come as far as its own code before it is ended:
    // wine leaves a process ended while it still starts up hanging for good,
    // holding the test's output open.
    EXPECT_TRUE(install.WaitForRecords(row.programs));
    controller->KillAllRunningProccesses();
  }
}

}  // namespace

namespace {

// The lookup's own pace, without its time: eleven attempts one second apart,
// and a failed WMI query that fails the start on Windows but is replaced by
// a process snapshot under wine.
TEST(ServiceControllerWatchTest, LooksForTheJavaChildAtItsPace) {
  using QueryResult = platform::ChildProcessFinder::QueryResult;
  const uint32_t self = platform::CurrentProcessId();  // a process that can be opened
  const std::string queryFailed =
      "OrxWindowsServiceController::GetWebServerSubProcess() Query for ProcessId failed. Error code = 0x80041017";
  struct Row {
    const char* name;
    int foundAtQuery;  // the query (from 1) that finds the child; 0 never
    bool queryFails;
    std::optional<bool> underWine;
    int foundAtSnapshot;
    std::vector<std::string> journal;
    uint32_t result;
    std::vector<std::string> errors;  // exact, or the start of the last one after "..."
    std::vector<std::string> debug;
  };
  std::vector<std::string> eleven;
  for (int k = 0; k < 11; ++k) eleven.insert(eleven.end(), {"sleep 1000", "query"});
  const Row rows[] = {
      {"never found: 11 queries, 1000 ms apart", 0, false, std::nullopt, 0, eleven, 0,
       {"Took too long to find the web server sub process!", "..."}, {}},
      {"found by the third query", 3, false, std::nullopt, 0,
       {"sleep 1000", "query", "sleep 1000", "query", "sleep 1000", "query"}, self, {},
       {"Took 3 attempts to get web server sub process."}},
      {"a failed query on Windows fails the start", 0, true, false, 1, {"sleep 1000", "query"}, 0, {queryFailed}, {}},
      {"under wine a process snapshot answers instead", 0, true, true, 2,
       {"sleep 1000", "query", "snapshot", "sleep 1000", "snapshot"}, self, {queryFailed},
       {"Took 2 attempts to get web server sub process."}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LogCapture log;
    auto controller = std::make_shared<TestController>(HostTimings{}, ".", std::make_shared<RecordingReporter>(),
                                                       [](int) {});
    controller->instantSleeps = true;
    int queries = 0;
    int snapshots = 0;
    controller->queryJavaChild = [&](uint32_t parent) {
      EXPECT_EQ(parent, 4242u);
      QueryResult result;
      result.ok = !row.queryFails;
      result.code = row.queryFails ? 0x80041017 : 0;
      result.id = ++queries == row.foundAtQuery ? self : 0;
      return result;
    };
    controller->snapshotJavaChild = [&](uint32_t) { return ++snapshots == row.foundAtSnapshot ? self : 0u; };
    controller->underWine = row.underWine;
    EXPECT_EQ(controller->GetWebServerSubProcess(4242), row.result);
    EXPECT_EQ(controller->Journal(), row.journal);
    const std::vector<std::string> errors = log.Find(LogLevel_Error, "");
    if (!row.errors.empty() && row.errors.back() == "...") {
      ASSERT_EQ(errors.size(), row.errors.size());
      EXPECT_EQ(errors.front(), row.errors.front());
      EXPECT_EQ(errors.back().rfind("Failed to find website process. ErrorCode: ", 0), 0u) << errors.back();
    } else {
      EXPECT_EQ(errors, row.errors);
    }
    EXPECT_EQ(log.Find(LogLevel_Debug, "Took "), row.debug);
    EXPECT_EQ(controller->Processes().size(), row.result != 0 ? 1u : 0u);
  }
}

}  // namespace
