// The disk logger on a real full disk: the test runs again by itself in a
// mount namespace of its own, where a 64 kB tmpfs is the "Logs" folder.

#include "foundation/DiskLogger.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "foundation/Logger.h"
#include "platform/Platform.h"
#include "tests/foundation/LogTestSupport.h"
#include "tests/foundation/TestSupport.h"

namespace {

namespace fs = std::filesystem;
namespace bpt = boost::posix_time;
using Orx::Common::DiskLogger;

constexpr char kInsideVariable[] = "ORX_DISKLOG_TEST_IN_MOUNTNS";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

void Emit(const std::string& message) {
  const bpt::ptime now = bpt::microsec_clock::universal_time();
  const uint64_t steadyNs = platform::SteadyNowNs();
  Logger::Helper::Post([=] { Logger::Helper::Write(true, LogLevel_Notice, now, steadyNs, "Test Thread", message); });
}

void DrainAll() {
  for (int i = 0; i < 3; ++i) Logger::Helper::Drain();
}

// The test again, alone, in a new user and mount namespace with the tmpfs
// mounted over ProgramData's ORX/Logs.
void RunOnTinyDisk() {
  if (std::system("unshare -rm sh -c 'mount -t tmpfs -o size=4k tmpfs /mnt' >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "mount namespaces (unshare -rm) are not available";
  }
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
  orx_test::TempFolder programData("disklog-full");
  const fs::path logs = programData.Path() / "ORX" / "Logs";
  fs::create_directories(logs);
  const fs::path output = programData.Path() / "output.log";
  const std::string command = std::string("unshare -rm sh -c 'mount -t tmpfs -o size=64k tmpfs \"$2\" && ") +
                              kInsideVariable + "=1 ORX_PROGRAMDATA=\"$3\" exec \"$0\" --gtest_filter=\"$1\"' '" +
                              fs::read_symlink("/proc/self/exe").string() + "' '" + filter + "' '" + logs.string() +
                              "' '" + programData.Path().string() + "' > '" + output.string() + "' 2>&1";
  const int status = std::system(command.c_str());
  const std::string text = ReadFile(output);
  EXPECT_EQ(status, 0) << text;
  EXPECT_NE(text.find("[  PASSED  ] 1 test"), std::string::npos) << text;
}

TEST(LinuxDiskLoggerFullDiskTest, LinesAndArchivesOnAFullDiskAreReportedAndNeverCut) {
  if (std::getenv(kInsideVariable) == nullptr) {
    RunOnTinyDisk();
    return;
  }
  auto console = std::make_shared<logtest::RecordingConsole>();
  Logger::Helper::SetConsole(console);
  Logger::ScopedHolder logger;
  const std::string process = "fulldisk";
  const fs::path file = DiskLogger::LogFilePath(process);
  const std::string folder = Utf8(file.parent_path());
  // Room to give back later.
  std::ofstream(file.parent_path() / "filler", std::ios::binary) << std::string(16 * 1024, 'f');
  auto disk = std::make_shared<DiskLogger>();
  disk->Start(process);

  // About 70 kB of lines of one length into 64 kB; the line saying that they
  // are lost is longer, so it does not fit either.
  const std::string body(40, 'x');
  constexpr int kLines = 500;
  for (int i = 0; i < kLines; ++i) {
    std::string number = std::to_string(i);
    number.insert(0, 5 - number.size(), '0');
    Emit("line " + number + " " + body + " end");
  }
  DrainAll();
  const std::string noSpace = std::make_error_code(std::errc::no_space_on_device).message();
  EXPECT_EQ(console->Starting("The disk log cannot write to " + folder + ": " + noSpace + ". ").size(), 1u);
  std::string content = ReadFile(file);
  ASSERT_FALSE(content.empty());
  EXPECT_EQ(content.back(), '\n') << "the file ends in a whole line";
  std::istringstream rows(content);
  int written = 0;
  std::string row;
  std::getline(rows, row);  // the header
  while (std::getline(rows, row)) {
    ++written;
    EXPECT_EQ(row.substr(row.size() - 4), " end") << "a whole line: " << row.substr(0, 80);
  }
  EXPECT_GT(written, 0);
  EXPECT_LT(written, kLines);

  fs::remove(file.parent_path() / "filler");
  Emit("written again");
  DrainAll();
  // Every line not written, and the line saying so, are counted.
  const std::string again =
      "The disk log writes to " + folder + " again; lines lost: " + std::to_string(kLines - written + 1);
  EXPECT_EQ(console->Starting(again).size(), 1u);
  content = ReadFile(file);
  EXPECT_NE(content.find(",written again\n"), std::string::npos);
  EXPECT_NE(content.find(again + "\n"), std::string::npos);

  // An archive that does not fit: the file keeps every line, and says why.
  disk.reset();
  const uint64_t before = fs::file_size(file);
  fs::resize_file(file, DiskLogger::kMaxFileSize);  // a hole, which takes no room
  disk = std::make_shared<DiskLogger>();
  disk->Start(process);
  Emit("into the full file");
  DrainAll();
  EXPECT_EQ(console->Starting("The disk log could not archive " + Utf8(file) + ": " + noSpace + ". ").size(), 1u);
  EXPECT_FALSE(fs::exists(DiskLogger::ArchivePath(process, 0)));
  std::ifstream in(file, std::ios::binary);
  std::string head(before, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  EXPECT_TRUE(head == content) << "the lines before the archive are kept";
  EXPECT_GT(fs::file_size(file), DiskLogger::kMaxFileSize);

  disk.reset();
  Logger::Helper::SetConsole(nullptr);
}

}  // namespace
