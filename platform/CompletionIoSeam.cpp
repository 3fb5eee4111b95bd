// The receive-post test seam: the same on every system, so kept out of the
// system-specific completion I/O.

#include "platform/CompletionIoSeam.h"

#include <atomic>

#include "platform/CompletionIo.h"

namespace platform::io {

namespace {

std::atomic<uint32_t> g_failReceivePosts{0};
std::atomic<uint32_t> g_failReceivePostsLeft{0};

}  // namespace

uint32_t ForcedReceiveError() {
  const uint32_t forced = g_failReceivePosts.load();
  if (forced == 0) return 0;
  uint32_t left = g_failReceivePostsLeft.load();
  while (left != kEveryPost) {
    if (left == 0) return 0;
    if (g_failReceivePostsLeft.compare_exchange_weak(left, left - 1)) break;
  }
  return forced;
}

void FailReceivePostsForTest(uint32_t error, uint32_t times) {
  g_failReceivePostsLeft.store(times);
  g_failReceivePosts.store(error);
}

}  // namespace platform::io
