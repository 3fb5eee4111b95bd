// The full-disk test seam: the same on every system, so kept out of the
// system-specific file writes.

#include "platform/FileWriteSeam.h"

#include <atomic>
#include <cstdint>
#include <optional>

#include "platform/Platform.h"

namespace platform {

namespace {

constexpr uint64_t kUnlimited = ~uint64_t{0};
std::atomic<uint64_t> g_writeBytesLeft{kUnlimited};

}  // namespace

std::size_t file_seam::AllowedWriteBytes(std::size_t wanted) {
  uint64_t left = g_writeBytesLeft.load(std::memory_order_relaxed);
  for (;;) {
    if (left == kUnlimited) return wanted;
    const uint64_t allowed = left < wanted ? left : wanted;
    if (g_writeBytesLeft.compare_exchange_weak(left, left - allowed)) return static_cast<std::size_t>(allowed);
  }
}

void LimitUnbufferedWritesForTest(std::optional<uint64_t> bytes) {
  g_writeBytesLeft.store(bytes && *bytes < kUnlimited ? *bytes : kUnlimited);
}

}  // namespace platform
