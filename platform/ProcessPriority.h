#pragma once
// The process's scheduling priority class, for programs that run in the
// background of the bridge. Best effort: a failure changes nothing and is
// only reported by the result.

namespace platform {

enum class ProcessPriorityClass {
  kBelowNormal,  // Windows BELOW_NORMAL_PRIORITY_CLASS; Linux nice + 5 over the value at the first change
  kNormal,       // Windows NORMAL_PRIORITY_CLASS; Linux the nice value before the first change
};

// Applies to the process (on Linux, to the calling thread and the threads it
// starts afterwards, so call it first in main). true when the change was made.
// On Linux going back to normal needs the right to lower the nice value, which
// an ordinary user may lack: the process then stays below normal.
bool SetProcessPriorityClass(ProcessPriorityClass priority);

}  // namespace platform
