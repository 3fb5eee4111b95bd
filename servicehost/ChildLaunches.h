#pragma once
// The child processes of the service host: their start in a fixed order,
// each only while every step before it succeeded and no stop has ended the
// start (asked of ServiceLifecycle before each child's creation), how each
// is launched (the Java broker and adapters through the launcher archive,
// the two programs of this system, the web server and its Java child,
// found by the parent's id), the list of every process started, the look at
// them once a second and their end at the stop. Used by the ServiceThread
// only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/LocalConfig.h"
#include "platform/Process.h"
#include "servicehost/HostEvents.h"
#include "servicehost/HostPaths.h"
#include "servicehost/HostTimings.h"
#include "servicehost/ServiceLifecycle.h"

class ChildLaunches {
 public:
  // What the launches ask of the operating system; the controller answers,
  // and tests script the answers.
  class System {
   public:
    virtual ~System() = default;
    virtual platform::ProcessStart StartChildProcess(const platform::ProcessLaunch& launch) = 0;
    virtual platform::ProcessState QueryChildState(platform::ProcessHandle& process) = 0;
    virtual void SleepFor(uint32_t ms) = 0;
    virtual platform::ChildProcessFinder::QueryResult QueryJavaChild(platform::ChildProcessFinder& finder,
                                                                     uint32_t parentId) = 0;
    virtual uint32_t QueryJavaChildSnapshot(platform::ChildProcessFinder& finder, uint32_t parentId) = 0;
    // Whether a process snapshot may answer when the WMI query fails.
    virtual bool SnapshotReplacesFailedQuery() = 0;
    // The settings tree, empty when the bus service's run command never
    // set it, and the settings file's name, for the log.
    virtual std::shared_ptr<Orx::Service::LocalConfig::LocalConfig> SettingsTree() = 0;
    virtual std::wstring SettingsFileName() = 0;
  };

  // The web server's starter class, the word before "start" on its command line.
  static constexpr const char* kWebServerStarterClass = "com.tarvix.orx.webserver.Starter";

  ChildLaunches(const HostPaths& paths, const HostTimings& timings, HostEvents& events, ServiceLifecycle& lifecycle,
                System& system)
      : paths_(paths), timings_(timings), events_(events), lifecycle_(lifecycle), system_(system) {}

  // Once the bus service's launch has an outcome: the broker; after the
  // host's registration (or the stop), one adapter per "System" of the
  // settings; the streaming program; the system advisor; the web server
  // and its Java child. True when every step succeeded.
  bool StartAllProcesses();

  // Each gives the process id, 0 on failure.
  uint32_t LaunchJar(const std::string& argument);
  uint32_t LaunchExe(const std::filesystem::path& program, const std::filesystem::path& workingFolder);
  uint32_t LaunchWebServer();
  uint32_t CreateProcessAndTrack(const std::filesystem::path& program, const std::string& arguments,
                                 uint32_t creationFlags, std::shared_ptr<const std::vector<std::string>> environment,
                                 const std::filesystem::path& workingFolder);
  std::shared_ptr<const std::vector<std::string>> BuildEnvironmentBlock();
  std::optional<std::filesystem::path> GetEnvironmentPath(const char* name);
  std::optional<std::filesystem::path> GetJavaPath();
  // The Java child of the web server, 0 when none was found.
  uint32_t GetWebServerSubProcess(uint32_t webServerProcessId);
  // True while no watched process has exited.
  bool CheckProcesses();
  void KillAllRunningProccesses();

  // Every started process in start order.
  const std::vector<platform::ProcessHandlePtr>& Processes() const { return processes_; }

 private:
  bool LaunchSystems(bool ok);
  std::vector<std::shared_ptr<Orx::Common::TreeConfig>> SystemNodes();
  // Launches one child when the start may still start one: 0 when it could
  // not, or when a stop ended the start.
  uint32_t StartChild(const std::function<uint32_t()>& launch);

  const HostPaths& paths_;
  const HostTimings& timings_;
  HostEvents& events_;
  ServiceLifecycle& lifecycle_;
  System& system_;
  std::vector<platform::ProcessHandlePtr> processes_;
};
