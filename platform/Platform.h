#pragma once
// What the system needs of the operating system. platform/posix and
// platform/win32 implement it; no other folder includes an OS header.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform {

// Relative thread priorities, in the values of the Windows thread API.
enum ThreadPriorityValue : int {
  kPriorityIdle = -15,
  kPriorityLowest = -2,
  kPriorityBelowNormal = -1,
  kPriorityNormal = 0,
  kPriorityAboveNormal = 1,
  kPriorityHighest = 2,
  kPriorityTimeCritical = 15,
};

// The operating system's id of the calling thread (32-bit, as Windows gives it).
uint32_t CurrentThreadId();

// True on the thread that ran main (Linux names the process after it).
bool IsMainThread();

// Announces a thread name to an attached debugger. Windows raises the
// 0x406D1388 exception; Linux sets the kernel's name (15 bytes) of the calling
// thread, except the main thread's, which would rename the process.
void AnnounceThreadName(uint32_t threadId, const char* name);

// The calling thread's relative priority. On Linux the value is kept per
// thread and applied best effort as the thread's nice value.
int GetCurrentThreadPriority();
void SetCurrentThreadPriority(int priority);
// Keeps the calling thread on one processor (numbered from 0); false when the
// system refuses. On Linux the threads it starts from then on inherit this; on
// Windows they do not. For measuring work on one core while its load comes
// from elsewhere.
bool PinCurrentThreadToCpu(unsigned cpu);

// Console text attributes in the Windows console colour numbers
// (7 grey, 9 light blue, 12 light red, 13 light magenta, 14 yellow, 15 white).
void SetConsoleColour(int attribute);
// Writes text to standard output as it stands.
void WriteStdout(std::string_view text);
void FlushStdout();
bool StdoutIsTerminal();
bool StdinIsTerminal();
// For tests of the console programs: makes standard input the terminal side
// of a new pseudo-terminal, until RestoreStdin. Nothing where the system has
// no pseudo-terminals (Windows).
struct StdinTerminal {
  int controller = -1;  // where typed text goes in
  int savedStdin = -1;
};
std::optional<StdinTerminal> PutTerminalOnStdin();
// Writes the text into the terminal as typed input; false when not all of it went.
bool TypeIntoTerminal(const StdinTerminal& terminal, std::string_view text);
// Gives standard input back. The terminal stays open, so a reader still
// waiting on it goes on waiting instead of getting an error.
void RestoreStdin(const StdinTerminal& terminal);
// Widens the console's screen buffer to the given columns (keeping its
// height) and resizes its window in pixels at its current position. Without
// a console (and on Linux, whose terminals size themselves) nothing happens.
void SetConsoleLayout(int bufferColumns, int windowWidthPx, int windowHeightPx);

// High-resolution steady counter in nanoseconds.
uint64_t SteadyNowNs();

// UTC wall-clock time in microseconds since 1970-01-01.
int64_t UtcNowMicros();
// Processor time (user and system) spent so far by the calling thread, and
// by the whole process, in nanoseconds; for figures of what work costs on a
// shared machine, where elapsed time says little.
int64_t CurrentThreadCpuNs();
int64_t ProcessCpuNs();

// The machine-wide application data folder (ProgramData on Windows,
// $ORX_PROGRAMDATA or /var/lib on Linux).
std::filesystem::path ProgramDataFolder();

// Opens a file for appending in binary mode, created when missing, without a
// stdio buffer: each fwrite goes to the file in one write. Takes the path as
// it is (wide on Windows). nullptr on failure, with the system's reason in
// *error when one is given. The open never waits: anything but a regular
// file (a pipe, a device, a socket) is refused with NotRegularFileError.
// Several processes may hold one file so opened and append to it at once
// (each write goes whole to the end of the file); another process may
// rename or delete it while it is open (Windows too), and every process
// holding it may lock it (LockFileByte).
std::FILE* OpenFileForAppendUnbuffered(const std::filesystem::path& path, std::error_code* error = nullptr);

// Which file a path or an open file is: the device (the volume on Windows)
// and the file's number on it. A path still names the file that is open
// when the two agree.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t file = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
struct FileStatus {
  FileIdentity identity;
  uint64_t size = 0;
  uint64_t links = 0;  // names the file has; 0 once it was deleted while open
};
// The status of what a path names (following links); nothing when the path
// names nothing or cannot be read, with the reason in *error when given.
std::optional<FileStatus> StatusOfPath(const std::filesystem::path& path, std::error_code* error = nullptr);
// The status of a file opened by OpenFileForAppendUnbuffered.
std::optional<FileStatus> StatusOfOpenFile(std::FILE* file);

// Advisory locks between the processes that hold one file opened by
// OpenFileForAppendUnbuffered, on a few single bytes (index 0 to 6) far past
// any data, so that they never stand in the way of a write. A lock belongs
// to the open file: another open of the same file, in this process or
// another, is refused a lock that conflicts; closing the file gives its
// locks up. Shared locks of one byte go together, an exclusive one goes
// alone; an open file that holds a byte unlocks it before asking for the
// other kind. Never waits: false when a conflicting lock is held.
bool TryLockFileByte(std::FILE* file, unsigned index, bool exclusive);
void UnlockFileByte(std::FILE* file, unsigned index);

// Renames a file unless the new name is taken (then fails with
// file_exists); on Windows also while it is open elsewhere, if every open
// allows it (OpenFileForAppendUnbuffered does).
bool RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to,
                     std::error_code* error = nullptr);

// The reason given for a path that names something other than a regular file.
std::error_code NotRegularFileError();

