/*
 * Maps the platform process interface onto Win32. StartProcess and OpenProcessById wrap a new or
 * existing process in a shared ProcessHandle. Its Native part owns the raw handles until the
 * destructor closes them, and the state and terminate calls act on that handle. ChildProcessFinder
 * finds a Java child of a parent either through WMI, which is usable only between Open and Close,
 * or through a snapshot that needs neither. The remaining functions read the environment, the
 * current process and its paths.
 */
#include "platform/Process.h"

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <tlhelp32.h>
#include <wbemidl.h>

#include <cwctype>

#include "platform/win32/WideText.h"

namespace platform {

// Owned by one ProcessHandle. The thread handle stays null for a process opened by id, and only
// non-null handles are closed.
struct ProcessHandle::Native {
  HANDLE process = nullptr;
  HANDLE thread = nullptr;
};

ProcessHandle::ProcessHandle(uint32_t id, uint32_t threadId, std::unique_ptr<Native> native)
    : id_(id), threadId_(threadId), native_(std::move(native)) {}

// native_ is used unchecked, so every ProcessHandle must be built with a non-null Native.
ProcessHandle::~ProcessHandle() {
  if (native_->thread != nullptr) ::CloseHandle(native_->thread);
  if (native_->process != nullptr) ::CloseHandle(native_->process);
}

// A zero-timeout wait decides whether the process is running, because an exit code alone cannot
// tell a live process from one that exited with the still-active value. A failed wait or a failed
// exit-code read sets only error.
ProcessState QueryProcessState(ProcessHandle& process) {
  ProcessState state;
  const DWORD wait = ::WaitForSingleObject(process.GetNative().process, 0);
  if (wait == WAIT_TIMEOUT) {
    state.ok = state.running = true;
    return state;
  }
  DWORD code = 0;
  if (wait != WAIT_OBJECT_0 || !::GetExitCodeProcess(process.GetNative().process, &code)) {
    state.error = ::GetLastError();
    return state;
  }
  state.ok = true;
  state.exitCode = code;
  return state;
}

// The last parameter is ignored on this platform. error is written only on failure, and only when
// a pointer is given.
bool TerminateProcess(ProcessHandle& process, uint32_t exitCode, uint32_t* error, uint32_t) {
  if (::TerminateProcess(process.GetNative().process, exitCode)) return true;
  if (error != nullptr) *error = ::GetLastError();
  return false;
}

std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> entries;
  LPWCH block = ::GetEnvironmentStringsW();
  if (block == nullptr) return entries;
  // The block ends with an empty entry, so A=1\0B=2\0\0 yields {"A=1", "B=2"}. Every entry is
  // copied unfiltered.
  for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
    entries.push_back(win32::Narrow(entry));
  }
  ::FreeEnvironmentStringsW(block);
  return entries;
}

std::optional<std::filesystem::path> EnvironmentPath(const char* name) {
  const std::wstring wideName = win32::Widen(name);
  // Called without a buffer, this returns the size including the terminating NUL, or 0 when the
  // variable is unset. The second call returns the length without the NUL. For C:\jdk the buffer
  // is 7 and the resize trims it to 6.
  const DWORD size = ::GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  const DWORD length = ::GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
  value.resize(length);
  return std::filesystem::path(value);
}

ProcessStart StartProcess(const ProcessLaunch& launch) {
  ProcessStart result;
  // CreateProcessW may write into the command line, so it gets a copy.
  std::wstring commandLine = win32::Widen(launch.arguments);
  // Each entry ends in a NUL and the block ends in one more, so {A=1, B=2} becomes A=1\0B=2\0\0.
  // CreateProcessW reads such a wide block only when creationFlags include
  // CREATE_UNICODE_ENVIRONMENT.
  std::wstring environment;
  if (launch.environment) {
    for (const std::string& entry : *launch.environment) {
      environment += win32::Widen(entry);
      environment.push_back(L'\0');
    }
    environment.push_back(L'\0');
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  const std::wstring program = launch.program.wstring();
  const std::wstring folder = launch.workingFolder.wstring();
  // No handles are inherited. An empty command line or folder is passed as null, so the child gets
  // the program name alone or the parent's current directory.
  if (!::CreateProcessW(program.c_str(), commandLine.empty() ? nullptr : commandLine.data(), nullptr, nullptr, FALSE,
                        launch.creationFlags, launch.environment ? environment.data() : nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup, &info)) {
    result.error = ::GetLastError();
    return result;
  }
  auto native = std::make_unique<ProcessHandle::Native>();
  native->process = info.hProcess;
  native->thread = info.hThread;
  result.process = std::make_shared<ProcessHandle>(info.dwProcessId, info.dwThreadId, std::move(native));
  return result;
}

ProcessStart OpenProcessById(uint32_t id) {
  ProcessStart result;
  // SYNCHRONIZE as well: the state is read by waiting on the handle.
  const HANDLE process = ::OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, id);
  if (process == nullptr) {
    result.error = ::GetLastError();
    return result;
  }
  auto native = std::make_unique<ProcessHandle::Native>();
  native->process = process;
  result.process = std::make_shared<ProcessHandle>(id, 0, std::move(native));
  return result;
}

namespace {

bool EndsWithJavaExe(const wchar_t* image) {
  static constexpr std::wstring_view kImage = L"java.exe";
  const std::wstring_view name(image);
  if (name.size() < kImage.size()) return false;
  for (std::size_t k = 0; k < kImage.size(); ++k) {
    if (std::towlower(name[name.size() - kImage.size() + k]) != kImage[k]) return false;
  }
  return true;
}

}  // namespace

