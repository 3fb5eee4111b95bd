#include "platform/Platform.h"
#include "platform/FileWriteSeam.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <knownfolders.h>
#include <shlobj.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

// With mingw-w64, thread_local variables live in emulated TLS, freed by one
// thread-specific key's destructor, while libstdc++ runs their C++
// destructors from another key's. Keys are destroyed in the order they were
// made: when the storage's key comes first, a thread_local's destructor runs
// on freed memory at thread exit (seen as an intermittent crash in the
// codec's per-thread builder). Registering one empty destructor before any
// thread_local is touched makes libstdc++'s key the first.
extern "C" int __cxa_thread_atexit(void (*dtor)(void*), void* object, void* dsoHandle);

namespace {
void NothingToDestroy(void*) {}
[[gnu::constructor(101)]] void OrderThreadExitDestructors() {
  __cxa_thread_atexit(&NothingToDestroy, nullptr, nullptr);
}
}  // namespace

namespace platform {
namespace {

const DWORD g_mainThreadId = ::GetCurrentThreadId();

#pragma pack(push, 8)
struct ThreadNameInfo {
  DWORD type;        // always 0x1000
  LPCSTR name;       // NUL-terminated narrow name
  DWORD threadId;    // the thread being named
  DWORD flags;       // always 0
};
#pragma pack(pop)

constexpr DWORD kSetThreadNameException = 0x406D1388;

LONG WINAPI SwallowThreadNameException(PEXCEPTION_POINTERS info) {
  if (info->ExceptionRecord->ExceptionCode == kSetThreadNameException) {
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

uint32_t CurrentThreadId() { return ::GetCurrentThreadId(); }

bool IsMainThread() { return ::GetCurrentThreadId() == g_mainThreadId; }

void AnnounceThreadName(uint32_t threadId, const char* name) {
  ThreadNameInfo info{0x1000, name, threadId, 0};
  // Without a debugger nobody handles the exception: a first vectored handler
  // continues execution, as the __try/__except of the debugger convention would.
  PVOID handler = ::AddVectoredExceptionHandler(1, SwallowThreadNameException);
  ::RaiseException(kSetThreadNameException, 0, sizeof(info) / sizeof(ULONG_PTR),
                   reinterpret_cast<const ULONG_PTR*>(&info));
  if (handler != nullptr) ::RemoveVectoredExceptionHandler(handler);
}

int GetCurrentThreadPriority() { return ::GetThreadPriority(::GetCurrentThread()); }

void SetCurrentThreadPriority(int priority) { ::SetThreadPriority(::GetCurrentThread(), priority); }

bool PinCurrentThreadToCpu(unsigned cpu) {
  // Windows threads do not inherit this from the thread that starts them;
  // callers that pin a group of threads pin each one.
  if (cpu >= sizeof(DWORD_PTR) * 8) return false;
  return ::SetThreadAffinityMask(::GetCurrentThread(), DWORD_PTR(1) << cpu) != 0;
}

void SetConsoleColour(int attribute) {
  std::fflush(stdout);
  ::SetConsoleTextAttribute(::GetStdHandle(STD_OUTPUT_HANDLE), static_cast<WORD>(attribute));
}

void SetConsoleLayout(int bufferColumns, int windowWidthPx, int windowHeightPx) {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (::GetConsoleScreenBufferInfo(out, &info)) {
    COORD size = info.dwSize;
    size.X = static_cast<SHORT>(bufferColumns);
    ::SetConsoleScreenBufferSize(out, size);
  }
  if (const HWND window = ::GetConsoleWindow()) {
    RECT rect;
    if (::GetWindowRect(window, &rect)) ::MoveWindow(window, rect.left, rect.top, windowWidthPx, windowHeightPx, TRUE);
  }
}

void WriteStdout(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void FlushStdout() { std::fflush(stdout); }

bool StdoutIsTerminal() { return ::_isatty(::_fileno(stdout)) != 0; }

bool StdinIsTerminal() { return ::_isatty(::_fileno(stdin)) != 0; }

std::optional<StdinTerminal> PutTerminalOnStdin() { return std::nullopt; }

bool TypeIntoTerminal(const StdinTerminal&, std::string_view) { return false; }

void RestoreStdin(const StdinTerminal&) {}

uint64_t SteadyNowNs() {
  static const uint64_t frequency = [] {
    LARGE_INTEGER f;
    ::QueryPerformanceFrequency(&f);
    return static_cast<uint64_t>(f.QuadPart);
  }();
  LARGE_INTEGER c;
  ::QueryPerformanceCounter(&c);
  const uint64_t count = static_cast<uint64_t>(c.QuadPart);
  return (count / frequency) * 1000000000ull + ((count % frequency) * 1000000000ull) / frequency;
}

namespace {
// FILETIME durations count 100 ns steps.
int64_t UserPlusKernelNs(const FILETIME& kernel, const FILETIME& user) {
  auto steps = [](const FILETIME& t) {
    return (static_cast<int64_t>(t.dwHighDateTime) << 32) | static_cast<int64_t>(t.dwLowDateTime);
  };
  return (steps(kernel) + steps(user)) * 100;
}
}  // namespace

int64_t CurrentThreadCpuNs() {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetThreadTimes(::GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
  return UserPlusKernelNs(kernel, user);
}

int64_t ProcessCpuNs() {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  return UserPlusKernelNs(kernel, user);
}

int64_t UtcNowMicros() {
  FILETIME ft;
  ::GetSystemTimePreciseAsFileTime(&ft);
  ULARGE_INTEGER t;
  t.LowPart = ft.dwLowDateTime;
  t.HighPart = ft.dwHighDateTime;
  // FILETIME counts 100 ns since 1601-01-01.
  constexpr uint64_t kEpochDiff100ns = 116444736000000000ull;
  return static_cast<int64_t>((t.QuadPart - kEpochDiff100ns) / 10);
}

std::filesystem::path ProgramDataFolder() {
  PWSTR path = nullptr;
  std::filesystem::path result = L"C:\\ProgramData";
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &path)) && path != nullptr) {
    result = std::filesystem::path(path);
  }
  ::CoTaskMemFree(path);
  return result;
}

namespace {

std::error_code LastSystemError() {
  const DWORD code = ::GetLastError();
  if (code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL) {
    return std::make_error_code(std::errc::no_space_on_device);
  }
  return std::error_code(static_cast<int>(code != 0 ? code : ERROR_GEN_FAILURE), std::system_category());
}

HANDLE OsHandle(std::FILE* file) { return reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file))); }

std::optional<FileStatus> StatusOfHandle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return std::nullopt;
  FileStatus status;
  status.identity.device = info.dwVolumeSerialNumber;
  status.identity.file = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  status.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  status.links = info.nNumberOfLinks;
  // A file deleted while open keeps its name until its last handle closes.
  FILE_STANDARD_INFO standard{};
  if (::GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) && standard.DeletePending) {
    status.links = 0;
  }
  return status;
}

