/*
 * Starts, watches and stops the service's child processes. After the bus launch wait,
 * StartAllProcesses goes through a fixed order: the broker jar, the Systems from the settings, two
 * executables, the web server and its Java child. Each step runs only if the previous one
 * succeeded, and each launch is gated by the lifecycle through StartChild. CreateProcessAndTrack
 * keeps every started handle in processes_, which CheckProcesses polls and
 * KillAllRunningProccesses terminates; the Java child found later joins that list too.
 */
#include "servicehost/ChildLaunches.h"

#include <cstdio>
#include <exception>
#include <system_error>

#include "foundation/Log.h"
#include "platform/Platform.h"
#include "servicehost/ErrorText.h"

namespace fs = std::filesystem;

namespace {

// Returns the path's UTF-8 bytes in a std::string, the form the log and command lines take.
std::string PathText(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Lowercase hex without a prefix, so 255 gives ff; the log messages add 0x themselves.
std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

// Exit codes as the system gives them; one that could not be known is -1.
int64_t ExitCodeText(uint32_t code) { return code == 0xFFFFFFFF ? -1 : static_cast<int64_t>(code); }

}  // namespace

bool ChildLaunches::StartAllProcesses() {
  // A stop or failure during the bus launch ends the start before any child exists.
  switch (lifecycle_.WaitForBusLaunch()) {
    case ServiceLifecycle::BusWait::kStopped:
      Log(LogLevel_Notice,
          "OrxWindowsServiceController::StartAllProcesses - The stop came before the bus service's launch ended; "
          "no child process is started, and a bus service launched after the stop is stopped at once");
      return false;
    case ServiceLifecycle::BusWait::kFailed:
      return false;
    case ServiceLifecycle::BusWait::kGoOn:
      break;
  }
  bool ok = StartChild([this] { return LaunchJar("broker"); }) != 0;
  // Waits up to registrationWaitMs for the microservice start, then as long again for the stopping
  // event, and repeats until either wait returns true.
  while (!events_.Wait(HostEvents::Id::MicroserviceStart, timings_.registrationWaitMs) &&
         !events_.Wait(HostEvents::Id::ServiceStopping, timings_.registrationWaitMs)) {
  }
  ok = LaunchSystems(ok);
  const fs::path streaming = paths_.StreamingServer();
  const fs::path advisor = paths_.SystemAdvisor();
  // Each executable runs with its own folder as its working folder and inherits this process's
  // environment.
  if (ok) ok = StartChild([&] { return LaunchExe(streaming, streaming.parent_path()); }) != 0;
  if (ok) ok = StartChild([&] { return LaunchExe(advisor, advisor.parent_path()); }) != 0;
  uint32_t webServer = 0;
  if (ok) {
    webServer = StartChild([this] { return LaunchWebServer(); });
    ok = webServer != 0;
  }
  // Also after a stop that ended the start: the web server's Java child must
  // be known to be stopped with it.
  if (ok) ok = GetWebServerSubProcess(webServer) != 0;
  return ok;
}

// Returns 0 without launching when the lifecycle refuses. Once BeginChildCreation succeeds, End's
// destructor calls EndChildCreation on every way out, including a launch that throws.
uint32_t ChildLaunches::StartChild(const std::function<uint32_t()>& launch) {
  if (!lifecycle_.BeginChildCreation()) return 0;
  struct End {
    ServiceLifecycle& lifecycle;
    ~End() { lifecycle.EndChildCreation(); }
  } end{lifecycle_};
  return launch();
}

// Walks root, Orx and Systems, then returns the System children. The first missing level is named
// in a warning and an empty list comes back, which LaunchSystems treats as nothing to start rather
// than as a failure.
std::vector<std::shared_ptr<Orx::Common::TreeConfig>> ChildLaunches::SystemNodes() {
  const std::shared_ptr<Orx::Service::LocalConfig::LocalConfig> root = system_.SettingsTree();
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
    std::string file;
    if (const std::wstring name = system_.SettingsFileName(); !name.empty()) {
      std::error_code ec;
      const fs::path path(name);
      // Logs the absolute path when it can be formed, otherwise the name as stored.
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

// Stops at the first failed launch or lifecycle refusal. Each System's Key becomes the launcher
// jar's argument, so Key 7 is passed as "7". A Key that cannot be read as unsigned ends the whole
// start with false.
bool ChildLaunches::LaunchSystems(bool ok) {
  // A start that a stop ended reads no System.
  if (!ok || !lifecycle_.MayStartChild()) return false;
  const std::vector<std::shared_ptr<Orx::Common::TreeConfig>> nodes = SystemNodes();
  for (std::size_t k = 0; k < nodes.size() && ok; ++k) {
    if (!lifecycle_.MayStartChild()) return false;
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
    ok = StartChild([&] { return LaunchJar(std::to_string(key)); }) != 0;
  }
  return ok;
}

// With JAVA_HOME set to C:\jdk this gives C:\jdk\bin\java.exe on this platform. Returns nullopt
// when the variable is unset or empty.
std::optional<fs::path> ChildLaunches::GetJavaPath() {
  const std::optional<fs::path> javaHome = GetEnvironmentPath("JAVA_HOME");
  if (!javaHome) return std::nullopt;
  return *javaHome / "bin" / (std::string("java") + platform::ExecutableSuffix());
}

std::optional<fs::path> ChildLaunches::GetEnvironmentPath(const char* name) {
  const std::optional<fs::path> value = platform::EnvironmentPath(name);
  // An empty value would make the program path relative to the child's folder.
  if (!value || value->empty()) {
    Log(LogLevel_Error, "Error getting environment path for key: %1%", std::string(name));
    return std::nullopt;
  }
  Log(LogLevel_Debug, "Environment path retrieved - key: %1%  Value: %2%", std::string(name), PathText(*value));
  return value;
}

// The command line holds only the arguments, beginning with a space, as in -jar "<jar path>"
// broker; the program is passed separately. The child runs in the launcher directory with the
// block from BuildEnvironmentBlock.
uint32_t ChildLaunches::LaunchJar(const std::string& argument) {
  const std::optional<fs::path> java = GetJavaPath();
  if (!java) {
    Log(LogLevel_Error, "OrxWindowsServiceController::LaunchJar - No Java runtime; not started: %1%", argument);
    return 0;
  }
  const std::string arguments = " -jar \"" + PathText(paths_.LauncherJar()) + "\" " + argument;
  return CreateProcessAndTrack(*java, arguments, platform::kCreateUnicodeEnvironment, BuildEnvironmentBlock(),
                               paths_.LauncherDirectory());
}

// No arguments and no environment block, so the child inherits this process's environment.
uint32_t ChildLaunches::LaunchExe(const fs::path& program, const fs::path& workingFolder) {
  return CreateProcessAndTrack(program, "", 0, nullptr, workingFolder);
}

uint32_t ChildLaunches::LaunchWebServer() {
  const std::optional<fs::path> java = GetJavaPath();
  if (!java) {
    Log(LogLevel_Error, "OrxWindowsServiceController::LaunchWebServer - No Java runtime; the web server is not started");
    return 0;
  }
  const fs::path web = paths_.WebServerDirectory();
  // The class path joins starter\* and starter\logback-config with the platform separator, giving
  // <web>\starter\*;<web>\starter\logback-config here.
  const std::string arguments = " -DFile.encoding=UTF8 -cp \"" + PathText(web / "starter" / "*") +
                                platform::PathListSeparator() + PathText(web / "starter" / "logback-config") + "\" " +
                                kWebServerStarterClass + " start";
  // No environment block is passed, so the web server inherits this process's environment
  // unchanged.
  return CreateProcessAndTrack(*java, arguments, platform::kCreateUnicodeEnvironment, nullptr, web);
}

// Starts the process through system_ rather than calling the platform directly. On success the
// handle joins processes_, so later checks and the stop see it, and the process id is returned. A
// failure logs the system error and returns 0.
uint32_t ChildLaunches::CreateProcessAndTrack(const fs::path& program, const std::string& arguments,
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
  const platform::ProcessStart started = system_.StartChildProcess(launch);
  if (!started.process) {
    Log(LogLevel_Error, "Failed to create process. %1%  Path: %2% %3%", servicehost::DescribeError(started.error), programText,
        arguments);
    return 0;
  }
  Log(LogLevel_Notice, "Process Created. Process ID: %1%  Path: %2% %3%", started.process->Id(), programText, arguments);
  processes_.push_back(started.process);
  return started.process->Id();
}

// Copies this process's environment and appends the separator and the launcher jar path to the
// PATH entry, so PATH=C:\a becomes PATH=C:\a;<jar>.
std::shared_ptr<const std::vector<std::string>> ChildLaunches::BuildEnvironmentBlock() {
  std::vector<std::string> entries = platform::CurrentEnvironment();
  const std::string jar = PathText(paths_.LauncherJar());
  for (std::string& entry : entries) {
    // Case-sensitive: an entry named Path is passed on as it is.
    if (entry.rfind("PATH=", 0) == 0) entry += platform::PathListSeparator() + jar;
  }
  return std::make_shared<const std::vector<std::string>>(std::move(entries));
}

// Looks up the web server's Java child so that it is checked and terminated along with the other
// children.
uint32_t ChildLaunches::GetWebServerSubProcess(uint32_t webServerProcessId) {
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
    // kOpenFailures is indexed by the failed step's numeric value, so each message's position must
    // equal the value of the step it reports.
    Log(LogLevel_Error, std::string(kOpenFailures[static_cast<int>(opened.failedStep)]), Hex(opened.code));
    return 0;
  }
  uint32_t found = 0;
  bool querySucceeds = true;
  // Sleeps before every lookup and ends on a found id or once attempt exceeds lookupAttempts, so a
  // lookupAttempts of 10 allows 11 lookups. Once the WMI query fails where a snapshot may replace
  // it, that attempt and every later one use the snapshot.
  for (uint32_t attempt = 1;; ++attempt) {
    system_.SleepFor(timings_.lookupIntervalMs);
    if (querySucceeds) {
      const platform::ChildProcessFinder::QueryResult result = system_.QueryJavaChild(finder, webServerProcessId);
      if (!result.ok) {
        Log(LogLevel_Error,
            "OrxWindowsServiceController::GetWebServerSubProcess() Query for ProcessId failed. Error code = 0x%1%",
            Hex(result.code));
        // Wine's WMI cannot run the query (it has no ExecutablePath); a
        // process snapshot answers the same question there. On Windows a
        // failed query fails the start.
        if (!system_.SnapshotReplacesFailedQuery()) {
          finder.Close();
          return 0;
        }
        querySucceeds = false;
      }
      found = result.id;
    }
    if (!querySucceeds) found = system_.QueryJavaChildSnapshot(finder, webServerProcessId);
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
  // The found id is opened for terminate, query and wait. On success it joins processes_, and the
  // id is returned whether or not the open worked.
  const platform::ProcessStart opened_child = platform::OpenProcessById(found);
  if (!opened_child.process) {
    Log(LogLevel_Error, "Failed to find website process. %1%", servicehost::DescribeError(opened_child.error));
    return found;
  }
  Log(LogLevel_Notice, "Website Process Found. Process ID: %1%", found);
  processes_.push_back(opened_child.process);
  return found;
}

// Returns false at the first tracked process that has exited. A process whose state cannot be read
// is logged and skipped, not counted as exited.
bool ChildLaunches::CheckProcesses() {
  for (const platform::ProcessHandlePtr& process : processes_) {
    const platform::ProcessState state = system_.QueryChildState(*process);
    if (!state.ok) {
      Log(LogLevel_Error,
          "OrxWindowsServiceController::CheckProcesses - Failed to get the exit code for process id: %1%  %2%",
          process->Id(), servicehost::DescribeError(state.error));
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

// Terminates every tracked process that is still running, with exit code 0 and without waiting for
// it to end. Exited processes and those whose state cannot be read are left alone, and a failed
// termination is logged without stopping the loop.
void ChildLaunches::KillAllRunningProccesses() {
  for (const platform::ProcessHandlePtr& process : processes_) {
    const platform::ProcessState state = system_.QueryChildState(*process);
    if (!state.ok) {
      Log(LogLevel_Error,
          "OrxWindowsServiceController::KillAllRunningProccesses - Failed to get the exit code for process id: %1%  %2%",
          process->Id(), servicehost::DescribeError(state.error));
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
          process->Id(), servicehost::DescribeError(error));
    }
  }
}
