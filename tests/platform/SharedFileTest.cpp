// Files that several processes append to at once, rename and lock (the disk
// log of two instances of one service): the parts of the platform layer
// that the disk logger's archiving relies on.

#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

#include "platform/Process.h"

namespace {

namespace fs = std::filesystem;

class SharedFileTest : public ::testing::Test {
 protected:
  SharedFileTest() {
    std::random_device random;
    folder_ = fs::temp_directory_path() /
              ("orx_shared_" + std::to_string(platform::CurrentProcessId()) + "_" + std::to_string(random()));
    fs::create_directories(folder_);
  }
  ~SharedFileTest() override {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  fs::path Path(const char* name) const { return folder_ / name; }

  fs::path folder_;
};

struct Closer {
  std::FILE* file;
  ~Closer() {
    if (file != nullptr) std::fclose(file);
  }
};

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The identity stays with the file when its name moves, and a new file at
// the old name has another one; a rename never takes a name that is in use.
TEST_F(SharedFileTest, TheIdentityFollowsTheFileNotItsName) {
  const fs::path log = Path("one.csv");
  const fs::path aside = Path("aside.csv");
  Closer open{platform::OpenFileForAppendUnbuffered(log)};
  ASSERT_NE(open.file, nullptr);
  ASSERT_TRUE(platform::WriteUnbuffered(open.file, "line\n", 5));
  const std::optional<platform::FileStatus> own = platform::StatusOfOpenFile(open.file);
  const std::optional<platform::FileStatus> atPath = platform::StatusOfPath(log);
  ASSERT_TRUE(own && atPath);
  EXPECT_EQ(own->identity, atPath->identity);
  EXPECT_EQ(own->size, 5u);
  EXPECT_EQ(atPath->size, 5u);
  EXPECT_EQ(own->links, 1u);

  // Renamed while open, as another writer archiving it does.
  std::error_code error;
  ASSERT_TRUE(platform::RenameNoReplace(log, aside, &error)) << error.message();
  EXPECT_FALSE(platform::StatusOfPath(log, &error));
  EXPECT_TRUE(error);
  ASSERT_TRUE(platform::StatusOfPath(aside));
  EXPECT_EQ(platform::StatusOfPath(aside)->identity, own->identity);

  std::ofstream(log, std::ios::binary) << "new\n";
  ASSERT_TRUE(platform::StatusOfPath(log));
  EXPECT_NE(platform::StatusOfPath(log)->identity, own->identity);
  EXPECT_FALSE(platform::RenameNoReplace(aside, log, &error));
  EXPECT_EQ(error, std::make_error_code(std::errc::file_exists));
  EXPECT_EQ(ReadAll(log), "new\n");
  EXPECT_EQ(ReadAll(aside), "line\n");

  // Deleted while open: no name is left to it (wine keeps the name until
  // the file is closed and does not say that it is to go).
  ASSERT_TRUE(fs::remove(aside));
  ASSERT_TRUE(platform::StatusOfOpenFile(open.file));
  if (!platform::RunsUnderWine()) EXPECT_EQ(platform::StatusOfOpenFile(open.file)->links, 0u);
}

// Locks of one file held by two opens of it: shared ones go together, an
// exclusive one goes alone, closing gives them up, and none keeps a write
// out.
TEST_F(SharedFileTest, LocksBetweenTwoOpensOfOneFile) {
  const fs::path log = Path("locked.csv");
  Closer a{platform::OpenFileForAppendUnbuffered(log)};
  Closer b{platform::OpenFileForAppendUnbuffered(log)};
  ASSERT_TRUE(a.file && b.file);
  EXPECT_TRUE(platform::TryLockFileByte(a.file, 0, false));
  EXPECT_TRUE(platform::TryLockFileByte(b.file, 0, false));
  platform::UnlockFileByte(a.file, 0);
  EXPECT_FALSE(platform::TryLockFileByte(a.file, 0, true)) << "another open holds it shared";
  platform::UnlockFileByte(b.file, 0);
  EXPECT_TRUE(platform::TryLockFileByte(a.file, 0, true));
  EXPECT_FALSE(platform::TryLockFileByte(b.file, 0, false));

  EXPECT_TRUE(platform::TryLockFileByte(a.file, 1, true));
  EXPECT_FALSE(platform::TryLockFileByte(b.file, 1, true));
  EXPECT_FALSE(platform::TryLockFileByte(b.file, 1, false));
  EXPECT_TRUE(platform::TryLockFileByte(b.file, 2, true)) << "each byte is a lock of its own";
  EXPECT_TRUE(platform::WriteUnbuffered(b.file, "b\n", 2)) << "a lock keeps no write out";
  EXPECT_TRUE(platform::WriteUnbuffered(a.file, "a\n", 2));

  std::fclose(a.file);
  a.file = nullptr;
  EXPECT_TRUE(platform::TryLockFileByte(b.file, 0, true));
  EXPECT_TRUE(platform::TryLockFileByte(b.file, 1, true));
  EXPECT_EQ(ReadAll(log), "b\na\n");
}

// Two opens that append at once: every write lands whole at the end, none
// over another.
TEST_F(SharedFileTest, TwoOpensAppendingAtOnceLoseNoWrite) {
  const fs::path log = Path("appended.csv");
  constexpr int kLines = 4000;
  const auto append = [&log](char who) {
    Closer file{platform::OpenFileForAppendUnbuffered(log)};
    ASSERT_NE(file.file, nullptr);
    for (int i = 0; i < kLines; ++i) {
      const std::string line = std::string(1, who) + " " + std::to_string(10000 + i) + "\n";
      ASSERT_TRUE(platform::WriteUnbuffered(file.file, line.data(), line.size()));
    }
  };
  std::thread first(append, 'a');
  std::thread second(append, 'b');
  first.join();
  second.join();
  std::istringstream lines(ReadAll(log));
  std::set<std::string> seen;
  std::size_t count = 0;
  for (std::string line; std::getline(lines, line); ++count) seen.insert(line);
  EXPECT_EQ(count, 2u * kLines);
  EXPECT_EQ(seen.size(), 2u * kLines);
}

}  // namespace
