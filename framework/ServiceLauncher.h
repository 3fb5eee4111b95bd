#pragma once
// Turns a service object into a running bus service: finds and loads the
// settings file, derives the bridge id, wraps the service in the priority
// decorator, creates the message proxy and the transports, starts them in a
// fixed order and hands the running service to a run callback.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/DiskLogger.h"
#include "foundation/LocalConfigManager.h"
#include "framework/PingHandler.h"

class IServe;

struct LaunchOptions {
  // The running service (the priority decorator); set by RunService and kept
  // alive until the options are destroyed.
  std::shared_ptr<IServe> service;
  std::wstring settingsPath;  // empty when none was chosen
  bool pathSet = false;
  // The settings path argument was given but empty: the default file is read.
  bool emptyPathGiven = false;
  std::shared_ptr<Orx::Service::LocalConfig::LocalConfigManager> configManager;
  // The disk logger that RunService created, kept for the service's life.
  std::shared_ptr<Orx::Common::DiskLogger> diskLogger;
  // Registration timings; tests shorten them.
  PingTimings pingTimings;
};

using ServiceFactory = std::function<std::shared_ptr<IServe>()>;
using RunCallback = std::function<void(const std::shared_ptr<IServe>&)>;

// Decodes UTF-8 into a wide string (UTF-16 on Windows, UTF-32 elsewhere);
// nothing for malformed input (overlong forms, surrogates, truncated sequences).
std::optional<std::wstring> Utf8ToWide(std::string_view text);

// The settings path from the first argument or the default file
// "orxconfig.xml" under ProgramData's ORX/Config folder (created when missing).
// A first argument that is not valid UTF-8 is thrown as std::invalid_argument.
std::unique_ptr<LaunchOptions> ParseLaunchOptions(int argc, char** argv);

// Loads the settings file into the process's configuration manager,
// read-only, and returns its root. A file that gives no settings (missing,
// a folder, unreadable, empty, without an "Orx" element) leaves the service
// on its defaults, with a Warning that names the file and what it lacks.
std::shared_ptr<Orx::Service::LocalConfig::LocalConfig> LoadLaunchSettings(LaunchOptions& options);

// Builds and starts the service and calls the run callback with it; returns
// after the run callback. Start-up failures are thrown.
void RunService(LaunchOptions& options, const ServiceFactory& factory, const RunCallback& run);

// The console programs' run callback: stops the service on "q" or "quit"
// when standard input is a terminal, and waits for the service to end.
void RunConsole(const std::shared_ptr<IServe>& service);

// The console programs' entry: names the thread, widens the console, parses
// the arguments and runs the service with RunConsole. Returns the process's
// exit status: 0 when the service ended, 1 when it could not be started
// (after a Fatal log line).
int LaunchService(int argc, char** argv, const ServiceFactory& factory);

// The service host's form: no thread name, no console, no command line (the
// default settings file only). Runs `run` on the calling thread with the
// launched service and returns true after it; false when the service could
// not be started (logged at Error), so that the caller can stop.
bool LaunchHostedService(const ServiceFactory& factory, const RunCallback& run, PingTimings pingTimings = {});

// LaunchService without the console: for tests and embedding programs.
int LaunchServiceWith(int argc, char** argv, const ServiceFactory& factory, const RunCallback& run,
                      PingTimings pingTimings = {});
