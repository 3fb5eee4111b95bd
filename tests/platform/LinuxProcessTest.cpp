// Linux: ending a child of the host's, also one that cannot end at once.
#include "platform/Process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

#include "platform/Platform.h"

#ifdef ORX_PYTHON3
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// ProcessFolder gives each test run a scratch folder under the temp directory, named after this
// process's id; the Python helper reports through files there ("server.pid" or "unavailable").
class ProcessFolder {
 public:
  ProcessFolder() : path_(fs::temp_directory_path() / ("orx_process_" + std::to_string(platform::CurrentProcessId()))) {
    // Clears anything left by an earlier run that had the same process id, so stale files cannot
    // satisfy the waits below.
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~ProcessFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& Path() const { return path_; }
  // Returns only the first line of the named file, or an empty string when the file cannot be
  // opened.
  std::string Read(const char* name) const {
    std::ifstream file(path_ / name);
    std::string text;
    std::getline(file, text);
    return text;
  }

 private:
  fs::path path_;
};

platform::ProcessHandlePtr StartPython(const std::string& arguments) {
  platform::ProcessLaunch launch;
  launch.program = ORX_PYTHON3;
  launch.arguments = arguments;
  platform::ProcessStart started = platform::StartProcess(launch);
  return started.process;
}

// Waits (bounded) until the process has ended; its state then.
platform::ProcessState WaitForEnd(platform::ProcessHandle& process, std::chrono::seconds limit) {
  // Polls every 10 ms and stops at whichever comes first: a failed query (ok false), an ended
  // process, or the deadline. The caller must check the returned state itself.
  const auto deadline = Clock::now() + limit;
  platform::ProcessState state = platform::QueryProcessState(process);
  while (state.ok && state.running && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    state = platform::QueryProcessState(process);
  }
  return state;
}

const uint32_t kTimedOut = static_cast<uint32_t>(std::errc::timed_out);

TEST(LinuxProcessTest, AKilledChildIsReapedAtOnce) {
  platform::ProcessHandlePtr child = StartPython(" -c \"import time; time.sleep(60)\"");
  ASSERT_TRUE(child);
  uint32_t error = 0;
  EXPECT_TRUE(platform::TerminateProcess(*child, 0, &error, 5000));
  const platform::ProcessState state = platform::QueryProcessState(*child);
  EXPECT_TRUE(state.ok);
  EXPECT_FALSE(state.running);
  // 128 plus the signal number, so 137 for a child ended by SIGKILL.
  EXPECT_EQ(state.exitCode, 128u + 9u);  // SIGKILL
}

// A child in uninterruptible I/O outlives its SIGKILL until the I/O ends:
// the termination waits only as long as it was told, says so, and the
// child is reaped later.
TEST(LinuxProcessTest, AChildStuckInUninterruptibleIoDoesNotHoldTheTermination) {
  ProcessFolder folder;
  // Passed to the helper script as the server's lifetime, so the test cannot hang past it even if
  // the server is never ended below.
  constexpr int kServerLifetimeS = 30;
  platform::ProcessHandlePtr reader =
      StartPython(" \"" + std::string(ORX_SOURCE_DIR) + "/tests/platform/uninterruptible_reader.py\" \"" +
                  folder.Path().string() + "\" " + std::to_string(kServerLifetimeS));
  ASSERT_TRUE(reader);
  // Waits up to 20 s for the helper to report either its server's pid or that no FUSE mount is
  // possible.
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (!fs::exists(folder.Path() / "server.pid") && !fs::exists(folder.Path() / "unavailable") &&
         Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (fs::exists(folder.Path() / "unavailable")) {
    // Lets the helper end and be reaped before the test is skipped.
    WaitForEnd(*reader, std::chrono::seconds(10));
    GTEST_SKIP() << "no FUSE mount here: " << folder.Read("unavailable");
  }
  ASSERT_TRUE(fs::exists(folder.Path() / "server.pid"));
  const uint32_t serverId = static_cast<uint32_t>(std::stoul(folder.Read("server.pid")));
  platform::ProcessStart server = platform::OpenProcessById(serverId);
  ASSERT_TRUE(server.process);

  uint32_t error = 0;
  const auto before = Clock::now();
  // A 500 ms bound: the child cannot die during its I/O, so this should return false with a
  // timed_out error.
  const bool terminated = platform::TerminateProcess(*reader, 0, &error, 500);
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - before);
  EXPECT_FALSE(terminated);
  EXPECT_EQ(error, kTimedOut);
  EXPECT_GE(waited.count(), 500);
  // The upper bound shows that the call returned at its own limit instead of waiting for the I/O
  // to end.
  EXPECT_LT(waited.count(), 5000) << "the termination waited for the I/O";
  platform::ProcessState state = platform::QueryProcessState(*reader);
  EXPECT_TRUE(state.ok && state.running) << "still in its I/O";

  // Once the I/O fails (its server ends), the child ends of the SIGKILL.
  EXPECT_TRUE(platform::TerminateProcess(*server.process, 0, nullptr));
  state = WaitForEnd(*reader, std::chrono::seconds(10));
  EXPECT_TRUE(state.ok);
  EXPECT_FALSE(state.running);
  EXPECT_EQ(state.exitCode, 128u + 9u);
}

}  // namespace
#endif
