// The tests' reader of the client's lines: what a test's own calls wrote is
// told apart from what a library thread writes meanwhile, which a test waits
// for instead.

#include "tests/connectivity/client/socket/SocketLines.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "connectivity/client/socket/SocketLog.h"

namespace zyl_test {
namespace {

TEST(SocketLinesTest, TellsThisThreadsLinesFromAnotherThreadsAndWaitsForThem) {
  SocketLines lines;
  std::atomic<bool> go{false};
  std::thread other([&] {
    while (!go) std::this_thread::yield();
    Orx::Zyl::SocketLog("entered %s", "main");
  });
  Orx::Zyl::SocketLog("mine %d", 1);
  go = true;
  ASSERT_TRUE(lines.WaitFor("entered main"));
  other.join();
  Orx::Zyl::SocketLog("mine %d", 2);
  EXPECT_EQ(lines.TakeOfThisThread(), "mine 1\nmine 2\n");
  EXPECT_EQ(lines.TakeOfThisThread(), "");
  EXPECT_EQ(lines.TakeAll(), "entered main\n");
  EXPECT_FALSE(lines.WaitFor("never", 1, std::chrono::milliseconds(10)));
}

}  // namespace
}  // namespace zyl_test
