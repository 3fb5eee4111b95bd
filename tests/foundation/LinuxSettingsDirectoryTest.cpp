#include "foundation/SettingsDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/Platform.h"
#include "tests/foundation/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// Linux lets the test point ProgramData at a path below a plain file, where
// no folder can be made.
TEST(LinuxSettingsDirectoryTest, UncreatableFolderIsReportedOnceUntilItCanBeMade) {
  if (std::string(platform::OsName()) != "linux") GTEST_SKIP() << "ProgramData is fixed on Windows";
  orx_test::TempFolder folder("settingsdir");
  orx_test::RecordCapture records;
  const fs::path blocker = folder.Path() / "blocker";
  std::ofstream(blocker) << "a file, not a folder";
  {
    orx_test::ScopedProgramData programData(blocker);
    for (int i = 0; i < 3; ++i) {
      const std::wstring path = Orx::Common::GetSettingsDirectory();
      EXPECT_EQ(fs::path(path).parent_path(), blocker / "ORX") << "the path is returned all the same";
    }
    EXPECT_EQ(records.Count("Failed to create settings directory:  "), 1);

    // Once it can be made, a later failure is reported again.
    fs::remove(blocker);
    Orx::Common::GetSettingsDirectory();
    EXPECT_TRUE(fs::is_directory(blocker / "ORX"));
    fs::remove_all(blocker);
    std::ofstream(blocker) << "a file again";
    Orx::Common::GetSettingsDirectory();
    EXPECT_EQ(records.Count("Failed to create settings directory:  "), 2);
  }
}

}  // namespace