struct ChildProcessFinder::Native {
  bool comInitialized = false;
  IWbemLocator* locator = nullptr;
  IWbemServices* services = nullptr;
};

ChildProcessFinder::ChildProcessFinder() : native_(std::make_unique<Native>()) {}

ChildProcessFinder::~ChildProcessFinder() { Close(); }

// Stops at the first failing step and records that step and its HRESULT; anything acquired before
// it is left for Close. COM is initialized per thread, so Close belongs on the thread that called
// Open.
ChildProcessFinder::OpenResult ChildProcessFinder::Open() {
  OpenResult result;
  auto fail = [&result](Step step, HRESULT hr) {
    result.failedStep = step;
    result.code = static_cast<uint32_t>(hr);
    return result;
  };
  // S_FALSE, returned for a thread already in the multithreaded apartment, also counts as success
  // and is balanced by Close's CoUninitialize.
  HRESULT hr = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(hr)) return fail(Step::InitializeCom, hr);
  native_->comInitialized = true;
  hr = ::CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT, RPC_C_IMP_LEVEL_IMPERSONATE,
                              nullptr, EOAC_NONE, nullptr);
  // Security is set once per process; a second lookup finds it set already.
  if (FAILED(hr) && hr != RPC_E_TOO_LATE) return fail(Step::InitializeSecurity, hr);
  hr = ::CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                          reinterpret_cast<void**>(&native_->locator));
  if (FAILED(hr)) return fail(Step::CreateLocator, hr);
  BSTR nameSpace = ::SysAllocString(L"ROOT\\CIMV2");
  hr = native_->locator->ConnectServer(nameSpace, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &native_->services);
  ::SysFreeString(nameSpace);
  if (FAILED(hr)) return fail(Step::Connect, hr);
  hr = ::CoSetProxyBlanket(native_->services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                           RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
  if (FAILED(hr)) return fail(Step::SetProxyBlanket, hr);
  result.ok = true;
  return result;
}

// Without a successful Open this reports E_POINTER and runs no query.
ChildProcessFinder::QueryResult ChildProcessFinder::Query(uint32_t parentId) {
  QueryResult result;
  if (native_->services == nullptr) {
    result.code = static_cast<uint32_t>(E_POINTER);
    return result;
  }
  const std::wstring text = L"SELECT ProcessId FROM Win32_Process WHERE ParentProcessId = " +
                            std::to_wstring(parentId) + L" AND ExecutablePath LIKE '%java.exe'";
  BSTR language = ::SysAllocString(L"WQL");
  BSTR query = ::SysAllocString(text.c_str());
  IEnumWbemClassObject* enumerator = nullptr;
  const HRESULT hr = native_->services->ExecQuery(
      language, query, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr, &enumerator);
  ::SysFreeString(language);
  ::SysFreeString(query);
  if (FAILED(hr)) {
    result.code = static_cast<uint32_t>(hr);
    return result;
  }
  result.ok = true;
  // Every returned row overwrites id, so with several Java children the last one enumerated wins.
  // With none, ok is still true and id keeps its initial value.
  while (true) {
    IWbemClassObject* object = nullptr;
    ULONG returned = 0;
    enumerator->Next(WBEM_INFINITE, 1, &object, &returned);
    if (returned == 0 || object == nullptr) break;
    VARIANT value;
    ::VariantInit(&value);
    if (SUCCEEDED(object->Get(L"ProcessId", 0, &value, nullptr, nullptr))) result.id = value.uintVal;
    ::VariantClear(&value);
    object->Release();
  }
  enumerator->Release();
  return result;
}

// Needs no Open. It applies the same parent and image test over a process snapshot and keeps the
// last match. It returns 0 when nothing matches or the snapshot fails.
uint32_t ChildProcessFinder::QuerySnapshot(uint32_t parentId) {
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  uint32_t found = 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID == parentId && EndsWithJavaExe(entry.szExeFile)) found = entry.th32ProcessID;
  }
  ::CloseHandle(snapshot);
  return found;
}

// Nulls what it releases, so the destructor's Close after an explicit one releases nothing twice.
void ChildProcessFinder::Close() {
  if (native_->services != nullptr) native_->services->Release();
  if (native_->locator != nullptr) native_->locator->Release();
  native_->services = nullptr;
  native_->locator = nullptr;
  if (native_->comInitialized) ::CoUninitialize();
  native_->comInitialized = false;
}

std::filesystem::path DefaultInstallDirectory() { return std::filesystem::path(L"C:\\Program Files\\ORX\\"); }

const char* ExecutableSuffix() { return ".exe"; }

char PathListSeparator() { return ';'; }

uint32_t CurrentProcessId() { return ::GetCurrentProcessId(); }

// Returns 0 when the snapshot fails or this process's own entry is not found.
uint32_t ParentProcessId() {
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  const DWORD self = ::GetCurrentProcessId();
  uint32_t parent = 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == self) parent = entry.th32ParentProcessID;
  }
  ::CloseHandle(snapshot);
  return parent;
}

// A path that does not fit fills the buffer exactly, so a length equal to the size means
// truncation. The buffer then doubles, 260, 520, 1040, until the path fits.
std::filesystem::path CurrentExecutablePath() {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      return std::filesystem::path(path);
    }
    path.resize(path.size() * 2);
  }
}

uint32_t SessionId() { return 0; }

std::string CommandLineText() { return win32::Narrow(::GetCommandLineW()); }

}  // namespace platform
