#include "advisor/AdvisorConfigPaths.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/Logger.h"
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

// A file larger than any gateway's is refused unread, as the settings files
// are: the error line, and an Error in the log naming its size.
TEST(AdvisorConfigPathsTest, AFileAboveTheBoundIsRefusedUnread) {
  const std::filesystem::path temp = std::filesystem::temp_directory_path() / "advisor-config-size-test";
  std::filesystem::remove_all(temp);
  std::filesystem::create_directories(temp);
  const std::filesystem::path file = temp / "default.tnlcfx";
  constexpr uint64_t kBound = AdvisorConfigPaths::kMaxFileOctets;
  static_assert(kBound == 16777216);
  struct Case {
    const char* name;
    uint64_t size;
    uint32_t want;
  };
  const Case cases[] = {{"at the bound", kBound, 12}, {"one octet more", kBound + 1, 0xFFFFFFFFu}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Logger::ScopedHolder logger;
    std::vector<std::string> errors;
    std::mutex mutex;
    boost::signals2::scoped_connection conn = Logger::Helper::ConnectRecordSink(
        [&](LogLevel level, const boost::posix_time::ptime&, uint64_t, const std::string&, const std::string& m) {
          std::lock_guard<std::mutex> lock(mutex);
          if (level == LogLevel_Error) errors.push_back(m);
        });
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      const std::string xml = "<gw_user_config><vaht_server_id value=\"12\"/></gw_user_config>";
      out << xml;
    }
    // White space up to the size; beyond the bound a hole.
    if (c.want != 0xFFFFFFFFu) {
      std::ofstream(file, std::ios::binary | std::ios::app) << std::string(c.size - std::filesystem::file_size(file), ' ');
    } else {
      std::filesystem::resize_file(file, c.size);
    }
    std::ostringstream out;
    const AdvisorConfigPaths reader(file, out);
    EXPECT_EQ(reader.ReadReceiverSiteId(), c.want);
    Logger::Helper::Drain();
    conn.disconnect();
    std::lock_guard<std::mutex> lock(mutex);
    if (c.want == 0xFFFFFFFFu) {
      EXPECT_EQ(out.str(), "Error opening document:" + file.generic_string() + "\n");
      const std::u8string path = file.u8string();
      EXPECT_EQ(errors, std::vector<std::string>{"The gateway configuration file \"" +
                                                 std::string(path.begin(), path.end()) + "\" holds " +
                                                 std::to_string(c.size) + " octets, more than the 16777216 it may "
                                                 "hold; it is not read"});
    } else {
      EXPECT_EQ(out.str(), "");
      EXPECT_TRUE(errors.empty());
    }
  }
  std::filesystem::remove_all(temp);
}

// The bound holds in the read itself: a file swapped for a larger one after
// its size was looked at is read no further than the bound.
TEST(AdvisorConfigPathsTest, TheReadItselfStopsAtTheBound) {
  const std::filesystem::path temp = std::filesystem::temp_directory_path() / "advisor-config-read-test";
  std::filesystem::remove_all(temp);
  std::filesystem::create_directories(temp);
  const std::filesystem::path file = temp / "default.tnlcfx";
  constexpr uint64_t kBound = AdvisorConfigPaths::kMaxFileOctets;
  struct Case {
    const char* name;
    uint64_t size;
    bool read;
  };
  const Case cases[] = {{"empty", 0, true}, {"at the bound", kBound, true}, {"one octet more", kBound + 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    { std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(c.size > 0 ? 1 : 0, '<'); }
    std::filesystem::resize_file(file, c.size);
    std::string content = "left over";
    EXPECT_EQ(AdvisorConfigPaths::ReadBounded(file, content), c.read);
    EXPECT_EQ(content.size(), c.read ? c.size : 0u);
  }
  std::string content = "left over";
  EXPECT_TRUE(AdvisorConfigPaths::ReadBounded(temp / "missing", content));
  EXPECT_TRUE(content.empty());
  std::filesystem::remove_all(temp);
}

TEST(AdvisorConfigPathsTest, TheDefaultIsTheGatewaysOwnFile) {
  const std::string path = AdvisorConfigPaths().GatewayFile().generic_string();
  EXPECT_NE(path.find("Corvane/Tarnel/Config/default.tnlcfx"), std::string::npos) << path;
}

}  // namespace
