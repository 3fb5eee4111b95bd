#include "platform/Platform.h"
#include "platform/FileWriteSeam.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

const pid_t g_mainThreadId = static_cast<pid_t>(::syscall(SYS_gettid));

pid_t Gettid() {
  thread_local const pid_t tid = static_cast<pid_t>(::syscall(SYS_gettid));
  return tid;
}

thread_local int t_priority = kPriorityNormal;

// Windows relative priorities mapped onto per-thread nice values. Only
// lowering is applied: raising needs privileges a service does not normally
// have, and the short raises around queue locks would otherwise cost two
// system calls per scheduled task on the fair scheduler, where they buy
// nothing.
int NiceFor(int priority) {
  if (priority >= kPriorityNormal) return 0;
  if (priority <= kPriorityIdle) return 19;
  if (priority == kPriorityBelowNormal) return 2;
  return 5;  // lowest, and anything between idle and lowest
}

const char* AnsiFor(int attribute) {
  switch (attribute & 0x0F) {
    case 2: return "\033[32m";
    case 7: return "\033[37m";
    case 9: return "\033[94m";
    case 10: return "\033[92m";
    case 12: return "\033[91m";
    case 13: return "\033[95m";
    case 14: return "\033[93m";
    case 15: return "\033[0m";
    default: return "\033[0m";
  }
}

}  // namespace

uint32_t CurrentThreadId() { return static_cast<uint32_t>(Gettid()); }

bool IsMainThread() { return Gettid() == g_mainThreadId; }

void AnnounceThreadName(uint32_t threadId, const char* name) {
  if (threadId != CurrentThreadId() || IsMainThread() || name == nullptr) return;
  char shortName[16];
  std::strncpy(shortName, name, sizeof shortName - 1);
  shortName[sizeof shortName - 1] = '\0';
  ::pthread_setname_np(::pthread_self(), shortName);
}

int GetCurrentThreadPriority() { return t_priority; }

void SetCurrentThreadPriority(int priority) {
  if (priority == t_priority) return;
  const int oldNice = NiceFor(t_priority);
  t_priority = priority;
  const int newNice = NiceFor(priority);
  if (newNice == oldNice) return;
  // Raising needs CAP_SYS_NICE; without it the thread keeps its nice value.
  if (::setpriority(PRIO_PROCESS, static_cast<id_t>(Gettid()), newNice) != 0 && errno != EPERM &&
      errno != EACCES) {
    errno = 0;
  }
}

bool PinCurrentThreadToCpu(unsigned cpu) {
  if (cpu >= CPU_SETSIZE) return false;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  // On Linux 0 names the calling thread, not the whole process.
  return ::sched_setaffinity(0, sizeof set, &set) == 0;
}

void SetConsoleColour(int attribute) {
  if (!StdoutIsTerminal()) return;
  std::fputs(AnsiFor(attribute), stdout);
}

void SetConsoleLayout(int, int, int) {}

