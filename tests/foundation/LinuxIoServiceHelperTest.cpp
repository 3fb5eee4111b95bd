#include "foundation/IoServiceHelper.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "foundation/Log.h"
#include "foundation/Logger.h"
#include "platform/Platform.h"

namespace {

using Orx::Common::IoServiceHelper;

// The worker holds itself and the logger, so a program that returns from
// main without stopping it still has both threads running while the static
// objects are destroyed; neither thread may reach a destroyed object then
// (the console, the thread-name table), also when the logger thread is still
// starting. Checked in a child process under the sanitizers of the Linux build.
[[maybe_unused]] void ExitWhileTheWorkerLogs() {
  // A sanitizer report made during exit can deadlock with the leak check; end
  // such a child with another code rather than hang the test. The watchdog
  // starts first: a thread starting during the leak check would block.
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(10));
    std::_Exit(3);
  }).detach();
  auto io = IoServiceHelper::GetInstance();
  auto started = std::make_shared<std::atomic<bool>>(false);
  // Logs without end from the worker; Notice records are echoed on the console.
  auto spin = std::make_shared<std::function<void()>>();
  *spin = [spin, started, &ioService = io->GetIoService()] {
    Log(LogLevel_Notice, "still running %1%", 1);
    started->store(true);
    boost::asio::post(ioService, *spin);
  };
  boost::asio::post(io->GetIoService(), *spin);
  while (!started->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::exit(0);
}

TEST(LinuxIoServiceHelperTest, ProcessEndsCleanlyWhileTheWorkerStillLogs) {
  if (std::string(platform::OsName()) != "linux") GTEST_SKIP() << "checked under the Linux build's sanitizers";
#if GTEST_HAS_DEATH_TEST
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int i = 0; i < 3; ++i) EXPECT_EXIT(ExitWhileTheWorkerLogs(), ::testing::ExitedWithCode(0), "");
#else
  GTEST_SKIP() << "needs death tests";
#endif
}

}  // namespace
