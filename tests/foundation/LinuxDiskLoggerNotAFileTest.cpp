// The disk logger when its file is no regular file: a FIFO (whose open for
// writing would wait for a reader) or a device.

#include "foundation/DiskLogger.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "foundation/Logger.h"
#include "platform/Platform.h"
#include "tests/foundation/LogTestSupport.h"
#include "tests/foundation/TestSupport.h"

namespace {

namespace fs = std::filesystem;
namespace bpt = boost::posix_time;
using Orx::Common::DiskLogger;

// Posts one Notice line, stamped now, and drains the logger three times, so work queued while
// draining is done before this returns.
void EmitAndDrain(const std::string& message) {
  const bpt::ptime now = bpt::microsec_clock::universal_time();
  const uint64_t steadyNs = platform::SteadyNowNs();
  Logger::Helper::Post([=] { Logger::Helper::Write(true, LogLevel_Notice, now, steadyNs, "Test Thread", message); });
  for (int i = 0; i < 3; ++i) Logger::Helper::Drain();
}

TEST(LinuxDiskLoggerNotAFileTest, IsRefusedAtOnceWithTheFolderAndTheReason) {
  struct Row {
    const char* name;
    const char* make;  // shell command; $0 is the log file's path
  };
  // mkfifo puts a FIFO at the log path; the symlink makes the path open /dev/null, a character
  // device.
  const Row rows[] = {{"a FIFO without a reader", "mkfifo \"$0\""}, {"a device", "ln -s /dev/null \"$0\""}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    orx_test::TempFolder programDataFolder("disklog-notafile");
    orx_test::ScopedProgramData programData(programDataFolder.Path());
    auto console = std::make_shared<logtest::RecordingConsole>();
    Logger::Helper::SetConsole(console);
    {
      Logger::ScopedHolder logger;
      const std::string process = "notafile";
      const fs::path file = DiskLogger::LogFilePath(process);
      fs::create_directories(file.parent_path());
      ASSERT_EQ(std::system(("sh -c '" + std::string(row.make) + "' '" + file.string() + "'").c_str()), 0);
      auto disk = std::make_shared<DiskLogger>();
      disk->Start(process);
      std::atomic<bool> done{false};
      // Writing on its own thread turns an open that blocks on the FIFO into a failure after 500 ×
      // 10 ms = 5 s, instead of a hung test.
      std::thread writer([&] {
        EmitAndDrain("lost");
        done = true;
      });
      for (int k = 0; k < 500 && !done; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (!done) {
        ADD_FAILURE() << "the disk log waits in the open of its file";
        // A reader lets the open go on.
        std::system(("timeout 5 cat '" + file.string() + "' > /dev/null").c_str());
      }
      writer.join();
      const std::u8string folderText = file.parent_path().u8string();
      const std::string folder(folderText.begin(), folderText.end());
      const std::string cannot = "The disk log cannot write to " + folder + ": " +
                                 platform::NotRegularFileError().message() + ". Its lines are lost until it can.";
      // Exactly one report names the folder and the not-a-regular-file reason.
      EXPECT_EQ(console->Starting("The disk log cannot write to "), std::vector<std::string>{cannot});
      // With the non-file gone, the next write can create a regular file.
      fs::remove(file);
      EmitAndDrain("kept");
      std::ifstream in(file);
      std::ostringstream text;
      text << in.rdbuf();
      EXPECT_NE(text.str().find(",kept\n"), std::string::npos) << text.str();
      // Two lost lines are expected: "lost" and the report line that said the log could not write.
      EXPECT_NE(text.str().find("again; lines lost: 2"), std::string::npos) << text.str();
      // The disk logger is released inside the scope, before the logger holder that it writes
      // through.
      disk.reset();
    }
    Logger::Helper::SetConsole(nullptr);
  }
}

}  // namespace
