#pragma once
// What the service host needs of the operating system's service control:
// the dispatcher that runs the service main, the control handler and the
// status reports. Windows: the service control manager. Linux: a foreground
// stand-in (see RunServiceDispatcher).

#include <cstdint>
#include <string>

namespace platform {

// Service states, controls and control masks in the values of the Windows
// service API.
enum ServiceState : uint32_t {
  kServiceStopped = 1,
  kServiceStartPending = 2,
  kServiceStopPending = 3,
  kServiceRunning = 4,
};
enum ServiceControl : uint32_t {
  kServiceControlStop = 1,
  kServiceControlInterrogate = 4,
  kServiceControlShutdown = 5,
};
constexpr uint32_t kServiceAcceptStop = 0x1;
constexpr uint32_t kServiceAcceptShutdown = 0x4;
constexpr uint32_t kServiceWin32OwnProcess = 0x10;
// ERROR_SERVICE_SPECIFIC_ERROR: the Win32 exit code that says the service's
// own exit code (serviceSpecificExitCode) tells why it stopped.
constexpr uint32_t kServiceSpecificError = 1066;

// SERVICE_STATUS, member by member.
struct ServiceStatus {
  uint32_t serviceType = kServiceWin32OwnProcess;
  uint32_t currentState = 0;
  uint32_t controlsAccepted = 0;
  uint32_t win32ExitCode = 0;
  uint32_t serviceSpecificExitCode = 0;
  uint32_t checkPoint = 0;
  uint32_t waitHint = 0;
};

using ServiceMainFunction = void (*)(uint32_t argc, wchar_t** argv);
// Called for every control; the dispatcher answers NO_ERROR.
using ServiceControlFunction = void (*)(uint32_t control, void* context);
using ServiceStatusHandle = std::uintptr_t;

// Runs the service main of the one service `name` and returns when it has
// returned: 0, or the system's error code when the dispatcher could not run.
// Windows: StartServiceCtrlDispatcherW. Linux: the foreground stand-in blocks
// SIGTERM, SIGINT, SIGHUP, SIGUSR1 and SIGUSR2 in the calling thread (call it
// before any other thread starts, so that every thread inherits the mask),
// runs the service main on a thread of its own and turns the signals into
// controls on the calling thread: 1 for TERM, INT and HUP, 5 for USR1 and 4
// for USR2. A program that runs it links orx_service_control_hold too, which
// blocks them from the process's start (before any static initialiser), so
// that one sent before this call waits for it instead of ending the process.
// A control that comes before the service's first report is held until that
// report and then delivered (a STOPPED report drops it); after it every
// control is delivered as it comes, a stop or shutdown during START_PENDING
// too (see StopCanArriveWhileStarting). The signals stay blocked after the
// return: those that come then are discarded.
int RunServiceDispatcher(const std::wstring& name, ServiceMainFunction serviceMain);

// Whether a stop or shutdown can reach the handler while the service reports
// START_PENDING. Windows: never, the service manager refuses it to its sender
// (the service accepts no control then). Linux: a signal cannot be refused,
// so the service must carry it out itself.
bool StopCanArriveWhileStarting();

// RegisterServiceCtrlHandlerExW; 0 on failure (see LastErrorCode).
ServiceStatusHandle RegisterServiceControlHandler(const std::wstring& name, ServiceControlFunction handler,
                                                  void* context);

// SetServiceStatus; false on failure (see LastErrorCode). On Linux, with
// NOTIFY_SOCKET set, each report is also one datagram to that socket:
// READY=1 for running, STOPPING=1 for stop pending, EXTEND_TIMEOUT_USEC from
// a wait hint, and a STATUS= line.
bool ReportServiceStatus(ServiceStatusHandle handle, const ServiceStatus& status);

// The calling thread's last system error code (GetLastError, errno).
uint32_t LastErrorCode();

// The system's error code for a thread that could not be created for want
// of resources (ERROR_NOT_ENOUGH_MEMORY, EAGAIN): what a status report
// carries when the service cannot start its threads.
uint32_t NoThreadErrorCode();

// The system's text for an error code, in UTF-8, as the system gives it
// (Windows' texts end with CR LF). Empty when the system has none.
std::string SystemErrorText(uint32_t code);

// Ends the process at once with the exit code (-1 is status 255 on Linux).
[[noreturn]] void ExitProcessNow(int code);

}  // namespace platform
