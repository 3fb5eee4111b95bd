#include "messages/wrappers/ViewAllocator.h"

#include <cstdint>
#include <new>

namespace Orx::Message::Messages::Wrappers::detail {

namespace {

// Size classes of 32 bytes up to 512: every view with its control block fits.
constexpr std::size_t kGranule = 32;
constexpr std::size_t kClasses = 16;
constexpr uint8_t kKeptPerClass = 16;

struct FreeBlock {
  FreeBlock* next;
};

// Trivially destructible, so it stays usable while the thread's other
// thread-local objects are destroyed (a view may be dropped then).
struct KeptBlocks {
  FreeBlock* heads[kClasses];
  uint8_t counts[kClasses];
  bool drainerArmed;
  bool closed;  // the thread is ending: keep nothing more
};
thread_local KeptBlocks kept{};

// Frees the kept blocks when the thread ends.
struct Drainer {
  ~Drainer() {
    kept.closed = true;
    for (std::size_t c = 0; c < kClasses; ++c) {
      while (FreeBlock* block = kept.heads[c]) {
        kept.heads[c] = block->next;
        ::operator delete(block);
      }
      kept.counts[c] = 0;
    }
  }
};

std::size_t ClassOf(std::size_t size) { return size == 0 ? 0 : (size - 1) / kGranule; }

}  // namespace

void* TakeViewBlock(std::size_t size) {
  const std::size_t c = ClassOf(size);
  if (c >= kClasses) return ::operator new(size);
  if (FreeBlock* block = kept.heads[c]) {
    kept.heads[c] = block->next;
    --kept.counts[c];
    return block;
  }
  // The whole class size, so that the block serves any view of its class.
  return ::operator new((c + 1) * kGranule);
}

void GiveViewBlock(void* block, std::size_t size) noexcept {
  const std::size_t c = ClassOf(size);
  if (c >= kClasses || kept.closed || kept.counts[c] >= kKeptPerClass) {
    ::operator delete(block);
    return;
  }
  if (!kept.drainerArmed) {
    thread_local Drainer drainer;
    (void)drainer;
    kept.drainerArmed = true;
  }
  auto* free = static_cast<FreeBlock*>(block);
  free->next = kept.heads[c];
  kept.heads[c] = free;
  ++kept.counts[c];
}

}  // namespace Orx::Message::Messages::Wrappers::detail
