// The disk logger on a real full disk, and in a folder that turns read-only:
// each test runs again by itself in a mount namespace of its own, where a
// small tmpfs is the "Logs" folder.

#include "foundation/DiskLogger.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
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

void Emit(const std::string& message, uint64_t steadyNs = platform::SteadyNowNs()) {
  const bpt::ptime now = bpt::microsec_clock::universal_time();
  Logger::Helper::Post([=] { Logger::Helper::Write(true, LogLevel_Notice, now, steadyNs, "Test Thread", message); });
}

void DrainAll() {
  for (int i = 0; i < 3; ++i) Logger::Helper::Drain();
}

// The test again, alone, in a new user and mount namespace with a tmpfs of
// the size mounted over ProgramData's ORX/Logs.
void RunOnTinyDisk(const std::string& size = "64k") {
  if (std::system("unshare -rm sh -c 'mount -t tmpfs -o size=4k tmpfs /mnt' >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "mount namespaces (unshare -rm) are not available";
  }
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
  orx_test::TempFolder programData("disklog-full");
  const fs::path logs = programData.Path() / "ORX" / "Logs";
  fs::create_directories(logs);
  const fs::path output = programData.Path() / "output.log";
  const std::string command = std::string("unshare -rm sh -c 'mount -t tmpfs -o size=") + size + " tmpfs \"$2\" && " +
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

// The messages of the rows of the log file and its archives, as Python's
// gzip and csv modules read them.
std::vector<std::string> MessagesOf(const std::vector<fs::path>& files) {
  std::string command =
      orx_test::Quote(orx_test::Python3()) + " " + orx_test::Quote(orx_test::OracleScript("log_rows.py"));
  for (const fs::path& file : files) command += " " + orx_test::Quote(file.string());
  std::string output;
  EXPECT_TRUE(orx_test::RunCommand(command, &output)) << output;
  std::vector<std::string> messages;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("row ", 0) == 0) messages.push_back(line.substr(4));
  }
  return messages;
}

std::vector<fs::path> FileAndArchives(const std::string& process) {
  std::vector<fs::path> files = {DiskLogger::LogFilePath(process)};
  for (int k = 0; k < DiskLogger::kMaxArchives; ++k) {
    if (fs::exists(DiskLogger::ArchivePath(process, k))) files.push_back(DiskLogger::ArchivePath(process, k));
  }
  return files;
}

// Which of "line 0" to "line <count - 1>" the messages miss or hold twice.
std::string MissingOrTwice(const std::vector<std::string>& messages, int count) {
  std::vector<int> seen(static_cast<std::size_t>(count), 0);
  for (const std::string& m : messages) {
    if (m.rfind("line ", 0) != 0) continue;
    const int k = std::stoi(m.substr(5));
    if (k >= 0 && k < count) ++seen[static_cast<std::size_t>(k)];
  }
  std::string faults;
  for (int k = 0; k < count; ++k) {
    if (seen[static_cast<std::size_t>(k)] != 1) faults += " " + std::to_string(k) + "x" + std::to_string(seen[static_cast<std::size_t>(k)]);
  }
  return faults;
}

std::string Line(int k) {
  static const std::string body(100, 'x');
  std::string number = std::to_string(k);
  number.insert(0, 6 - number.size(), '0');
  return "line " + number + " " + body + " end";
}

// A folder of 8 MiB fills long before the file reaches its limit: the file
// is archived early, while its archive still fits, again and again, and no
// line is lost where three times the folder's size is written.
TEST(LinuxDiskLoggerFullDiskTest, AFolderThatFillsBeforeTheFileIsFullIsArchivedEarly) {
  if (std::getenv(kInsideVariable) == nullptr) {
    RunOnTinyDisk("8m");
    return;
  }
  auto console = std::make_shared<logtest::RecordingConsole>();
  Logger::Helper::SetConsole(console);
  Logger::ScopedHolder logger;
  const std::string process = "smallfolder";
  auto disk = std::make_shared<DiskLogger>();
  disk->Start(process);
  constexpr int kLines = 24 * 1024 * 1024 / 150;
  for (int k = 0; k < kLines; ++k) {
    Emit(Line(k));
    if (k % 4096 == 4095) Logger::Helper::Drain();  // a steady pace, not one queue of 24 MiB
  }
  DrainAll();
  disk.reset();
  EXPECT_TRUE(console->Starting("The disk log cannot write to ").empty()) << console->Starting("The disk log cannot write to ").front();
  EXPECT_FALSE(console->Starting("The disk log archives " + Utf8(DiskLogger::LogFilePath(process)) + " before it is full: it holds ").empty());
  EXPECT_TRUE(console->Starting("The disk log could not archive").empty());
  EXPECT_EQ(MissingOrTwice(MessagesOf(FileAndArchives(process)), kLines), "");
  Logger::Helper::SetConsole(nullptr);
}

