#include "platform/ProcessPriority.h"

#include <sys/resource.h>

#include <atomic>
#include <cerrno>

namespace platform {
namespace {

constexpr int kBelowNormalNiceStep = 5;
constexpr int kNoValue = 1000;  // outside the nice range

// The nice value before the first change: what "normal" goes back to.
std::atomic<int> normalNice{kNoValue};

}  // namespace

bool SetProcessPriorityClass(ProcessPriorityClass priority) {
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, 0);
  if (errno != 0) return false;
  int expected = kNoValue;
  normalNice.compare_exchange_strong(expected, current);
  const int normal = normalNice.load();
  const int wanted = priority == ProcessPriorityClass::kBelowNormal ? normal + kBelowNormalNiceStep : normal;
  if (wanted == current) return true;
  return ::setpriority(PRIO_PROCESS, 0, wanted) == 0;
}

}  // namespace platform
