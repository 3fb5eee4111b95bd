/*
 * Sets the current process to below-normal priority for kBelowNormal and to normal for any other
 * value, returning whether the system accepted it.
 */
#include <windows.h>

#include "platform/ProcessPriority.h"

namespace platform {

bool SetProcessPriorityClass(ProcessPriorityClass priority) {
  const DWORD value =
      priority == ProcessPriorityClass::kBelowNormal ? BELOW_NORMAL_PRIORITY_CLASS : NORMAL_PRIORITY_CLASS;
  return ::SetPriorityClass(::GetCurrentProcess(), value) != 0;
}

}  // namespace platform
