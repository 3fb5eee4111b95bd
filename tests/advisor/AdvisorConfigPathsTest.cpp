#include "advisor/AdvisorConfigPaths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace {

using Orx::Advisor::AdvisorConfigPaths;

std::filesystem::path GatewayFile(const char* name) {
  return std::filesystem::path(ORX_GATEWAY_FILES) / (std::string(name) + ".tnlcfx");
}

// Files written by ElementTree; the numbers are those of pugixml's own
// signed conversion (decimal or 0x hex, leading blanks, saturating).
TEST(AdvisorConfigPathsTest, ReadsTheReceiverSiteId) {
  struct Case {
    const char* file;
    uint32_t want;
    bool errorLine;
  };
  const Case cases[] = {
      {"missing", 0xFFFFFFFFu, true},
      {"hex", 31, false},
      {"decimal", 12, false},
      {"blanks", 12, false},
      {"minus_one", 0xFFFFFFFFu, false},
      {"above_int32", 2147483647u, false},
      {"hex_all_ones", 2147483647u, false},
      {"empty_value", 0, false},
      {"no_server_id", 0, false},
      {"other_root", 0, false},
      // pugixml keeps the part of a malformed file it parsed (here the
      // value 7): a failed load is never read.
      {"truncated", 0xFFFFFFFFu, true},
      {"empty", 0xFFFFFFFFu, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::ostringstream out;
    const AdvisorConfigPaths reader(GatewayFile(c.file), out);
    EXPECT_EQ(reader.ReadReceiverSiteId(), c.want);
    EXPECT_EQ(out.str(), c.errorLine ? "Error opening document:" + GatewayFile(c.file).generic_string() + "\n" : "");
  }
}

// Anything but a regular file is not read: a folder, and on Linux a FIFO,
// whose read would wait for a writer for good.
TEST(AdvisorConfigPathsTest, OnlyARegularFileIsRead) {
  const std::filesystem::path temp = std::filesystem::temp_directory_path() / "advisor-config-paths-test";
  std::filesystem::remove_all(temp);
  std::filesystem::create_directories(temp / "folder.tnlcfx");
  std::vector<std::filesystem::path> paths = {temp / "folder.tnlcfx"};
  if (std::string(platform::OsName()) == "linux" &&
      std::system(("mkfifo '" + (temp / "fifo.tnlcfx").string() + "'").c_str()) == 0)
    paths.push_back(temp / "fifo.tnlcfx");
  for (const auto& path : paths) {
    SCOPED_TRACE(path.string());
    std::ostringstream out;
    const AdvisorConfigPaths reader(path, out);
    EXPECT_EQ(reader.ReadReceiverSiteId(), 0xFFFFFFFFu);
    EXPECT_EQ(out.str(), "Error opening document:" + path.generic_string() + "\n");
  }
  std::filesystem::remove_all(temp);
}

TEST(AdvisorConfigPathsTest, TheDefaultIsTheGatewaysOwnFile) {
  const std::string path = AdvisorConfigPaths().GatewayFile().generic_string();
  EXPECT_NE(path.find("Corvane/Tarnel/Config/default.tnlcfx"), std::string::npos) << path;
}

}  // namespace
