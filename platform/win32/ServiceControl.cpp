/*
 * Connects the service control manager to plain function pointers kept in globals.
 * RunServiceDispatcher stores the service main and blocks in the dispatcher, whose trampoline
 * passes argc and argv on. RegisterServiceControlHandler stores one handler and context for the
 * whole process, so registering again replaces them. ReportServiceStatus clears them once a
 * stopped state is reported.
 */
#include "platform/ServiceControl.h"

#include <windows.h>

#include <cstdio>
#include <mutex>

#include "platform/win32/WideText.h"

namespace platform {
namespace {

ServiceMainFunction g_serviceMain = nullptr;

struct HandlerBinding {
  ServiceControlFunction handler;
  void* context;
};
std::mutex g_bindingMutex;
HandlerBinding g_binding{nullptr, nullptr};

void WINAPI ServiceMainTrampoline(DWORD argc, LPWSTR* argv) { g_serviceMain(argc, argv); }

// Copies the binding under the lock and calls the handler outside it, so a handler that reports a
// stopped state, which takes the same mutex, does not deadlock. Every control is answered with
// NO_ERROR.
DWORD WINAPI HandlerTrampoline(DWORD control, DWORD, LPVOID, LPVOID) {
  HandlerBinding binding;
  {
    std::lock_guard<std::mutex> lock(g_bindingMutex);
    binding = g_binding;
  }
  if (binding.handler != nullptr) binding.handler(control, binding.context);
  return NO_ERROR;
}

}  // namespace

// The name is copied because the table needs a writable pointer. Returns 0 once the dispatcher
// returns, otherwise the system error.
int RunServiceDispatcher(const std::wstring& name, ServiceMainFunction serviceMain) {
  g_serviceMain = serviceMain;
  std::wstring serviceName = name;
  SERVICE_TABLE_ENTRYW table[] = {{serviceName.data(), ServiceMainTrampoline}, {nullptr, nullptr}};
  if (!::StartServiceCtrlDispatcherW(table)) return static_cast<int>(::GetLastError());
  return 0;
}

bool StopCanArriveWhileStarting() { return false; }

ServiceStatusHandle RegisterServiceControlHandler(const std::wstring& name, ServiceControlFunction handler,
                                                  void* context) {
  {
    std::lock_guard<std::mutex> lock(g_bindingMutex);
    g_binding = {handler, context};
  }
  // The binding is stored before registering, so a control that arrives right after registration
  // finds the handler.
  return reinterpret_cast<ServiceStatusHandle>(::RegisterServiceCtrlHandlerExW(name.c_str(), HandlerTrampoline, nullptr));
}

bool ReportServiceStatus(ServiceStatusHandle handle, const ServiceStatus& status) {
  if (status.currentState == kServiceStopped) {
    // The handler's context may not outlive the service main.
    std::lock_guard<std::mutex> lock(g_bindingMutex);
    g_binding = {nullptr, nullptr};
  }
  SERVICE_STATUS native{};
  native.dwServiceType = status.serviceType;
  native.dwCurrentState = status.currentState;
  native.dwControlsAccepted = status.controlsAccepted;
  native.dwWin32ExitCode = status.win32ExitCode;
  native.dwServiceSpecificExitCode = status.serviceSpecificExitCode;
  native.dwCheckPoint = status.checkPoint;
  native.dwWaitHint = status.waitHint;
  return ::SetServiceStatus(reinterpret_cast<SERVICE_STATUS_HANDLE>(handle), &native) != FALSE;
}

uint32_t LastErrorCode() { return ::GetLastError(); }

uint32_t NoThreadErrorCode() { return ERROR_NOT_ENOUGH_MEMORY; }

// Returns the system's message text as UTF-8, or an empty string for a code the system does not
// know.
std::string SystemErrorText(uint32_t code) {
  LPWSTR buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer != nullptr) text = win32::Narrow(std::wstring_view(buffer, length));
  if (buffer != nullptr) ::LocalFree(buffer);
  return text;
}

void ExitProcessNow(int code) {
  // Flushes every C output stream first, since the process then ends without returning.
  std::fflush(nullptr);
  ::ExitProcess(static_cast<UINT>(code));
}

}  // namespace platform
