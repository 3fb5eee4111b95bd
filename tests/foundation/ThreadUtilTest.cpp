/*
 * Tests ScopedThreadPriority and the thread-name helpers. Each priority row starts a new thread at
 * a start priority and holds a guard built from a wanted priority, an exception priority and a
 * mode. The thread records the priority while the guard lives and after it ends. The table fixes
 * which start priorities are changed, raised or kept. The name test checks that a thread reads
 * back each name it sets in full, and that a new thread has no name.
 */
#include "foundation/ThreadUtil.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/Platform.h"

namespace {

using Mode = ScopedThreadPriority::Mode;
constexpr int LOWEST = platform::kPriorityLowest;
constexpr int NORMAL = platform::kPriorityNormal;
constexpr int ABOVE = platform::kPriorityAboveNormal;
constexpr int HIGHEST = platform::kPriorityHighest;
constexpr int CRITICAL = platform::kPriorityTimeCritical;

TEST(ThreadUtilTest, ScopedPriorityTable) {
  struct Case {
    const char* name;
    // The columns are the start priority, the priority wanted, the exception priority, the mode,
    // and the priority expected while the guard lives.
    int start, wanted, exception;
    Mode mode;
    int during;
  };
  // In the rows, a start equal to the exception gives NORMAL under Change and is kept under
  // RaiseOnly; otherwise RaiseOnly lifts a start below the wanted priority (LOWEST to CRITICAL)
  // and keeps a higher one (CRITICAL against HIGHEST).
  const Case cases[] = {
      {"logger run at 3 goes to normal", 3, LOWEST, 3, Mode::Change, NORMAL},
      {"logger run at normal goes lowest", NORMAL, LOWEST, 3, Mode::Change, LOWEST},
      {"queue lock at normal: unchanged", NORMAL, CRITICAL, NORMAL, Mode::RaiseOnly, NORMAL},
      {"queue lock at lowest: raised", LOWEST, CRITICAL, NORMAL, Mode::RaiseOnly, CRITICAL},
      {"queue lock at highest: raised", HIGHEST, CRITICAL, NORMAL, Mode::RaiseOnly, CRITICAL},
      {"schedule at above normal: unchanged", ABOVE, HIGHEST, ABOVE, Mode::RaiseOnly, ABOVE},
      {"schedule at time critical: unchanged", CRITICAL, HIGHEST, ABOVE, Mode::RaiseOnly, CRITICAL},
      {"schedule at normal: raised", NORMAL, HIGHEST, ABOVE, Mode::RaiseOnly, HIGHEST},
      {"run loop at time critical: lowered", CRITICAL, HIGHEST, ABOVE, Mode::Change, HIGHEST},
      {"run loop at above normal: to normal", ABOVE, HIGHEST, ABOVE, Mode::Change, NORMAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // -100 marks a value never set, because the thread returns early when the start priority does
    // not take.
    int during = -100, after = -100;
    // A fresh thread per row, so the test thread's priority never changes.
    std::thread t([&] {
      platform::SetCurrentThreadPriority(c.start);
      if (platform::GetCurrentThreadPriority() != c.start) return;
      {
        ScopedThreadPriority guard(c.wanted, c.exception, c.mode);
        during = platform::GetCurrentThreadPriority();
      }
      after = platform::GetCurrentThreadPriority();
    });
    // The thread is joined before during and after are read, since it writes them by reference.
    t.join();
    // A start that did not take is allowed only for 3; for any other start priority it fails the
    // test.
    if (after != c.start) {
      // Windows accepts 3 only in the real-time priority class.
      ASSERT_EQ(c.start, 3) << "the start priority did not take";
      continue;
    }
    EXPECT_EQ(during, c.during);
    EXPECT_EQ(after, c.start);
  }
}

TEST(ThreadUtilTest, ThreadNames) {
  // The test thread has never been named, so it reads an empty name.
  EXPECT_EQ(GetThreadName(), std::string());
  std::string first, second, fresh;
  std::thread named([&] {
    SetThreadName("Logger Thread");  // without a debugger this simply returns
    first = GetThreadName();
    SetThreadName("IoServiceHelper Worker Thread");
    second = GetThreadName();
  });
  named.join();
  // A separate thread shows that names belong to each thread: fresh reads none although named set
  // two.
  std::thread unnamed([&] { fresh = GetThreadName(); });
  unnamed.join();
  EXPECT_EQ(first, "Logger Thread");
  EXPECT_EQ(second, "IoServiceHelper Worker Thread");  // the full name, whatever the OS keeps
  EXPECT_EQ(fresh, "");
}

}  // namespace
