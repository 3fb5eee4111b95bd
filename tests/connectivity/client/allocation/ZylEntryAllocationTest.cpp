// The C interface's entries when memory runs out on the caller's thread: each
// answers its failure value, and no exception crosses into the C caller. The
// program replaces the global allocator (a program of its own for that) so
// that allocations fail on demand, on the test's thread only.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>

#include "connectivity/client/zylapi.h"

namespace {

thread_local bool t_allocationsFail = false;

// Allocations on this thread fail while it lives, also while an exception
// that one of them threw unwinds.
struct AllocationsFail {
  AllocationsFail() { t_allocationsFail = true; }
  ~AllocationsFail() { t_allocationsFail = false; }
};

}  // namespace

void* operator new(std::size_t size) {
  if (t_allocationsFail) throw std::bad_alloc();
  if (void* block = std::malloc(size != 0 ? size : 1)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (t_allocationsFail) return nullptr;
  return std::malloc(size != 0 ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace {

void Ignore(void*, const void*) {}

TEST(ZylEntryAllocationTest, EntriesAnswerTheirFailureValueWhenMemoryRunsOut) {
  ZylLauncher* launcher = zyl_launcher_new();
  ASSERT_NE(launcher, nullptr);
  zyl_launcher_set_uint_param(launcher, "base_port", 61540);
  ZylContext* context = zyl_context_new(launcher);
  ASSERT_NE(context, nullptr);

  struct Case {
    const char* name;
    std::function<long long()> call;
    long long failed;
  };
  const Case cases[] = {
      {"context", [&] { return static_cast<long long>(zyl_context_new(launcher) != nullptr); }, 0},
      {"register a routing event",
       [&] { return static_cast<long long>(zyl_context_register_callback(context, "onDeviceStatusChanged", 0, Ignore, nullptr)); },
       0},
      {"register a manager event",
       [&] { return static_cast<long long>(zyl_context_register_callback(context, "onRoleAssignment", 0, Ignore, nullptr)); },
       0},
      {"unregister", [&] { return static_cast<long long>(zyl_context_unregister_callback(context, "onRoleAssignment")); }, 0},
      {"iterator", [&] { return static_cast<long long>(zyl_device_id_iterator_new(context) != nullptr); }, 0},
      {"launcher text", [&] {
         zyl_launcher_set_string_param(launcher, "serial_number", "a serial number longer than any small-string buffer");
         return 0LL;
       }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    long long result = -1;
    try {
      const AllocationsFail failing;
      result = c.call();
    } catch (...) {
      ADD_FAILURE() << "an exception crossed the C interface";
      continue;
    }
    EXPECT_EQ(result, c.failed);
  }
  // A refused registration left nothing behind.
  EXPECT_EQ(zyl_context_register_callback(context, "onDeviceStatusChanged", 0, Ignore, nullptr), 1);
  EXPECT_EQ(zyl_context_register_callback(context, "onRoleAssignment", 0, Ignore, nullptr), 1);
  EXPECT_EQ(zyl_context_unregister_callback(context, "onRoleAssignment"), 1);
  zyl_context_delete(context);
  zyl_launcher_delete(launcher);
}

}  // namespace
