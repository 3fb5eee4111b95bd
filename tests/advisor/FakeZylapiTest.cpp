#include "tests/advisor/support/FakeZylapi.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/Platform.h"

namespace {

// The advisor program on the fake writes its calls to the file the
// environment names, for tests that run it as a process.
TEST(FakeZylapiTest, JournalsToTheFileTheEnvironmentNames) {
  const std::filesystem::path file = std::filesystem::path(ORX_BINARY_DIR) / "fake_zylapi_journal_test.txt";
  std::filesystem::remove(file);
  platform::SetEnv(fake_zylapi::kJournalVariable, file.string().c_str());
  fake_zylapi::ClearJournal();
  ZylLauncher* launcher = zyl_launcher_new();
  zyl_launcher_set_uint_param(launcher, "peer_id", 10);
  zyl_launcher_delete(launcher);
  platform::SetEnv(fake_zylapi::kJournalVariable, nullptr);
  zyl_version();  // not in the file any more

  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "zyl_launcher_new\nzyl_launcher_set_uint_param peer_id 10\nzyl_launcher_delete " +
                            fake_zylapi::PointerText(launcher) + "\n");
  EXPECT_EQ(fake_zylapi::Journal().size(), 4u);
}

}  // namespace