// Writes all the bytes to a file opened by OpenFileForAppendUnbuffered, handed
// to the operating system at once (on Linux one write on the descriptor,
// without the stdio layer). false when not all could be written, with the
// reason in *error when one is given; the part that did go (a full disk
// takes what fits) is cut off the file again, so the file never ends in
// part of a write.
bool WriteUnbuffered(std::FILE* file, const void* data, std::size_t size, std::error_code* error = nullptr);

// Whether a write failed for want of room (a full disk or volume, a quota):
// the file itself is still fine, and a later write may go when room returns.
bool IsNoRoomError(const std::error_code& error);

// For tests of a full disk: WriteUnbuffered takes `bytes` more in all, then
// fails as on a full disk (the write that crosses the limit puts what fits
// into the file first, as a full disk does); nullopt lifts the limit.
void LimitUnbufferedWritesForTest(std::optional<uint64_t> bytes);

// Sets (or, with nullptr, removes) an environment variable of this process.
void SetEnv(const char* name, const char* value);

// Process-wide settings for timely media work, held while a media program
// runs. Windows: the real-time priority class and the finest multimedia timer
// period the machine offers. Linux: best effort without a real-time
// scheduling class: the lowest nice value the process may take (down to -10)
// and a timer slack of 1 ms (the counterpart of the 1 ms period), which later
// threads inherit.
struct ProcessTimingState {
  unsigned timerPeriodMs = 0;  // the period requested (Windows); 0 when none was
  bool priorityRaised = false;
  int previousNice = 0;        // Linux
};
ProcessTimingState RaiseProcessTiming();
// Back to the normal priority class and the default timer period.
void RestoreProcessTiming(const ProcessTimingState& state);

// The multimedia timer period to request from the machine's range: the larger
// of the minimum and 1 ms, but never above the maximum.
inline unsigned ChooseTimerPeriodMs(unsigned minimumMs, unsigned maximumMs) {
  const unsigned wanted = minimumMs > 1 ? minimumMs : 1;
  return wanted < maximumMs ? wanted : maximumMs;
}

// Name of the OS for test messages ("linux", "windows").
const char* OsName();

// True when a Windows program runs under wine rather than on Windows itself
// (ntdll offers wine_get_version); false on Linux. Only for the few places
// where wine behaves differently and Windows must keep its own behaviour.
bool RunsUnderWine();

// Sockets, by the native handle that Boost.Asio gives (a file descriptor or
// a SOCKET).
// Wakes a thread blocked in a receive on the socket, so that the thread can
// be joined before the socket is closed: on Linux closing alone does not wake
// it (and would let the descriptor number be reused under the receive).
void InterruptSocketReceive(std::uintptr_t socket);
// Call before each blocking receive on a bus socket: returns once a datagram
// (or an error) is waiting, or the receive was interrupted; the receive then
// does not block for long. Returns at once on Linux. Wine stops waking
// blocking receives on a connected UDP socket once a datagram it sent met a
// closed port, although later datagrams still arrive; under wine this waits
// in a way that still sees them (Windows itself needs no wait).
void WaitUntilReadable(std::uintptr_t socket);
// Lets a socket bound to a multicast port receive only the groups joined on
// that socket; Linux otherwise delivers every group that any socket of the
// host joined on the port. Windows already filters this way.
void LimitMulticastToJoinedGroups(std::uintptr_t socket);
// One datagram of a batch: its bytes and where it goes (the socket address
// that Boost.Asio's endpoint gives with data() and size()).
struct OutgoingDatagram {
  const void* data = nullptr;
  std::size_t size = 0;
  const void* address = nullptr;
  std::size_t addressSize = 0;
};
// Sends the datagrams in order, in as few system calls as the system allows
// (on Linux up to 64 in one); returns how many went out before the first one
// that failed, which is not retried (all of them when none failed).
std::size_t SendDatagrams(std::uintptr_t socket, const OutgoingDatagram* datagrams, std::size_t count);
// A place for one received datagram: the caller's buffer and room for the
// sender's socket address; the receive fills in the two sizes.
struct IncomingDatagram {
  void* buffer = nullptr;
  std::size_t capacity = 0;
  void* address = nullptr;
  std::size_t addressCapacity = 0;
  std::size_t size = 0;         // the datagram's bytes (0 for an empty one)
  std::size_t addressSize = 0;  // the sender's address
};
// Waits for a datagram on a blocking socket, then also takes the ones that
// are already waiting, up to count (on Linux in the same system call;
// Windows takes one); returns how many were taken. On failure returns 0
// with the system's error code in error (0 otherwise). A socket that was
// shut down gives empty datagrams.
std::size_t ReceiveDatagrams(std::uintptr_t socket, IncomingDatagram* slots, std::size_t count, int& error);
// When the datagram last read from the socket arrived, as the kernel stamped
// it (nanoseconds of the system clock); for a loopback peer, the moment it
// was sent. The first call turns the stamping on, so make it once before the
// datagrams come (the system may take a moment to start stamping); a
// datagram that came unstamped gives the time of the call.
// Nothing before the first datagram, or where the system keeps no such stamp
// (Windows).
std::optional<int64_t> LastDatagramArrivalNs(std::uintptr_t socket);

// One IPv4 address of an interface of this host, in host order: the address,
// its netmask and the broadcast address of its network (0 where the
// interface has none, as on loopback).
struct HostAddress {
  uint32_t address = 0;
  uint32_t netmask = 0;
  uint32_t broadcast = 0;
};
// The IPv4 addresses of this host's interfaces that are up, loopback
// included; empty when the system cannot tell.
std::vector<HostAddress> HostAddresses();

}  // namespace platform