void WriteStdout(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void FlushStdout() { std::fflush(stdout); }

bool StdoutIsTerminal() {
  static const bool tty = ::isatty(STDOUT_FILENO) == 1;
  return tty;
}

bool StdinIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

std::optional<StdinTerminal> PutTerminalOnStdin() {
  StdinTerminal terminal;
  terminal.controller = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (terminal.controller < 0) return std::nullopt;
  const char* name = ::grantpt(terminal.controller) == 0 && ::unlockpt(terminal.controller) == 0
                         ? ::ptsname(terminal.controller)
                         : nullptr;
  const int side = name != nullptr ? ::open(name, O_RDWR | O_NOCTTY) : -1;
  if (side < 0) {
    ::close(terminal.controller);
    return std::nullopt;
  }
  terminal.savedStdin = ::dup(STDIN_FILENO);
  ::dup2(side, STDIN_FILENO);
  ::close(side);
  return terminal;
}

bool TypeIntoTerminal(const StdinTerminal& terminal, std::string_view text) {
  return ::write(terminal.controller, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void RestoreStdin(const StdinTerminal& terminal) {
  if (terminal.savedStdin < 0) return;
  ::dup2(terminal.savedStdin, STDIN_FILENO);
  ::close(terminal.savedStdin);
}

uint64_t SteadyNowNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

int64_t CurrentThreadCpuNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t ProcessCpuNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t UtcNowMicros() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

std::filesystem::path ProgramDataFolder() {
  const char* dir = std::getenv("ORX_PROGRAMDATA");
  if (dir != nullptr && *dir != '\0') return std::filesystem::path(dir);
  return std::filesystem::path("/var/lib");
}

std::FILE* OpenFileForAppendUnbuffered(const std::filesystem::path& path, std::error_code* error) {
  const auto fail = [error](std::error_code reason) -> std::FILE* {
    if (error != nullptr) *error = reason;
    return nullptr;
  };
  // Without O_NONBLOCK a FIFO in place of the file holds the open (and the
  // thread that logs) until a reader comes.
  // Read as well as write: a shared lock needs a file open for reading.
  const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    // ENXIO: a FIFO without a reader, or a device without its driver.
    if (errno == ENXIO) return fail(NotRegularFileError());
    return fail(std::error_code(errno != 0 ? errno : EIO, std::generic_category()));
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return fail(NotRegularFileError());
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* file = ::fdopen(fd, "ab");
  if (file == nullptr) {
    const int reason = errno != 0 ? errno : EIO;
    ::close(fd);
    return fail(std::error_code(reason, std::generic_category()));
  }
  std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

namespace {

FileStatus StatusOf(const struct stat& status) {
  FileStatus result;
  result.identity.device = static_cast<uint64_t>(status.st_dev);
  result.identity.file = static_cast<uint64_t>(status.st_ino);
  result.size = static_cast<uint64_t>(status.st_size);
  result.links = static_cast<uint64_t>(status.st_nlink);
  return result;
}

// The lock bytes lie at 2^62 and after, where no log file reaches.
constexpr off_t kFirstLockByte = off_t{1} << 62;

bool LockByte(std::FILE* file, unsigned index, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = kFirstLockByte + static_cast<off_t>(index);
  lock.l_len = 1;
  // Locks of the open file description: a lock of one open is not given up
  // when another descriptor of the same file in this process is closed.
  return ::fcntl(::fileno(file), F_OFD_SETLK, &lock) == 0;
}

}  // namespace

std::optional<FileStatus> StatusOfPath(const std::filesystem::path& path, std::error_code* error) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    if (error != nullptr) *error = std::error_code(errno != 0 ? errno : EIO, std::generic_category());
    return std::nullopt;
  }
  return StatusOf(status);
}

std::optional<FileStatus> StatusOfOpenFile(std::FILE* file) {
  struct stat status {};
  if (::fstat(::fileno(file), &status) != 0) return std::nullopt;
  return StatusOf(status);
}

bool TryLockFileByte(std::FILE* file, unsigned index, bool exclusive) {
  return LockByte(file, index, exclusive ? F_WRLCK : F_RDLCK);
}

void UnlockFileByte(std::FILE* file, unsigned index) { LockByte(file, index, F_UNLCK); }

bool RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code* error) {
  int failure = 0;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    failure = errno;
    // A file system without the flag: a second link refuses a taken name too.
    if (failure == EINVAL || failure == ENOSYS) {
      failure = ::link(from.c_str(), to.c_str()) == 0 ? (::unlink(from.c_str()) == 0 ? 0 : errno) : errno;
    }
  }
  if (failure == 0) return true;
  if (error != nullptr) *error = std::error_code(failure, std::generic_category());
  return false;
}

bool WriteUnbuffered(std::FILE* file, const void* data, std::size_t size, std::error_code* error) {
  const int fd = ::fileno(file);
  const char* next = static_cast<const char*>(data);
  std::size_t done = 0;
  int failure = 0;
  while (done < size) {
    const std::size_t allowed = file_seam::AllowedWriteBytes(size - done);
    if (allowed == 0) {
      failure = ENOSPC;
      break;
    }
    const ssize_t written = ::write(fd, next + done, allowed);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      failure = written < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(written);
  }
  if (failure == 0) return true;
  // The file is opened for appending, so what went of this write is its end.
  struct stat status {};
  if (done > 0 && ::fstat(fd, &status) == 0 && static_cast<std::size_t>(status.st_size) >= done) {
    [[maybe_unused]] const int cut = ::ftruncate(fd, status.st_size - static_cast<off_t>(done));
  }
  if (error != nullptr) *error = std::error_code(failure, std::generic_category());
  return false;
}

bool IsNoRoomError(const std::error_code& error) {
  return error == std::errc::no_space_on_device ||
         (error.value() == EDQUOT && (error.category() == std::generic_category() ||
                                      error.category() == std::system_category()));
}

void SetEnv(const char* name, const char* value) {
  if (value == nullptr) {
    ::unsetenv(name);
  } else {
    ::setenv(name, value, 1);
  }
}

const char* OsName() { return "linux"; }

bool RunsUnderWine() { return false; }

}  // namespace platform
