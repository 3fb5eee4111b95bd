#include "advisor/AdvisorConfigPaths.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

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

TEST(AdvisorConfigPathsTest, TheDefaultIsTheGatewaysOwnFile) {
  const std::string path = AdvisorConfigPaths().GatewayFile().generic_string();
  EXPECT_NE(path.find("Corvane/Tarnel/Config/default.tnlcfx"), std::string::npos) << path;
}

}  // namespace