// The folder turns read-only while the file is open and writable: the file
// reaches its limit and cannot be archived, and its lines go on into it
// past the limit, with one line saying so, none lost. Once the folder can
// be written again, the next try archives it.
TEST(LinuxDiskLoggerFullDiskTest, AReadOnlyFolderKeepsTheLinesGoingIntoTheOpenFile) {
  if (std::getenv(kInsideVariable) == nullptr) {
    RunOnTinyDisk("4m");
    return;
  }
  auto console = std::make_shared<logtest::RecordingConsole>();
  Logger::Helper::SetConsole(console);
  Logger::ScopedHolder logger;
  const std::string process = "readonly";
  const fs::path file = DiskLogger::LogFilePath(process);
  const std::string logs = file.parent_path().string();
  constexpr uint64_t kLimit = 64 * 1024;
  DiskLogger::LimitFileSizeForTest(kLimit);
  auto disk = std::make_shared<DiskLogger>();
  disk->Start(process);
  const uint64_t start = platform::SteadyNowNs();
  int next = 0;
  Emit(Line(next++), start);
  DrainAll();
  ASSERT_TRUE(fs::exists(file));
  // Read-only from here on, through a mount of its own; the open file was
  // opened before it and stays writable.
  ASSERT_EQ(std::system(("mount --bind '" + logs + "' '" + logs + "' && mount -o remount,ro,bind '" + logs + "' '" +
                         logs + "'")
                            .c_str()),
            0);
  ASSERT_NE(std::system(("touch '" + logs + "/probe' 2>/dev/null").c_str()), 0) << "the folder is read-only";
  // A full disk meanwhile: the lines are lost and counted, and once there is
  // room again they go into the open file, which could not be opened anew.
  const std::string noSpace = std::make_error_code(std::errc::no_space_on_device).message();
  platform::LimitUnbufferedWritesForTest(0);
  for (int i = 0; i < 5; ++i) Emit("lost while the disk is full", start + 1000);
  DrainAll();
  platform::LimitUnbufferedWritesForTest(std::nullopt);
  Emit(Line(next++), start + 1000);
  DrainAll();
  EXPECT_EQ(console->Starting("The disk log cannot write to " + logs + ": " + noSpace + ". ").size(), 1u);
  EXPECT_EQ(console->Starting("The disk log writes to " + logs + " again; lines lost: 6").size(), 1u);
  const uint64_t written = kLimit * 3 / 150;
  for (; next < static_cast<int>(written); ++next) Emit(Line(next), start + 1000);
  DrainAll();
  const std::string file8 = Utf8(file);
  EXPECT_EQ(console->Starting("The disk log could not archive " + file8 + ": ").size(), 1u);
  EXPECT_EQ(console->Starting("The disk log cannot write to ").size(), 1u) << "only while the disk was full";
  EXPECT_GT(fs::file_size(file), 2 * kLimit);
  EXPECT_FALSE(fs::exists(DiskLogger::ArchivePath(process, 0)));

  ASSERT_EQ(std::system(("umount '" + logs + "'").c_str()), 0);
  // Archiving is tried again a minute later.
  for (int i = 0; i < 3; ++i) Emit(Line(next++), start + 61ull * 1000 * 1000 * 1000);
  DrainAll();
  disk.reset();
  DiskLogger::LimitFileSizeForTest(0);
  EXPECT_EQ(console->Starting("The disk log archives " + file8 + " again").size(), 1u);
  EXPECT_TRUE(fs::exists(DiskLogger::ArchivePath(process, 0)));
  EXPECT_EQ(MissingOrTwice(MessagesOf(FileAndArchives(process)), next), "");
  Logger::Helper::SetConsole(nullptr);
}

// Another writer of the name has set its full file aside to archive it:
// the folder looks short of room while it does, but that file's room comes
// back. It does not make this writer archive early (again and again, with
// two writers of a small folder, pushing their history out of the chain).
TEST(LinuxDiskLoggerFullDiskTest, AnotherWritersFileSetAsideCountsAsRoom) {
  if (std::getenv(kInsideVariable) == nullptr) {
    RunOnTinyDisk("8m");
    return;
  }
  auto console = std::make_shared<logtest::RecordingConsole>();
  Logger::Helper::SetConsole(console);
  Logger::ScopedHolder logger;
  const std::string process = "twowriters";
  const fs::path file = DiskLogger::LogFilePath(process);
  fs::create_directories(file.parent_path());
  // 5.5 MiB set aside by process 99999: with this file's 1.5 MiB, 1 MiB of
  // the 8 is left, less than a quarter of 1.5 MiB plus 1 MiB.
  const fs::path aside = file.parent_path() / (file.stem().string() + "_archiving_99999_1.csv");
  std::ofstream(aside, std::ios::binary) << std::string(5 * 1024 * 1024 + 512 * 1024, 'a');
  auto disk = std::make_shared<DiskLogger>();
  disk->Start(process);
  const int lines = 3 * 512 * 1024 / 150;
  for (int k = 0; k < lines; ++k) {
    Emit(Line(k));
    if (k % 4096 == 4095) Logger::Helper::Drain();
  }
  DrainAll();
  disk.reset();
  EXPECT_GE(fs::file_size(file), 3u * 512 * 1024 - 4096);
  EXPECT_TRUE(console->Starting("The disk log archives " + Utf8(file) + " before it is full").empty())
      << console->Starting("The disk log archives ").front();
  EXPECT_FALSE(fs::exists(DiskLogger::ArchivePath(process, 0)));
  EXPECT_TRUE(console->Starting("The disk log cannot write to ").empty());
  Logger::Helper::SetConsole(nullptr);
}

