#include "platform/ServiceControl.h"

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/posix/ControlSignals.h"

namespace platform {
namespace {

std::mutex g_handlerMutex;  // everything below
ServiceControlFunction g_handler = nullptr;
void* g_handlerContext = nullptr;
// The service's last report: its state (0 before the first).
uint32_t g_reportedState = 0;
// A control that came before the service's first report (0: none).
uint32_t g_heldControl = 0;

uint32_t ControlForSignal(int signal) {
  switch (signal) {
    case SIGUSR1: return kServiceControlShutdown;
    case SIGUSR2: return kServiceControlInterrogate;
    default: return kServiceControlStop;  // TERM, INT, HUP
  }
}

// A control and where it goes; no handler: nothing to call.
struct Delivery {
  ServiceControlFunction handler = nullptr;
  void* context = nullptr;
  uint32_t control = 0;
};

// Under g_handlerMutex.
Delivery BoundTo(uint32_t control) { return Delivery{g_handler, g_handlerContext, control}; }

// A signal cannot be refused: one that comes before the service could read
// its own state is held, not lost. From the first report on, a stop reaches
// the service as it comes, so that a start that stalls cannot hold it.
Delivery TakeControl(uint32_t control) {
  std::lock_guard<std::mutex> lock(g_handlerMutex);
  if (g_reportedState == 0) {
    if (g_heldControl == 0 && control != kServiceControlInterrogate) g_heldControl = control;
    return {};
  }
  return BoundTo(control);
}

// The held control, once the service has reported.
Delivery TakeHeldControl() {
  std::lock_guard<std::mutex> lock(g_handlerMutex);
  if (g_heldControl == 0 || g_reportedState == 0) return {};
  const uint32_t control = g_heldControl;
  g_heldControl = 0;
  return BoundTo(control);
}

// Called without the lock, as on Windows: the handler reads the status
// under the service's own lock, which the service main holds while its
// STOPPED report takes this one, so holding it here could hang the stop.
// The report clears the binding under this lock: no control that comes
// after it reaches the handler.
void Deliver(const Delivery& delivery) {
  if (delivery.handler != nullptr) delivery.handler(delivery.control, delivery.context);
}

const char* StateName(uint32_t state) {
  switch (state) {
    case kServiceStopped: return "STOPPED";
    case kServiceStartPending: return "START_PENDING";
    case kServiceStopPending: return "STOP_PENDING";
    case kServiceRunning: return "RUNNING";
    default: return "UNKNOWN";
  }
}

// The service manager's notification protocol: one datagram of
// newline-separated assignments to the socket named by NOTIFY_SOCKET
// (a leading '@' names an abstract socket).
void NotifyServiceManager(const ServiceStatus& status) {
  const char* socketName = std::getenv("NOTIFY_SOCKET");
  if (socketName == nullptr || socketName[0] == '\0') return;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t length = std::strlen(socketName);
  if (length >= sizeof address.sun_path) return;
  std::memcpy(address.sun_path, socketName, length);
  if (address.sun_path[0] == '@') address.sun_path[0] = '\0';
  std::string text;
  if (status.currentState == kServiceRunning) text += "READY=1\n";
  if (status.currentState == kServiceStopPending) text += "STOPPING=1\n";
  if (status.waitHint > 0) {
    text += "EXTEND_TIMEOUT_USEC=" + std::to_string(static_cast<uint64_t>(status.waitHint) * 1000) + "\n";
  }
  text += std::string("STATUS=") + StateName(status.currentState) + " check point " +
          std::to_string(status.checkPoint) + " exit code " + std::to_string(status.win32ExitCode) + "\n";
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  ::sendto(fd, text.data(), text.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
           static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length));
  ::close(fd);
}

}  // namespace

bool StopCanArriveWhileStarting() { return true; }

int RunServiceDispatcher(const std::wstring& name, ServiceMainFunction serviceMain) {
  // Already blocked in a program that links the hold at its start; a signal
  // that came since is pending and taken by the first wait below.
  const sigset_t controls = posix::ControlSignals();
  if (const int error = ::pthread_sigmask(SIG_BLOCK, &controls, nullptr); error != 0) return error;
  {
    std::lock_guard<std::mutex> lock(g_handlerMutex);
    g_reportedState = 0;
    g_heldControl = 0;
  }

  std::atomic<bool> done{false};
  std::wstring serviceName = name;
  std::thread serviceThread([&] {
    wchar_t* argv[] = {serviceName.data(), nullptr};
    serviceMain(1, argv);
    done = true;
  });
  // The controls arrive on this thread, as the dispatcher calls the handler
  // on the program's main thread on Windows; the short time-out lets the
  // loop notice the end of the service main and the first report after a
  // held control.
  const timespec poll{0, 100 * 1000 * 1000};
  while (!done) {
    const int signal = ::sigtimedwait(&controls, nullptr, &poll);
    Deliver(TakeHeldControl());
    if (signal > 0) Deliver(TakeControl(ControlForSignal(signal)));
  }
  serviceThread.join();
  // A control that comes once the service has stopped is discarded, as the
  // service manager discards it: the signals stay blocked, so that one still
  // on its way cannot end the process in place of the service's own status.
  const timespec now{0, 0};
  while (::sigtimedwait(&controls, nullptr, &now) > 0) {
  }
  return 0;
}

ServiceStatusHandle RegisterServiceControlHandler(const std::wstring&, ServiceControlFunction handler, void* context) {
  std::lock_guard<std::mutex> lock(g_handlerMutex);
  g_handler = handler;
  g_handlerContext = context;
  return 1;
}

bool ReportServiceStatus(ServiceStatusHandle handle, const ServiceStatus& status) {
  if (handle == 0) {
    errno = EBADF;
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(g_handlerMutex);
    g_reportedState = status.currentState;
    if (status.currentState == kServiceStopped) {
      // The handler's context may not outlive the service main.
      g_handler = nullptr;
      g_handlerContext = nullptr;
      g_heldControl = 0;
    }
  }
  NotifyServiceManager(status);
  return true;
}

uint32_t LastErrorCode() { return static_cast<uint32_t>(errno); }

uint32_t NoThreadErrorCode() { return EAGAIN; }

std::string SystemErrorText(uint32_t code) {
  char buffer[256];
  return std::string(::strerror_r(static_cast<int>(code), buffer, sizeof buffer));
}

void ExitProcessNow(int code) {
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace platform
