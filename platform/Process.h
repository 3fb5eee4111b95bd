#pragma once
// What the service host needs of the operating system's processes: starting
// a child with its own environment and folder, reading its state, ending it,
// and finding a process that another process started.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A started or opened process. Windows keeps the process and thread handles
// open for the object's life; Linux keeps a pidfd, and for its own children
// the exit status once reaped, so that a reaped id is never signalled.
class ProcessHandle {
 public:
  ~ProcessHandle();
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;

  uint32_t Id() const { return id_; }
  uint32_t ThreadId() const { return threadId_; }

  struct Native;
  ProcessHandle(uint32_t id, uint32_t threadId, std::unique_ptr<Native> native);
  Native& GetNative() { return *native_; }

 private:
  uint32_t id_;
  uint32_t threadId_;
  std::unique_ptr<Native> native_;
};
using ProcessHandlePtr = std::shared_ptr<ProcessHandle>;

// Windows' STILL_ACTIVE: a process's exit code while it runs.
constexpr uint32_t kStillActive = 259;

struct ProcessState {
  bool ok = false;        // false: the system could not tell (error holds why)
  bool running = false;
  uint32_t exitCode = 0;  // once ended; 0xFFFFFFFF when unknown
  uint32_t error = 0;
};
// Judged by the state first and only then by the exit code, so that a child
// that itself ended with 259 is seen as ended.
ProcessState QueryProcessState(ProcessHandle& process);

// How long TerminateProcess waits for its own child to end on Linux.
constexpr uint32_t kTerminateWaitMs = 5000;

// Ends a running process with the exit code. Windows starts the termination
// and returns. Linux sends SIGKILL through the pidfd and waits at most waitMs
// for its own child to end, to reap it: a child in uninterruptible I/O ends
// only when that I/O does, and then the result is false with *error set to
// ETIMEDOUT (a later QueryProcessState reaps it). false with *error set on
// any other failure too.
bool TerminateProcess(ProcessHandle& process, uint32_t exitCode, uint32_t* error,
                      uint32_t waitMs = kTerminateWaitMs);

// The environment as `name=value` entries in the system's order (UTF-8).
std::vector<std::string> CurrentEnvironment();
// One variable (the wide system text on Windows); nothing when unset.
std::optional<std::filesystem::path> EnvironmentPath(const char* name);

struct ProcessLaunch {
  std::filesystem::path program;
  // The arguments as one text after the program's name, as Windows passes
  // them (starting with a blank); Linux splits it by the Windows rules.
  std::string arguments;
  uint32_t creationFlags = 0;
  // Entries for the child's environment; nothing: the host's is inherited.
  std::shared_ptr<const std::vector<std::string>> environment;
  std::filesystem::path workingFolder;
};
struct ProcessStart {
  ProcessHandlePtr process;  // empty on failure
  uint32_t error = 0;
};
// Windows: CreateProcessW with a writable copy of the command line, no handle
// inheritance and a zeroed STARTUPINFOW. Linux: posix_spawn into the folder,
// with no descriptor above 2, an empty signal mask, default signal actions
// and a session of its own (so a Ctrl-C of the host's terminal reaches the
// host only), plus a pidfd.
ProcessStart StartProcess(const ProcessLaunch& launch);

constexpr uint32_t kCreateUnicodeEnvironment = 0x400;

// The argument text split as the Windows C runtime splits a command line.
std::vector<std::string> SplitWindowsCommandLine(std::string_view text);

// Opens another process by id for state queries and termination.
ProcessStart OpenProcessById(uint32_t id);

// Finds the process that a given process started from a Java runtime.
// Windows: WMI ("ROOT\CIMV2", a WQL query on Win32_Process), and a Toolhelp32
// snapshot for systems whose WMI cannot run the query. Linux: /proc (PPid,
// and an exe ending in "/java"). Lives on one thread.
class ChildProcessFinder {
 public:
  enum class Step { InitializeCom, InitializeSecurity, CreateLocator, Connect, SetProxyBlanket };
  struct OpenResult {
    bool ok = false;
    Step failedStep = Step::InitializeCom;
    uint32_t code = 0;
  };
  struct QueryResult {
    bool ok = false;
    uint32_t code = 0;  // the failing result when not ok
    uint32_t id = 0;    // 0 when none was found
  };

  ChildProcessFinder();
  ~ChildProcessFinder();  // releases what Open set up
  ChildProcessFinder(const ChildProcessFinder&) = delete;
  ChildProcessFinder& operator=(const ChildProcessFinder&) = delete;

  OpenResult Open();
  // The query by parent and an image ending in java.exe (java on Linux).
  QueryResult Query(uint32_t parentId);
  // The same answer from a process snapshot.
  uint32_t QuerySnapshot(uint32_t parentId);
  void Close();

  struct Native;

 private:
  std::unique_ptr<Native> native_;
};

// The service host's install folder: "C:\Program Files\ORX\"; on Linux
// $ORX_INSTALL_DIR, else /opt/ORX/.
std::filesystem::path DefaultInstallDirectory();
// ".exe" on Windows, nothing on Linux.
const char* ExecutableSuffix();
// Separates the entries of PATH and of a Java class path: ";" or ":".
char PathListSeparator();

// About the calling process, for the stand-ins of child processes.
uint32_t CurrentProcessId();
uint32_t ParentProcessId();
// The file of the running program.
std::filesystem::path CurrentExecutablePath();
// Linux getsid(0); 0 on Windows.
uint32_t SessionId();
// Windows GetCommandLineW (UTF-8); Linux the arguments after the program's
// name, joined by "|".
std::string CommandLineText();

}  // namespace platform