// The lock bytes lie at 2^62 and after, where no log file reaches: locks on
// Windows keep other handles from writing the bytes they cover.
constexpr unsigned kAppendTurnByte = 7;  // see WriteUnbuffered

OVERLAPPED LockPlace(unsigned index) {
  const uint64_t byte = (uint64_t{1} << 62) + index;
  OVERLAPPED place{};
  place.Offset = static_cast<DWORD>(byte);
  place.OffsetHigh = static_cast<DWORD>(byte >> 32);
  return place;
}

}  // namespace

std::FILE* OpenFileForAppendUnbuffered(const std::filesystem::path& path, std::error_code* error) {
  const auto fail = [error](std::error_code reason) -> std::FILE* {
    if (error != nullptr) *error = reason;
    return nullptr;
  };
  // Appending only: every write goes whole to the end of the file, also
  // when another process appends at the same time (the C runtime's append
  // mode moves to the end and writes in two steps). Read access lets the
  // file be locked. Shared for deleting too, so that another process that
  // writes the same file can rename it aside to archive it.
  const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | FILE_APPEND_DATA,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail(LastSystemError());
  // A device name (CON, NUL, COM1) opens as a device, not as a log file.
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    ::CloseHandle(handle);
    return fail(NotRegularFileError());
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_APPEND | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(handle);
    return fail(std::error_code(EIO, std::generic_category()));
  }
  std::FILE* file = ::_fdopen(fd, "ab");
  if (file == nullptr) {
    ::_close(fd);
    return fail(std::error_code(EIO, std::generic_category()));
  }
  std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

