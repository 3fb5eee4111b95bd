// Linked into a program that runs the service dispatcher (CMake target
// orx_service_control_hold): the control signals are blocked before the
// program's first static initialiser, and before those of the libraries it
// loads, so that one sent while the process starts waits for the dispatcher
// instead of ending the process by its default action. Only the main thread
// exists then; every thread inherits the mask, and a child gets an empty one
// (see StartProcess). The dynamic loader's own work comes before this and
// cannot be covered from inside the process.

#include "platform/posix/ControlSignals.h"

namespace {

void HoldControlSignals(int, char**, char**) {
  const sigset_t controls = platform::posix::ControlSignals();
  ::sigprocmask(SIG_BLOCK, &controls, nullptr);
}

// The pre-initialisation array of the executable runs before any other
// initialiser of the process.
[[gnu::section(".preinit_array"), gnu::used]] void (*g_holdControlSignals)(int, char**, char**) = HoldControlSignals;

}  // namespace
