#pragma once
// The signals that the service dispatcher's foreground stand-in turns into
// controls (see RunServiceDispatcher): one set for the hold at the process's
// start and for the dispatcher.

#include <signal.h>

#include <initializer_list>

namespace platform::posix {

inline sigset_t ControlSignals() {
  sigset_t controls;
  sigemptyset(&controls);
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2}) sigaddset(&controls, s);
  return controls;
}

}  // namespace platform::posix
