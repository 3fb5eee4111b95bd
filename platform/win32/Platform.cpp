#include "platform/Platform.h"
#include "platform/FileWriteSeam.h"

#include <windows.h>
#include <io.h>
#include <knownfolders.h>
#include <shlobj.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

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

std::FILE* OpenFileForAppendUnbuffered(const std::filesystem::path& path, std::error_code* error) {
  std::FILE* file = ::_wfopen(path.c_str(), L"ab");
  if (file == nullptr) {
    if (error != nullptr) *error = std::error_code(errno != 0 ? errno : EIO, std::generic_category());
    return nullptr;
  }
  // A device name (CON, NUL, COM1) opens as a device, not as a log file.
  struct _stat64 status {};
  if (::_fstat64(::_fileno(file), &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG) {
    std::fclose(file);
    if (error != nullptr) *error = NotRegularFileError();
    return nullptr;
  }
  std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

bool WriteUnbuffered(std::FILE* file, const void* data, std::size_t size, std::error_code* error) {
  const std::size_t allowed = file_seam::AllowedWriteBytes(size);
  errno = 0;
  const std::size_t done = allowed > 0 ? std::fwrite(data, 1, allowed, file) : 0;
  if (done == size) return true;
  const int failure = done < allowed && errno != 0 ? errno : (done < allowed ? EIO : ENOSPC);
  std::clearerr(file);
  // The file is opened for appending, so what went of this write is its end.
  const int fd = ::_fileno(file);
  const __int64 length = ::_filelengthi64(fd);
  if (done > 0 && length >= static_cast<__int64>(done)) ::_chsize_s(fd, length - static_cast<__int64>(done));
  if (error != nullptr) *error = std::error_code(failure, std::generic_category());
  return false;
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