std::optional<FileStatus> StatusOfPath(const std::filesystem::path& path, std::error_code* error) {
  const HANDLE handle = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    if (error != nullptr) *error = LastSystemError();
    return std::nullopt;
  }
  std::optional<FileStatus> status = StatusOfHandle(handle);
  if (!status && error != nullptr) *error = LastSystemError();
  ::CloseHandle(handle);
  return status;
}

std::optional<FileStatus> StatusOfOpenFile(std::FILE* file) { return StatusOfHandle(OsHandle(file)); }

bool TryLockFileByte(std::FILE* file, unsigned index, bool exclusive) {
  OVERLAPPED place = LockPlace(index);
  const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  return ::LockFileEx(OsHandle(file), flags, 0, 1, 0, &place) != 0;
}

void UnlockFileByte(std::FILE* file, unsigned index) {
  OVERLAPPED place = LockPlace(index);
  ::UnlockFileEx(OsHandle(file), 0, 1, 0, &place);
}

bool RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code* error) {
  if (::MoveFileExW(from.c_str(), to.c_str(), 0)) return true;
  if (error != nullptr) {
    const DWORD code = ::GetLastError();
    *error = code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS ? std::make_error_code(std::errc::file_exists)
                                                                        : LastSystemError();
  }
  return false;
}

bool WriteUnbuffered(std::FILE* file, const void* data, std::size_t size, std::error_code* error) {
  const HANDLE handle = OsHandle(file);
  const std::size_t allowed = file_seam::AllowedWriteBytes(size);
  DWORD done = 0;
  std::error_code failure;
  // Wine appends in two steps (to the end, then the write), so that the
  // lines of two processes can meet; there the appends to one file take
  // turns by a lock, which Windows, appending whole, does not need.
  OVERLAPPED turn = LockPlace(kAppendTurnByte);
  const bool takeTurns =
      allowed > 0 && RunsUnderWine() && ::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &turn);
  if (allowed > 0 && !::WriteFile(handle, data, static_cast<DWORD>(allowed), &done, nullptr)) {
    failure = LastSystemError();
  }
  if (takeTurns) ::UnlockFileEx(handle, 0, 1, 0, &turn);
  if (done == size) return true;
  if (!failure) failure = std::make_error_code(done < allowed ? std::errc::io_error : std::errc::no_space_on_device);
  // What went of this write is the file's end: cut it off again, through a
  // handle that may write anywhere.
  LARGE_INTEGER length{};
  if (done > 0 && ::GetFileSizeEx(handle, &length) && length.QuadPart >= static_cast<LONGLONG>(done)) {
    const HANDLE writable =
        ::ReOpenFile(handle, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (writable != INVALID_HANDLE_VALUE) {
      LARGE_INTEGER cut{};
      cut.QuadPart = length.QuadPart - static_cast<LONGLONG>(done);
      if (::SetFilePointerEx(writable, cut, nullptr, FILE_BEGIN)) ::SetEndOfFile(writable);
      ::CloseHandle(writable);
    }
  }
  if (error != nullptr) *error = failure;
  return false;
}

bool IsNoRoomError(const std::error_code& error) {
  // ERROR_DISK_QUOTA_EXCEEDED, which mingw-w64's headers lack.
  constexpr int kDiskQuotaExceeded = 1295;
  if (error == std::errc::no_space_on_device) return true;
  if (error.category() != std::system_category()) return false;
  return error.value() == ERROR_DISK_FULL || error.value() == ERROR_HANDLE_DISK_FULL ||
         error.value() == kDiskQuotaExceeded;
}

void SetEnv(const char* name, const char* value) {
  std::string entry = std::string(name) + "=" + (value ? value : "");
  ::_putenv(entry.c_str());
  ::SetEnvironmentVariableA(name, value);
}

const char* OsName() { return "windows"; }

bool RunsUnderWine() {
  static const bool underWine = [] {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return underWine;
}

}  // namespace platform
