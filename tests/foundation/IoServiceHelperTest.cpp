/*
 * Tests the shared worker behind IoServiceHelper::GetInstance. It checks that the worker is one
 * named thread however many threads ask for it. It checks that a handler that throws is logged and
 * the handlers after it still run. It checks that Stop ends the worker, so a later GetInstance
 * starts a new one. RunOnWorker posts a function and blocks on its future, which returns a value
 * computed on the worker thread. With a single worker, handlers posted earlier have also run by
 * then. The fixture holds the logger, and TearDown stops the worker even when an assertion ends a
 * test early.
 */
#include "foundation/IoServiceHelper.h"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>
#include <future>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Logger.h"
#include "foundation/ThreadUtil.h"
#include "tests/foundation/TestSupport.h"

namespace {

using Orx::Common::IoServiceHelper;

// The worker holds the logger for as long as it runs; a worker still running
// when the process exits keeps the logger thread alive through static
// destruction. Every test stops the worker before it ends.
class IoServiceHelperTest : public ::testing::Test {
 protected:
  // Runs even after a failed assertion, so no worker outlives its test; a Stop after the test's
  // own Stop is expected to be harmless, as the third test shows.
  void TearDown() override { IoServiceHelper::GetInstance()->Stop(); }
  Logger::ScopedHolder logger_;
};

// Runs a function on the worker and returns what it gives.
template <class F>
auto RunOnWorker(IoServiceHelper& io, F function) {
  // The task lives on this stack and the posted lambda holds it by reference; get() below blocks
  // until it has run, even after a timed-out wait.
  std::packaged_task<decltype(function())()> task(std::move(function));
  auto result = task.get_future();
  boost::asio::post(io.GetIoService(), [&task] { task(); });
  // The ten-second bound reports a stuck worker as a failure message before get() waits on.
  EXPECT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  return result.get();
}

TEST_F(IoServiceHelperTest, OneWorkerHoweverManyThreadsAsk) {
  std::vector<std::shared_ptr<IoServiceHelper>> instances(8);
  std::vector<std::thread> threads;
  // Each thread writes only its own element, so eight concurrent GetInstance calls need no lock
  // here.
  for (auto& instance : instances) threads.emplace_back([&instance] { instance = IoServiceHelper::GetInstance(); });
  for (std::thread& t : threads) t.join();
  for (const auto& instance : instances) EXPECT_EQ(instance, instances[0]);

  std::set<std::thread::id> workers;
  // Sixteen handlers, one set of thread ids: a size of 1 means every handler ran on the same
  // thread.
  for (int i = 0; i < 16; ++i) workers.insert(RunOnWorker(*instances[0], [] { return std::this_thread::get_id(); }));
  EXPECT_EQ(workers.size(), 1u);
  EXPECT_NE(*workers.begin(), std::this_thread::get_id());
  EXPECT_EQ(RunOnWorker(*instances[0], [] { return GetThreadName(); }), "IoServiceHelper Worker Thread");
}

TEST_F(IoServiceHelperTest, AFailingHandlerIsLoggedAndTheNextStillRuns) {
  orx_test::RecordCapture records;
  std::shared_ptr<IoServiceHelper> io = IoServiceHelper::GetInstance();
  struct Case {
    const char* name;
    std::function<void()> fail;
    const char* logged;
  };
  // One boost::system::system_error, one other std::exception and one throw of a plain int, which
  // covers the two log texts.
  const Case cases[] = {
      {"system error",
       [] { throw boost::system::system_error(boost::asio::error::make_error_code(boost::asio::error::timed_out)); },
       "System Error running io_service!    code:  "},
      {"other failure", [] { throw std::runtime_error("boom"); }, "Unknown error running io_service!"},
      {"not even an exception", [] { throw 42; }, "Unknown error running io_service!"},
  };
  int expectedUnknown = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boost::asio::post(io->GetIoService(), c.fail);
    // Getting 7 back shows the worker survived the throw; with one worker, the failing handler has
    // run before this one.
    EXPECT_EQ(RunOnWorker(*io, [] { return 7; }), 7);
    // Counts the cases expected to log the "Unknown" text, here 2 of the 3.
    if (std::string(c.logged).rfind("Unknown", 0) == 0) ++expectedUnknown;
  }
  EXPECT_EQ(records.Count("System Error running io_service!    code:  "), 1);
  EXPECT_EQ(records.Count("Unknown error running io_service!"), expectedUnknown);
  for (const orx_test::Record& record : records.Records()) {
    if (record.message.rfind("System Error", 0) != 0) continue;
    EXPECT_EQ(record.level, LogLevel_Error);
    EXPECT_EQ(record.threadName, "IoServiceHelper Worker Thread");
    const std::string text = boost::system::error_code(boost::asio::error::timed_out).message();
    // The test expects the error code's message text in both the code field and the what field.
    EXPECT_EQ(record.message, "System Error running io_service!    code:  " + text + "    what:  " + text);
  }
}

TEST_F(IoServiceHelperTest, StopEndsTheWorkerAndANewInstanceFollows) {
  std::shared_ptr<IoServiceHelper> io = IoServiceHelper::GetInstance();
  // The logger's own start lines are out before the capture begins; only
  // this class's lines are read from it, whatever else a thread prints.
  Logger::Helper::Drain();
  ::testing::internal::CaptureStdout();
  io->Stop();
  // A second Stop on a stopped helper still prints both lines, giving the four lines expected
  // below.
  io->Stop();
  const std::string output = ::testing::internal::GetCapturedStdout();
  std::istringstream captured(output);
  std::string printed;
  for (std::string line; std::getline(captured, line);) {
    if (line.find("IoServiceHelper") != std::string::npos) printed += line + "\n";
  }
  EXPECT_EQ(printed,
            "Stopping IoServiceHelper...\nDone stopping IoServiceHelper.\n"
            "Stopping IoServiceHelper...\nDone stopping IoServiceHelper.\n");
  std::weak_ptr<IoServiceHelper> old = io;
  io.reset();
  // Expiry after the last local reset shows that neither the ended worker nor GetInstance's
  // storage keeps a strong reference.
  EXPECT_TRUE(old.expired()) << "the stopped worker no longer holds the instance";

  std::shared_ptr<IoServiceHelper> fresh = IoServiceHelper::GetInstance();
  EXPECT_EQ(RunOnWorker(*fresh, [] { return GetThreadName(); }), "IoServiceHelper Worker Thread");
}

}  // namespace