std::string g_readOnlyFolder;

// The folder turns read-only just after the file was set aside to be
// archived: the archive cannot be made, nor the file put back. The file set
// aside is named, its lines are kept there and it is archived once the
// folder can be written again; the lines that found no file meanwhile are
// counted.
TEST(LinuxDiskLoggerFullDiskTest, AFileSetAsideThatCannotBeArchivedIsArchivedOnceItCanBe) {
  if (std::getenv(kInsideVariable) == nullptr) {
    RunOnTinyDisk("4m");
    return;
  }
  auto console = std::make_shared<logtest::RecordingConsole>();
  Logger::Helper::SetConsole(console);
  Logger::ScopedHolder logger;
  const std::string process = "asidero";
  const fs::path file = DiskLogger::LogFilePath(process);
  g_readOnlyFolder = file.parent_path().string();
  constexpr uint64_t kLimit = 64 * 1024;
  DiskLogger::LimitFileSizeForTest(kLimit);
  DiskLogger::SetArchiveStepForTest([](const char* step) {
    if (std::string(step) != "aside") return;
    const std::string& logs = g_readOnlyFolder;
    EXPECT_EQ(std::system(("mount --bind '" + logs + "' '" + logs + "' && mount -o remount,ro,bind '" + logs + "' '" +
                           logs + "'")
                              .c_str()),
              0);
  });
  auto disk = std::make_shared<DiskLogger>();
  disk->Start(process);
  const uint64_t start = platform::SteadyNowNs();
  int next = 0;
  // Past the limit: the archiving sets the file aside and meets the folder read-only.
  for (; next < static_cast<int>(kLimit / 150) + 20; ++next) Emit(Line(next), start);
  DrainAll();
  DiskLogger::SetArchiveStepForTest(nullptr);
  std::vector<fs::path> asideFiles;
  for (const auto& entry : fs::directory_iterator(file.parent_path())) {
    if (entry.path().filename().string().find("_archiving_") != std::string::npos) asideFiles.push_back(entry.path());
  }
  ASSERT_EQ(asideFiles.size(), 1u);
  EXPECT_EQ(console->Starting("The disk log could not archive " + Utf8(file) + ": ").size(), 1u);
  EXPECT_NE(console->Starting("The disk log could not archive ").front().find("Its lines are kept in " +
                                                                               Utf8(asideFiles[0])),
            std::string::npos);
  EXPECT_FALSE(console->Starting("The disk log cannot write to ").empty()) << "no file while the folder is read-only";

  ASSERT_EQ(std::system(("umount '" + g_readOnlyFolder + "'").c_str()), 0);
  // Archived with the next try of the archiving, a minute later.
  for (int i = 0; i < 3; ++i) Emit(Line(next++), start + 61ull * 1000 * 1000 * 1000);
  DrainAll();
  disk->Finish();
  disk.reset();
  DiskLogger::LimitFileSizeForTest(0);
  EXPECT_FALSE(fs::exists(asideFiles[0]));
  EXPECT_EQ(console->Starting("The disk log archived " + Utf8(asideFiles[0]) + ", which").size(), 1u);
  ASSERT_TRUE(fs::exists(DiskLogger::ArchivePath(process, 0)));
  // Every line is in the file or an archive, or counted as lost.
  const std::vector<std::string> messages = MessagesOf(FileAndArchives(process));
  uint64_t counted = 0;
  for (const std::string& m : messages) {
    const std::size_t at = m.find(" again; lines lost: ");
    if (at != std::string::npos) counted += std::stoull(m.substr(at + 20));
  }
  const std::string missing = MissingOrTwice(messages, next);
  std::istringstream faults(missing);
  uint64_t lost = 0;
  for (std::string fault; faults >> fault;) {
    EXPECT_EQ(fault.substr(fault.find('x')), "x0") << "held twice: " << fault;
    ++lost;
  }
  // The disk log's own Errors of the read-only time were lines lost too.
  const uint64_t errors = console->Starting("The disk log cannot write to ").size() +
                          console->Starting("The disk log could not archive ").size();
  EXPECT_EQ(counted, lost + errors) << missing;
  Logger::Helper::SetConsole(nullptr);
}

}  // namespace
