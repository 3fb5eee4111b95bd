/*
 * Starts, opens, watches and kills processes on Linux, each ProcessHandle carrying a Native record
 * of a pidfd, whether the process is our own child, and a cached end. StartProcess spawns a child
 * with posix_spawn and marks it as ours, while OpenProcessById reaches an existing process through
 * a pidfd only. QueryProcessState and TerminateProcess both go through QueryLocked under the
 * record's mutex, so a child is reaped once and its cached exit code answers every later call.
 * ChildProcessFinder scans /proc for a java child of a given parent, and the remaining functions
 * read process and environment facts from the system.
 */
#include "platform/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

extern char** environ;

namespace platform {

// pidfd stays -1 when pidfd_open failed; once ended is set, queries answer from exitCode and never
// touch the process id again.
struct ProcessHandle::Native {
  int pidfd = -1;
  bool isChild = false;  // ours to reap with waitpid
  std::mutex mutex;
  bool ended = false;
  uint32_t exitCode = 0;
};

namespace {

// Raw system calls that return -1 with errno set on failure, which callers read straight after.
int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int PidfdSendSignal(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// Monotonic milliseconds, so deadlines do not move when the wall clock is changed.
uint64_t SteadyNowMs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

// A normal exit gives its status, a signal gives 128 plus its number (SIGKILL, 9, gives 137),
// anything else gives 0xFFFFFFFF.
uint32_t ExitCodeOf(int status) {
  if (WIFEXITED(status)) return static_cast<uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return 128 + static_cast<uint32_t>(WTERMSIG(status));
  return 0xFFFFFFFF;
}

// The state under the native's lock: reaps our own child once, so that its
// id is never signalled after the system may have given it to another process.
ProcessState QueryLocked(pid_t pid, ProcessHandle::Native& native) {
  ProcessState state;
  if (native.ended) {
    state.ok = true;
    state.exitCode = native.exitCode;
    return state;
  }
  if (native.isChild) {
    int status = 0;
    // WNOHANG makes this a poll: 0 means still running, pid means it ended and is now reaped, -1
    // leaves errno as the error with ok false.
    const pid_t result = ::waitpid(pid, &status, WNOHANG);
    if (result == 0) {
      state.ok = state.running = true;
      return state;
    }
    if (result == pid) {
      native.ended = true;
      native.exitCode = ExitCodeOf(status);
      state.ok = true;
      state.exitCode = native.exitCode;
      return state;
    }
    state.error = static_cast<uint32_t>(errno);
    return state;
  }
  // Neither our child nor reachable through a pidfd, so there is nothing to watch and the query
  // fails with EBADF.
  if (native.pidfd < 0) {
    state.error = EBADF;
    return state;
  }
  // A zero-timeout poll: the pidfd reads as ready once the process has ended.
  pollfd ready{native.pidfd, POLLIN, 0};
  const int result = ::poll(&ready, 1, 0);
  if (result < 0) {
    state.error = static_cast<uint32_t>(errno);
    return state;
  }
  state.ok = true;
  if (result == 0) {
    state.running = true;
    return state;
  }
  // Not our child: its exit code is its parent's to read.
  native.ended = true;
  // The end is cached so later queries and TerminateProcess skip the process from then on.
  native.exitCode = 0xFFFFFFFF;
  state.exitCode = native.exitCode;
  return state;
}

// True for paths such as /usr/bin/java, false for /usr/bin/javac or a bare "java", which is
// shorter than the suffix.
bool IsJavaExecutable(const std::string& exe) {
  static constexpr std::string_view kSuffix = "/java";
  return exe.size() >= kSuffix.size() && exe.compare(exe.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

// The parent's id from /proc/<id>/stat: "id (name) state parent ...", where
// the name may itself hold blanks and parentheses.
uint32_t ParentOf(const std::string& procEntry) {
  const std::string path = "/proc/" + procEntry + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buffer[512];
  // A failed open or read gives 0, which matches no real parent.
  const ssize_t length = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (length <= 0) return 0;
  buffer[length] = '\0';
  // The last ')' closes the name even when the name holds ')' itself; after it come a blank, the
  // state letter and another blank.
  const char* end = std::strrchr(buffer, ')');
  // Guards the reads of end[1] and end[2] against a line cut short.
  if (end == nullptr || end[1] == '\0' || end[2] == '\0') return 0;
  // For "12 (a) b) S 7 ..." end+3 points at " 7"; strtoul skips the blank and gives 7.
  return static_cast<uint32_t>(std::strtoul(end + 3, nullptr, 10));  // after ") S "
}

bool IsJavaProcess(const std::string& id) {
  std::error_code ec;
  // A link that cannot be read, as for a process that has meanwhile gone, counts as not java.
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/" + id + "/exe", ec);
  return !ec && IsJavaExecutable(exe.string());
}

uint32_t FindJavaChild(uint32_t parentId) {
  uint32_t found = 0;
  std::error_code ec;
  // When /proc cannot be opened ec is set and the loop runs zero times, so 0 comes back.
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // Only all-digit names are process entries; names such as "self" are skipped.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // When several java children match, the last one listed wins; 0 means none was found.
    if (ParentOf(name) == parentId && IsJavaProcess(name)) found = static_cast<uint32_t>(std::stoul(name));
  }
  return found;
}

// Waits at most waitMs for our own child to end and reaps it. A killed
// child still in uninterruptible I/O (a hung disk or network file system)
// ends only when that I/O does; the caller must not hang with it.
bool WaitForChildEnd(pid_t pid, ProcessHandle::Native& native, uint32_t waitMs) {
  const uint64_t deadline = SteadyNowMs() + waitMs;
  for (;;) {
    int status = 0;
    const pid_t result = ::waitpid(pid, &status, WNOHANG);
    if (result == pid) {
      native.ended = true;
      native.exitCode = ExitCodeOf(status);
      return true;
    }
    if (result < 0 && errno != EINTR) {
      // Reaped elsewhere: nothing is left to wait for.
      native.ended = true;
      native.exitCode = 0xFFFFFFFF;
      return true;
    }
    const uint64_t now = SteadyNowMs();
    if (now >= deadline) return false;
    const int left = static_cast<int>(deadline - now);
    // After the pidfd turns ready the loop goes round again so that waitpid reaps the child.
    if (native.pidfd >= 0) {
      // The pidfd turns readable when the child has ended.
      pollfd ended{native.pidfd, POLLIN, 0};
      ::poll(&ended, 1, left);
    } else {
      ::usleep(static_cast<useconds_t>(std::min(left, 10)) * 1000);
    }
  }
}

}  // namespace

ProcessHandle::ProcessHandle(uint32_t id, uint32_t threadId, std::unique_ptr<Native> native)
    : id_(id), threadId_(threadId), native_(std::move(native)) {}

// Only the pidfd is closed; the process is neither waited for nor reaped here.
ProcessHandle::~ProcessHandle() {
  if (native_ && native_->pidfd >= 0) ::close(native_->pidfd);
}

// The lock serializes with TerminateProcess, so a reap and a signal never interleave on one
// handle.
ProcessState QueryProcessState(ProcessHandle& process) {
  ProcessHandle::Native& native = process.GetNative();
  std::lock_guard<std::mutex> lock(native.mutex);
  return QueryLocked(static_cast<pid_t>(process.Id()), native);
}

// The unnamed second argument is not used. A process already known to have ended counts as
// terminated without any signal.
bool TerminateProcess(ProcessHandle& process, uint32_t, uint32_t* error, uint32_t waitMs) {
  ProcessHandle::Native& native = process.GetNative();
  std::lock_guard<std::mutex> lock(native.mutex);
  const pid_t pid = static_cast<pid_t>(process.Id());
  const ProcessState state = QueryLocked(pid, native);
  // An error from the query (ok false) still goes on to the kill attempt.
  if (state.ok && !state.running) return true;
  int result = -1;
  if (native.pidfd >= 0) {
    // A pidfd names exactly the opened process, even if its id has been given to another since.
    result = PidfdSendSignal(native.pidfd, SIGKILL);
  } else if (native.isChild) {
    // Not reaped yet, so the id is still this child's.
    result = ::kill(pid, SIGKILL);
  } else {
    errno = EBADF;
  }
  if (result != 0) {
    if (error != nullptr) *error = static_cast<uint32_t>(errno);
    return false;
  }
  // Only our own child is waited for; for any other process success means the signal was
  // delivered.
  if (native.isChild && !WaitForChildEnd(pid, native, waitMs)) {
    if (error != nullptr) *error = ETIMEDOUT;
    return false;
  }
  return true;
}

std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> entries;
  // Each entry is copied as a "NAME=value" string.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

// An unset variable gives nullopt, a set but empty one an empty path.
std::optional<std::filesystem::path> EnvironmentPath(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::filesystem::path(value);
}

// Blanks and tabs separate arguments outside quotes; quotes toggle quoting and are dropped;
// backslashes count only before a quote.
std::vector<std::string> SplitWindowsCommandLine(std::string_view text) {
  std::vector<std::string> arguments;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (true) {
    while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i >= n) break;
    std::string argument;
    bool quoted = false;
    while (i < n) {
      const char c = text[i];
      if (!quoted && (c == ' ' || c == '\t')) break;
      if (c == '\\') {
        std::size_t count = 0;
        while (i < n && text[i] == '\\') ++count, ++i;
        if (i < n && text[i] == '"') {
          argument.append(count / 2, '\\');
          if (count % 2 == 1) {
            argument.push_back('"');
            ++i;
          }
        } else {
          argument.append(count, '\\');
        }
      } else if (c == '"') {
        // Inside quotes a doubled quote gives one literal quote and keeps quoting on: "a""b" gives
        // a"b.
        if (quoted && i + 1 < n && text[i + 1] == '"') {
          argument.push_back('"');
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        argument.push_back(c);
        ++i;
      }
    }
    // An argument is pushed even when empty, so "" yields one empty argument.
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

ProcessStart StartProcess(const ProcessLaunch& launch) {
  ProcessStart result;
  const std::string program = launch.program.string();
  std::vector<std::string> arguments = SplitWindowsCommandLine(launch.arguments);
  // argv[0] is the program path itself, ahead of the split arguments.
  arguments.insert(arguments.begin(), program);
  std::vector<char*> argv;
  // argv points into the strings of arguments, which must outlive the posix_spawn call.
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment;
  std::vector<char*> envp;
  // With no environment given, the child receives this process's environ instead.
  if (launch.environment) {
    environment = *launch.environment;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attributes);
  const std::string folder = launch.workingFolder.string();
  // An empty folder leaves the child in this process's working directory.
  if (!folder.empty()) ::posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  // The host's sockets are not close-on-exec; children inherit none of them.
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The child starts with nothing blocked and every signal at its default action, whatever this
  // process blocks or ignores; SETSID puts it in a session of its own.
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setsigdefault(&attributes, &all);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int error = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(),
                                  launch.environment ? envp.data() : environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  // posix_spawn returns its error number directly rather than through errno.
  if (error != 0) {
    result.error = static_cast<uint32_t>(error);
    return result;
  }
  auto native = std::make_unique<ProcessHandle::Native>();
  native->isChild = true;
  // If pidfd_open fails the child is still watched and reaped through waitpid, since isChild is
  // set.
  native->pidfd = PidfdOpen(pid);
  result.process = std::make_shared<ProcessHandle>(static_cast<uint32_t>(pid), 0, std::move(native));
  return result;
}

ProcessStart OpenProcessById(uint32_t id) {
  ProcessStart result;
  // Id 0 is refused as ESRCH before any system call is made.
  const int pidfd = id == 0 ? -1 : PidfdOpen(static_cast<pid_t>(id));
  if (pidfd < 0) {
    result.error = id == 0 ? static_cast<uint32_t>(ESRCH) : static_cast<uint32_t>(errno);
    return result;
  }
  auto native = std::make_unique<ProcessHandle::Native>();
  native->pidfd = pidfd;
  // isChild stays false: this process can be signalled through its pidfd, but its exit code stays
  // 0xFFFFFFFF.
  result.process = std::make_shared<ProcessHandle>(id, 0, std::move(native));
  return result;
}

// No native state is kept: each query scans /proc afresh.
struct ChildProcessFinder::Native {};

ChildProcessFinder::ChildProcessFinder() = default;
ChildProcessFinder::~ChildProcessFinder() = default;

// Open has nothing to acquire, so it always reports success.
ChildProcessFinder::OpenResult ChildProcessFinder::Open() {
  OpenResult result;
  result.ok = true;
  return result;
}

ChildProcessFinder::QueryResult ChildProcessFinder::Query(uint32_t parentId) {
  QueryResult result;
  result.ok = true;
  result.id = FindJavaChild(parentId);
  return result;
}

uint32_t ChildProcessFinder::QuerySnapshot(uint32_t parentId) { return FindJavaChild(parentId); }

void ChildProcessFinder::Close() {}

// ORX_INSTALL_DIR overrides the default only when set and non-empty.
std::filesystem::path DefaultInstallDirectory() {
  const char* dir = std::getenv("ORX_INSTALL_DIR");
  if (dir != nullptr && *dir != '\0') return std::filesystem::path(dir);
  return std::filesystem::path("/opt/ORX/");
}

const char* ExecutableSuffix() { return ""; }

char PathListSeparator() { return ':'; }

uint32_t CurrentProcessId() { return static_cast<uint32_t>(::getpid()); }

uint32_t ParentProcessId() { return static_cast<uint32_t>(::getppid()); }

std::filesystem::path CurrentExecutablePath() {
  std::error_code ec;
  // A link that cannot be read gives an empty path.
  return std::filesystem::read_symlink("/proc/self/exe", ec);
}

// getsid(0) is this process's session; a failure's -1 becomes 0xFFFFFFFF.
uint32_t SessionId() { return static_cast<uint32_t>(::getsid(0)); }

// Joins every argument except argv[0] with "|": a command line of prog, -a, b gives "-a|b", and
// prog alone gives an empty string.
std::string CommandLineText() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  const std::string raw = content.str();
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start < raw.size()) {
    const std::size_t end = raw.find('\0', start);
    parts.push_back(raw.substr(start, end == std::string::npos ? std::string::npos : end - start));
    // A piece with no closing NUL is kept whole and ends the loop.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::string text;
  for (std::size_t k = 1; k < parts.size(); ++k) text += (k > 1 ? "|" : "") + parts[k];
  return text;
}

}  // namespace platform
