// The start of the children: which processes start, in which order, with
// which arguments, folders and environment, for each kind of settings.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "ServiceHostTestSupport.h"
#include "platform/Platform.h"

using namespace servicehost_test;
namespace fs = std::filesystem;

namespace {

// The records in the order the controller started the processes (each
// fake writes its record when it runs, which may be in another order).
std::vector<std::map<std::string, std::string>> InStartOrder(FakeInstall& install, TestController& controller) {
  std::vector<std::map<std::string, std::string>> ordered;
  const auto records = install.Records();
  for (const platform::ProcessHandlePtr& process : controller.Processes()) {
    for (const auto& record : records) {
      const auto pid = record.find("pid");
      if (pid != record.end() && pid->second == std::to_string(process->Id())) ordered.push_back(record);
    }
  }
  return ordered;
}

std::vector<std::string> Roles(FakeInstall& install, TestController& controller) {
  std::vector<std::string> roles;
  for (auto& record : InStartOrder(install, controller)) roles.push_back(record["role"]);
  return roles;
}

std::shared_ptr<TestController> MakeController(FakeInstall& install) {
  auto controller = std::make_shared<TestController>(ShortTimings(), install.Install(),
                                                     std::make_shared<RecordingReporter>(), [](int) {});
  EXPECT_TRUE(controller->CreateEvents());
  controller->SignalEvent(TestController::EventId::MicroserviceStart);
  return controller;
}

const std::string kAfterSystems[] = {"OrxStreamingServer", "OrxSystemAdvisor", "start", "webchild"};

std::vector<std::string> Started(std::vector<std::string> first, bool whole) {
  if (whole) first.insert(first.end(), std::begin(kAfterSystems), std::end(kAfterSystems));
  return first;
}

TEST(ServiceControllerStartTest, StartsWhatTheSettingsName) {
  struct Row {
    const char* name;
    std::optional<std::string> settings;  // nothing: no settings tree
    bool javaHome;
    const char* failingArgument;  // a launch ending in this fails
    bool ok;
    std::vector<std::string> roles;
    std::vector<std::string> warnings;
    std::string error;  // the start of the first Error line ("" none)
  };
  const std::string noSystem = "OrxWindowsServiceController::StartAllProcesses - No ";
  const Row rows[] = {
      {"no settings tree", std::nullopt, true, nullptr, true, Started({"broker"}, true),
       {noSystem + "settings tree in the settings; no System is started"}, ""},
      {"no Orx", "<Other/>", true, nullptr, true, Started({"broker"}, true),
       {noSystem + "\"Orx\" node in the settings; no System is started"}, ""},
      {"no Systems", "<Orx><OrxId>5</OrxId></Orx>", true, nullptr, true, Started({"broker"}, true),
       {noSystem + "\"Systems\" node in the settings; no System is started"}, ""},
      {"no System", "<Orx><Systems/></Orx>", true, nullptr, true, Started({"broker"}, true), {}, ""},
      {"keys 11, 12, 13 in document order",
       "<Orx><Systems><System Type=\"KYX\"><Key>11</Key></System><System Type=\"JOV\"><Key>12</Key></System>"
       "<System><Key>13</Key></System></Systems></Orx>",
       true, nullptr, true, Started({"broker", "11", "12", "13"}, true), {}, ""},
      {"the second of three adapters fails",
       "<Orx><Systems><System><Key>11</Key></System><System><Key>12</Key></System>"
       "<System><Key>13</Key></System></Systems></Orx>",
       true, " 12", false, {"broker", "11"}, {}, "Failed to create process. ErrorCode: 2  ErrorDescription: "},
      {"JAVA_HOME unset", "<Orx><Systems><System><Key>11</Key></System></Systems></Orx>", false, nullptr, false, {},
       {}, "Error getting environment path for key: JAVA_HOME"},
      {"a Key missing", "<Orx><Systems><System><Key>11</Key></System><System><Port>1</Port></System></Systems></Orx>",
       true, nullptr, false, {"broker", "11"}, {},
       "OrxWindowsServiceController::StartAllProcesses - System node 2 has no \"Key\""},
      {"a Key \"x\"", "<Orx><Systems><System><Key>x</Key></System></Systems></Orx>", true, nullptr, false, {"broker"},
       {}, "OrxWindowsServiceController::StartAllProcesses - System node 1 has no \"Key\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LogCapture log;
    FakeInstall install;
    install.SetPlan("start spawn 0\n");
    if (!row.javaHome) platform::SetEnv("JAVA_HOME", nullptr);
    auto controller = MakeController(install);
    if (row.settings) controller->SetSettings(*row.settings);
    if (row.failingArgument != nullptr) {
      const std::string tail = row.failingArgument;
      controller->failLaunch = [tail](const platform::ProcessLaunch& launch) {
        return launch.arguments.size() >= tail.size() &&
               launch.arguments.compare(launch.arguments.size() - tail.size(), tail.size(), tail) == 0;
      };
    }
    EXPECT_EQ(controller->StartAllProcesses(), row.ok);
    ASSERT_TRUE(install.WaitForRecords(row.roles.size()));
    EXPECT_EQ(Roles(install, *controller), row.roles);
    EXPECT_EQ(controller->Processes().size(), row.roles.size());
    EXPECT_EQ(log.Find(LogLevel_Warning, ""), row.warnings);
    const std::vector<std::string> errors = WithoutQueryFallback(log.Find(LogLevel_Error, ""));
    if (row.error.empty()) {
      EXPECT_TRUE(errors.empty()) << errors.front();
    } else {
      ASSERT_FALSE(errors.empty());
      EXPECT_EQ(errors.front().rfind(row.error, 0), 0u) << errors.front();
    }
    controller->KillAllRunningProccesses();
  }
}

// An empty settings file starts the children without any System, as the
// settings leave it; the Warning says which file it was.
TEST(ServiceControllerStartTest, TheWarningAboutMissingSystemsNamesTheSettingsFile) {
  LogCapture log;
  FakeInstall install;
  install.SetPlan("start spawn 0\n");
  TempFolder folder("orx-host-settings");
  const fs::path file = fs::absolute(folder.Path() / "orxconfig.xml");
  std::ofstream(file).close();
  auto manager = std::make_shared<Orx::Service::LocalConfig::LocalConfigManager>();
  manager->SetFileName(file.wstring());
  manager->LoadReadOnly();
  manager->GetConfig()->GetOrCreateChild("Orx");  // as the launcher leaves it
  auto controller = MakeController(install);
  controller->SetConfigManager(manager);
  controller->SetLaunchedService(nullptr, nullptr, manager->GetConfig());
  EXPECT_TRUE(controller->StartAllProcesses());
  ASSERT_TRUE(install.WaitForRecords(5));
  EXPECT_EQ(Roles(install, *controller), Started({"broker"}, true));
  const std::u8string path = file.u8string();
  const std::vector<std::string> want = {
      "OrxWindowsServiceController::StartAllProcesses - No \"Systems\" node in the settings file \"" +
      std::string(path.begin(), path.end()) + "\"; no System is started"};
  EXPECT_EQ(log.Find(LogLevel_Warning, ""), want);
  controller->KillAllRunningProccesses();
}

// PATH gains the launcher archive for the broker and the adapters only, in
// its exact case; everything else gets the host's environment unchanged.
TEST(ServiceControllerStartTest, ArgumentsFoldersAndEnvironment) {
  const std::optional<fs::path> savedPath = platform::EnvironmentPath("PATH");
  struct Row {
    const char* name;
    const char* variable;
  };
  for (const Row& row : {Row{"PATH", "PATH"}, Row{"Path", "Path"}}) {
    SCOPED_TRACE(row.name);
    FakeInstall install;
    install.SetPlan("start spawn 0\n");
    platform::SetEnv("PATH", nullptr);
    platform::SetEnv("Path", nullptr);
    platform::SetEnv(row.variable, "C:\\a");
    auto controller = MakeController(install);
    controller->SetSettings("<Orx><Systems><System><Key>11</Key></System></Systems></Orx>");
    const bool ok = controller->StartAllProcesses();
    platform::SetEnv(row.variable, nullptr);
    if (savedPath) platform::SetEnv("PATH", savedPath->string().c_str());
    ASSERT_TRUE(ok);
    ASSERT_TRUE(install.WaitForRecords(6));
    auto records = InStartOrder(install, *controller);
    controller->KillAllRunningProccesses();

    const std::string jar = controller->GetLauncherJarPath().string();
    const std::string web = controller->GetWebServerDirectory().string();
    const std::string sep(1, platform::PathListSeparator());
    const bool windows = std::string(platform::OsName()) == "windows";
    // Without a command line Windows gives the program its quoted path as one.
    auto quotedOnWindows = [&](const fs::path& program) { return windows ? "\"" + program.string() + "\"" : ""; };
    auto args = [&](std::vector<std::string> words, std::string windowsText) {
      if (windows) return windowsText;
      std::string joined;
      for (const std::string& w : words) joined += (joined.empty() ? "" : "|") + w;
      return joined;
    };
    struct Expect {
      const char* role;
      std::string args;
      fs::path folder;
      bool extendedPath;
    };
    const Expect expected[] = {
        {"broker", args({"-jar", jar, "broker"}, " -jar \"" + jar + "\" broker"), controller->GetLauncherDirectory(),
         true},
        {"11", args({"-jar", jar, "11"}, " -jar \"" + jar + "\" 11"), controller->GetLauncherDirectory(), true},
        {"OrxStreamingServer", quotedOnWindows(controller->GetStreamingServerPath()), controller->GetStreamingServerPath().parent_path(), false},
        {"OrxSystemAdvisor", quotedOnWindows(controller->GetSystemAdvisorPath()), controller->GetSystemAdvisorPath().parent_path(), false},
        {"start",
         args({"-DFile.encoding=UTF8", "-cp",
               (fs::path(web) / "starter" / "*").string() + sep + (fs::path(web) / "starter" / "logback-config").string(),
               OrxWindowsServiceController::kWebServerStarterClass, "start"},
              " -DFile.encoding=UTF8 -cp \"" + (fs::path(web) / "starter" / "*").string() + sep +
                  (fs::path(web) / "starter" / "logback-config").string() + "\" " +
                  OrxWindowsServiceController::kWebServerStarterClass + " start"),
         controller->GetWebServerDirectory(), false},
    };
    ASSERT_GE(records.size(), std::size(expected));
    for (std::size_t k = 0; k < std::size(expected); ++k) {
      const Expect& e = expected[k];
      auto& r = records[k];
      SCOPED_TRACE(e.role);
      EXPECT_EQ(r["role"], e.role);
      EXPECT_EQ(r["args"], e.args);
      EXPECT_TRUE(fs::equivalent(fs::path(r["cwd"]), e.folder)) << r["cwd"];
      const std::string extended = "C:\\a" + sep + jar;
      if (std::string(row.variable) == "PATH") {
        EXPECT_EQ(r["PATH"], e.extendedPath ? extended : "C:\\a");
        if (!windows) {
          EXPECT_EQ(r["Path"], "(none)");
        }
      } else {
        EXPECT_EQ(r["Path"], "C:\\a");
        if (!windows) {
          EXPECT_EQ(r["PATH"], "(none)");
        }
      }
    }
  }
}

}  // namespace

namespace {

// A controller with its events and one System, before its start.
std::shared_ptr<TestController> MakeStartingController(FakeInstall& install) {
  install.SetPlan("start spawn 0\n");
  auto controller = std::make_shared<TestController>(ShortTimings(), install.Install(),
                                                     std::make_shared<RecordingReporter>(), [](int) {});
  EXPECT_TRUE(controller->CreateEvents());
  controller->SetSettings("<Orx><Systems><System><Key>11</Key></System></Systems></Orx>");
  return controller;
}

// The registration wait after the broker: a stop ends the wait but not the
// start, and a broker that could not be started still waits, then starts
// nothing more.
TEST(ServiceControllerStartTest, TheRegistrationWaitAndWhatFollowsIt) {
  struct Row {
    const char* name;
    bool brokerFails;
    TestController::EventId endsTheWait;
    bool ok;
    std::vector<std::string> roles;
  };
  using E = TestController::EventId;
  const Row rows[] = {
      {"registered", false, E::MicroserviceStart, true, Started({"broker", "11"}, true)},
      {"a stop during the wait still starts the rest", false, E::ServiceStopping, true, Started({"broker", "11"}, true)},
      {"no broker: the wait still runs, then nothing more", true, E::MicroserviceStart, false, {}},
      {"no broker, then a stop", true, E::ServiceStopping, false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LogCapture log;
    FakeInstall install;
    auto controller = MakeStartingController(install);
    controller->SetBusLaunch(true);  // its registration is awaited
    if (row.brokerFails) {
      controller->failLaunch = [](const platform::ProcessLaunch& launch) {
        return launch.arguments.size() >= 7 && launch.arguments.compare(launch.arguments.size() - 7, 7, " broker") == 0;
      };
    }
    std::atomic<bool> returned{false};
    bool ok = false;
    std::thread start([&] {
      ok = controller->StartAllProcesses();
      returned = true;
    });
    // The broker's launch, then many rounds of the wait without either event.
    const auto launched = [&] {
      return !(row.brokerFails ? log.Find(LogLevel_Error, "Failed to create process.")
                               : log.Find(LogLevel_Notice, "Process Created."))
                  .empty();
    };
    for (int k = 0; k < 2000 && !launched(); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool sawLaunch = launched();
    // Five rounds of the wait seen to pass, not a time that a loaded
    // machine may not give the start thread.
    const auto rounds = [&] {
      return controller->TimedOutWaits(E::MicroserviceStart) >= 5 && controller->TimedOutWaits(E::ServiceStopping) >= 5;
    };
    for (int k = 0; k < 2000 && !rounds(); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(rounds()) << "the start waits for the registration";
    const bool returnedEarly = returned;
    const std::size_t createdWhileWaiting = log.Find(LogLevel_Notice, "Process Created.").size();
    controller->SignalEvent(row.endsTheWait);
    start.join();
    EXPECT_TRUE(sawLaunch);
    EXPECT_FALSE(returnedEarly) << "the start did not wait for the registration";
    EXPECT_EQ(createdWhileWaiting, row.brokerFails ? 0u : 1u);
    EXPECT_EQ(ok, row.ok);
    ASSERT_TRUE(install.WaitForRecords(row.roles.size()));
    EXPECT_EQ(Roles(install, *controller), row.roles);
    EXPECT_EQ(controller->Processes().size(), row.roles.size());
    controller->KillAllRunningProccesses();
  }
}

// A stop that ends the wait for the host's bus service while its launch is
// still pending fails the start before any process is started.
TEST(ServiceControllerStartTest, AStopWhileTheBusServiceLaunchesStartsNothing) {
  LogCapture log;
  FakeInstall install;
  auto controller = MakeStartingController(install);
  bool ok = true;
  std::thread start([&] { ok = controller->StartAllProcesses(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the wait is under way
  controller->SignalEvent(TestController::EventId::ServiceStopping);
  start.join();
  EXPECT_FALSE(ok);
  EXPECT_TRUE(controller->Processes().empty());
  EXPECT_TRUE(log.Find(LogLevel_Notice, "Process Created.").empty());
  EXPECT_EQ(log.Find(LogLevel_Notice, "OrxWindowsServiceController::StartAllProcesses - The stop came before").size(),
            1u);
}

// The role a launch stands for, as the fake child names it.
std::string RoleOf(const platform::ProcessLaunch& launch) {
  if (launch.arguments.empty()) return launch.program.stem().string();
  return launch.arguments.substr(launch.arguments.rfind(' ') + 1);
}

// Where a stop cannot be refused while the service starts (Linux), one that
// comes while the children start ends the start: the child being launched is
// the last, and is created before the stop is taken (no child starts after
// it); the registration wait ends at once, the web server's Java child is
// still found, and the stop sequence ends every child; no failure.
TEST(ServiceControllerStartTest, AStopDuringTheStartEndsIt) {
  // Only Linux aborts a start; under wine the fake children start too slowly
  // to record themselves before the shortened stop ends them.
  if (std::string(platform::OsName()) != "linux") GTEST_SKIP() << "a stop during the start is refused on Windows";
  struct Row {
    const char* name;
    const char* stopDuring;
    std::vector<std::string> roles;
  };
  const Row rows[] = {
      {"during the broker's launch", "broker", {"broker"}},
      {"during the streaming program's", "OrxStreamingServer", {"broker", "11", "OrxStreamingServer"}},
      {"during the web server's", "start", Started({"broker", "11"}, true)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LogCapture log;
    FakeInstall install;
    install.SetPlan("start spawn 0\n");
    auto reporter = std::make_shared<RecordingReporter>();
    reporter->stopCanArriveWhileStarting = true;
    auto controller = std::make_shared<TestController>(ShortTimings(), install.Install(), reporter, [](int) {});
    ASSERT_TRUE(controller->CreateEvents());
    controller->SetSettings("<Orx><Systems><System><Key>11</Key></System></Systems></Orx>");
    controller->SetBusLaunch(true);
    // Registered, except where the stop must end the registration wait.
    if (std::string(row.stopDuring) != "broker") controller->SignalEvent(TestController::EventId::MicroserviceStart);
    controller->UpdateServiceStatus(platform::kServiceStartPending, 0, 300);
    TestController* c = controller.get();
    // The stop comes from the dispatcher's thread while the child is being
    // created; the creation goes on once the stop waits for it.
    std::thread stop;
    bool stopWaited = false;
    controller->failLaunch = [c, &row, &stop, &stopWaited](const platform::ProcessLaunch& launch) {
      if (RoleOf(launch) == row.stopDuring) {
        stop = std::thread([c] { c->ServiceControlHandler(platform::kServiceControlStop); });
        for (int k = 0; k < 5000 && c->StopsWaitingForAChild() == 0; ++k) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        stopWaited = c->StopsWaitingForAChild() == 1;
      }
      return false;
    };
    controller->ServiceThread();
    if (stop.joinable()) stop.join();
    EXPECT_TRUE(stopWaited) << "the stop waited for the child being created";
    EXPECT_FALSE(controller->IsServiceError());
    ASSERT_TRUE(install.WaitForRecords(row.roles.size()));
    EXPECT_EQ(Roles(install, *controller), row.roles);
    EXPECT_EQ(controller->Processes().size(), row.roles.size());
    for (const platform::ProcessHandlePtr& process : controller->Processes()) {
      bool ended = false;
      for (int k = 0; k < 500 && !ended; ++k) {
        const platform::ProcessState state = platform::QueryProcessState(*process);
        ended = state.ok && !state.running;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      EXPECT_TRUE(ended) << process->Id();
    }
    const std::vector<StatusReport> reports = reporter->Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].state, platform::kServiceStopPending);
    EXPECT_TRUE(WithoutQueryFallback(log.Find(LogLevel_Error, "")).empty());
    // Every child was created before the stop was taken.
    std::size_t lastCreated = 0;
    std::size_t stopTaken = 0;
    const std::vector<LogLine> lines = log.Lines();
    for (std::size_t k = 0; k < lines.size(); ++k) {
      if (lines[k].message.rfind("Process Created.", 0) == 0) lastCreated = k;
      if (lines[k].message.rfind("OrxWindowsServiceController::ServiceControlHandler - eventCode: 1", 0) == 0) {
        stopTaken = k;
      }
    }
    EXPECT_LT(lastCreated, stopTaken);
  }
}

}  // namespace
