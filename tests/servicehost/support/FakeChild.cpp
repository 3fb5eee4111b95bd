// orx_fake_child: stands in for every program the service host starts. It is
// copied into a test's install tree as java, OrxStreamingServer and
// OrxSystemAdvisor; each start appends one line to the file named by
// ORX_FAKE_RECORD and then behaves as the plan file (ORX_FAKE_PLAN) says for
// its role. The role is the program's name, for java its last argument
// ("broker", an adapter's key, "start" for the web server, "webchild" for
// the web server's own Java child).
//
// Plan lines: <role> <action>..., actions:
//   exit <ms> <code>  end after ms with the code
//   marker            end with 0 once the file ORX_FAKE_MARKER exists
//   spawn <ms>        start a copy of this program as "webchild" after ms
//   spawnat           the same at the moment of the system clock (ms since
//                     1970) that the file ORX_FAKE_SPAWN_AT gives once it
//                     exists, which keeps the start-up time out of it
//   spawnother <ms>   start the program ORX_FAKE_OTHER after ms
// Without a line the program runs until it is ended. Every copy ends by
// itself after ORX_FAKE_LIFETIME_MS (default 60000), so none outlives a test.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Platform.h"
#include "platform/Process.h"

namespace fs = std::filesystem;

namespace {

struct Plan {
  std::optional<uint32_t> exitAfterMs;
  int exitCode = 0;
  bool marker = false;
  std::optional<uint32_t> spawnAfterMs;
  bool spawnAtFile = false;
  bool spawnOther = false;
};

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

Plan ReadPlan(const std::string& role) {
  Plan plan;
  std::ifstream file(fs::path(Env("ORX_FAKE_PLAN")));
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream words(line);
    std::string name;
    if (!(words >> name) || name != role) continue;
    std::string action;
    while (words >> action) {
      if (action == "exit") {
        uint32_t ms = 0;
        words >> ms >> plan.exitCode;
        plan.exitAfterMs = ms;
      } else if (action == "marker") {
        plan.marker = true;
      } else if (action == "spawnat") {
        plan.spawnAtFile = true;
      } else if (action == "spawn" || action == "spawnother") {
        uint32_t ms = 0;
        words >> ms;
        plan.spawnAfterMs = ms;
        plan.spawnOther = action == "spawnother";
      }
    }
  }
  return plan;
}

std::string EnvironmentEntry(const std::string& exactName) {
  const std::string prefix = exactName + "=";
  for (const std::string& entry : platform::CurrentEnvironment()) {
    if (entry.rfind(prefix, 0) == 0) return entry.substr(prefix.size());
  }
  return "(none)";
}

// Linux only: the blocked signals and the open descriptors, as /proc shows them.
std::string BlockedSignals() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigBlk:", 0) == 0) {
      const std::size_t start = line.find_first_not_of(" \t", 7);
      return start == std::string::npos ? "" : line.substr(start);
    }
  }
  return "";
}

std::string OpenDescriptors() {
  std::string list;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code linkError;
    const std::string target = fs::read_symlink(entry.path(), linkError).string();
    // The listing's own descriptor.
    if (target.rfind("/proc/", 0) == 0 && target.size() >= 3 && target.compare(target.size() - 3, 3, "/fd") == 0) {
      continue;
    }
    list += (list.empty() ? "" : ",") + entry.path().filename().string();
  }
  return list;
}

void AppendRecord(const std::string& role) {
  std::error_code ec;
  std::ostringstream line;
  line << "role=" << role << "\tpid=" << platform::CurrentProcessId() << "\tparent=" << platform::ParentProcessId()
       << "\targs=" << platform::CommandLineText() << "\tcwd=" << fs::current_path(ec).string()
       << "\tPATH=" << EnvironmentEntry("PATH") << "\tPath=" << EnvironmentEntry("Path")
       << "\tsid=" << platform::SessionId() << "\tsigblk=" << BlockedSignals() << "\tfds=" << OpenDescriptors()
       << "\n";
  const std::string text = line.str();
  if (std::FILE* file = platform::OpenFileForAppendUnbuffered(fs::path(Env("ORX_FAKE_RECORD")))) {
    platform::WriteUnbuffered(file, text.data(), text.size());
    std::fclose(file);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path self = platform::CurrentExecutablePath();
  std::string role = self.stem().string();
  if (role == "java") role = argc > 1 ? argv[argc - 1] : "java";
  AppendRecord(role);
  const Plan plan = ReadPlan(role);

  const std::string lifetimeText = Env("ORX_FAKE_LIFETIME_MS");
  const uint32_t lifetimeMs = lifetimeText.empty() ? 60000 : static_cast<uint32_t>(std::stoul(lifetimeText));
  const fs::path marker = Env("ORX_FAKE_MARKER");
  const auto start = std::chrono::steady_clock::now();
  bool spawned = false;
  platform::ProcessHandlePtr child;
  while (true) {
    const auto elapsedMs = static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    if (plan.exitAfterMs && elapsedMs >= *plan.exitAfterMs) return plan.exitCode;
    std::error_code ec;
    if (plan.marker && !marker.empty() && fs::exists(marker, ec)) return 0;
    bool spawnDue = plan.spawnAfterMs && elapsedMs >= *plan.spawnAfterMs;
    if (plan.spawnAtFile && !spawned) {
      int64_t atMs = 0;
      if (std::ifstream(fs::path(Env("ORX_FAKE_SPAWN_AT"))) >> atMs) spawnDue = platform::UtcNowMicros() / 1000 >= atMs;
    }
    if (spawnDue && !spawned) {
      platform::ProcessLaunch launch;
      launch.program = plan.spawnOther ? fs::path(Env("ORX_FAKE_OTHER")) : self;
      launch.arguments = " webchild";
      launch.workingFolder = fs::current_path(ec);
      child = platform::StartProcess(launch).process;
      spawned = true;
    }
    if (elapsedMs >= lifetimeMs) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}
