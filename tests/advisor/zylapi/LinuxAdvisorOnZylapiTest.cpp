// The system advisor on the real zylapi library: once the system information
// has arrived, a stand-in intermediary on 127.0.0.1 hears the bridge's device
// row every five seconds from the advisor's ZYL port, and a KYX connection
// event shows in the next row. The rows are read by dumpasn1, not by the
// library's own codec. Runs in a private network (fixed ports).

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "advisor/SystemAdvisorService.h"
#include "tests/advisor/support/AdvisorMessages.h"
#include "tests/framework/RecordingScheduler.h"
#include "tests/streaming/LogCapture.h"

namespace {

namespace fs = std::filesystem;
using boost::asio::ip::udp;
using Orx::Advisor::AdvisorConfigPaths;
using Orx::Advisor::SystemAdvisorService;

constexpr uint16_t kIntermediaryPort = 47500;  // its ZYL service: + 1
constexpr uint32_t kSystemId = 77;
// Receiver site 31 (the gateway file), peer 10: 31 << 9 | 10 << 4.
constexpr uint32_t kSourceId = 16032;

// Leaves of a BER unit as dumpasn1 prints them: "[0]/[2]" (inside the outer
// SEQUENCE) -> its octets.
using Leaves = std::map<std::string, std::vector<uint8_t>>;

Leaves DumpLeaves(const std::vector<uint8_t>& unit) {
  const fs::path file = fs::temp_directory_path() / ("orx-advisor-row-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".der");
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(unit.data()), unit.size());
  const fs::path out = file.string() + ".txt";
  std::system(("dumpasn1 -a '" + file.string() + "' > '" + out.string() + "' 2>&1").c_str());
  std::ifstream in(out);
  Leaves leaves;
  std::vector<std::string> path;
  const std::regex line(R"(^\s*\d+\s+\d+:\s+(\[\d+\]|SEQUENCE|SET)\s*(\{)?\s*([0-9A-F ]*)$)");
  const std::regex close(R"(^\s*:\s*\}\s*$)");
  std::string text;
  while (std::getline(in, text)) {
    std::smatch m;
    if (std::regex_match(text, m, line)) {
      if (m[2].matched) {
        path.push_back(m[1]);
        continue;
      }
      // Paths start inside the unit's outer SEQUENCE.
      std::string key;
      for (std::size_t i = 1; i < path.size(); ++i) key += path[i] + "/";
      std::vector<uint8_t> octets;
      std::istringstream hex(m[3]);
      unsigned value = 0;
      while (hex >> std::hex >> value) octets.push_back(static_cast<uint8_t>(value));
      leaves[key + m[1].str()] = octets;
    } else if (std::regex_match(text, close) && !path.empty()) {
      path.pop_back();
    }
  }
  fs::remove(file);
  fs::remove(out);
  return leaves;
}

uint64_t Number(const std::vector<uint8_t>& octets) {
  uint64_t value = 0;
  for (uint8_t o : octets) value = value << 8 | o;
  return value;
}

class LinuxAdvisorOnZylapiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("ORX_PRIVATE_NETWORK") == nullptr) GTEST_SKIP() << "needs a private network namespace";
    if (std::system("dumpasn1 -h > /dev/null 2>&1; command -v dumpasn1 > /dev/null") != 0)
      GTEST_SKIP() << "dumpasn1 not installed";
    intermediary_.open(udp::v4());
    intermediary_.bind(udp::endpoint(boost::asio::ip::address_v4::loopback(), kIntermediaryPort + 1));
  }
  void TearDown() override { SystemAdvisorService::DeleteContext(); }

  // The next datagram within the time-out, with its sender's port.
  std::optional<std::vector<uint8_t>> Receive(std::chrono::milliseconds timeout, uint16_t& from) {
    std::vector<uint8_t> buffer(65536);
    udp::endpoint sender;
    std::optional<std::vector<uint8_t>> got;
    intermediary_.async_receive_from(boost::asio::buffer(buffer), sender, [&](auto ec, std::size_t size) {
      if (!ec) got = std::vector<uint8_t>(buffer.begin(), buffer.begin() + size);
    });
    io_.restart();
    io_.run_for(timeout);
    if (!got) {
      intermediary_.cancel();
      io_.restart();
      io_.run();
    }
    from = sender.port();
    return got;
  }

  boost::asio::io_context io_;
  udp::socket intermediary_{io_};
  std::ostringstream readerOut_;
};

TEST_F(LinuxAdvisorOnZylapiTest, TheBridgeRowReachesTheIntermediaryEveryFiveSeconds) {
  auto reader = std::make_unique<AdvisorConfigPaths>(fs::path(ORX_GATEWAY_FILES) / "hex.tnlcfx", readerOut_);
  auto service = std::make_shared<SystemAdvisorService>(std::move(reader));
  service->HandleMessage(advisor_test::SystemInformation(0x7F000001, kIntermediaryPort, kSystemId));
  ASSERT_TRUE(service->IsZylInitialized());
  ASSERT_NE(SystemAdvisorService::Context(), nullptr);

  std::vector<std::chrono::steady_clock::time_point> arrivals;
  Leaves leaves;
  for (int n = 0; n < 2; ++n) {
    uint16_t from = 0;
    const auto row = Receive(std::chrono::seconds(8), from);
    ASSERT_TRUE(row) << "row " << n;
    arrivals.push_back(std::chrono::steady_clock::now());
    EXPECT_EQ(from, 49102);
    leaves = DumpLeaves(*row);
    EXPECT_EQ(Number(leaves["[0]/[1]"]), 2u) << "opcode";
    EXPECT_EQ(Number(leaves["[0]/[2]"]), kSourceId) << "source id";
    EXPECT_EQ(Number(leaves["[1]/[1]"]), 10u) << "device type";
    EXPECT_EQ(Number(leaves["[1]/[4]"]), 0x7F000001u) << "address";
    EXPECT_EQ(Number(leaves["[1]/[5]"]), 49101u) << "base port";
    EXPECT_EQ(Number(leaves["[1]/[6]"]), kSystemId) << "system id";
    EXPECT_EQ(leaves["[1]/[13]/SET/[1]"], std::vector<uint8_t>{0x00}) << "KYX connection status";
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(arrivals[1] - arrivals[0]).count();
  EXPECT_NEAR(ms, 5000, 500);

  service->HandleMessage(advisor_test::StatusEvent(Orx::Message::Messages::ORX_EVENTKYXCONNSTATUS, 1, true));
  uint16_t from = 0;
  const auto row = Receive(std::chrono::milliseconds(5500), from);
  ASSERT_TRUE(row);
  leaves = DumpLeaves(*row);
  // BOOLEAN TRUE as the library writes it (one octet, non-zero).
  ASSERT_EQ(leaves["[1]/[13]/SET/[1]"].size(), 1u);
  EXPECT_NE(leaves["[1]/[13]/SET/[1]"][0], 0u) << "KYX connection status";
}

// The advisor's ZYL port (base port + 1) held by another socket: the start
// fails with an Error naming it and is tried again every 5 s; once the port
// is free the next try starts the client and its rows follow.
TEST_F(LinuxAdvisorOnZylapiTest, RowsFollowOnceItsTakenPortIsFree) {
  LogCapture log;
  auto holder = std::make_unique<udp::socket>(io_, udp::v4());
  holder->bind(udp::endpoint(boost::asio::ip::address_v4::any(), 49102));
  auto scheduler = std::make_shared<RecordingScheduler>();
  auto reader = std::make_unique<AdvisorConfigPaths>(fs::path(ORX_GATEWAY_FILES) / "hex.tnlcfx", readerOut_);
  auto service = std::make_shared<SystemAdvisorService>(std::move(reader));
  service->SetScheduler(scheduler);
  service->HandleMessage(advisor_test::SystemInformation(0x7F000001, kIntermediaryPort, kSystemId));
  ASSERT_TRUE(service->IsZylInitialized());
  EXPECT_FALSE(service->IsZylStarted());
  EXPECT_EQ(log.Count(LogLevel_Error, "could not start: its port 49102 could not be bound"), 1);
  uint16_t from = 0;
  EXPECT_FALSE(Receive(std::chrono::milliseconds(1500), from)) << "a row without a started client";

  ASSERT_EQ(scheduler->FireDelay(SystemAdvisorService::kStartRetryMs), 1);
  EXPECT_FALSE(service->IsZylStarted()) << "the port is still taken";

  holder.reset();
  ASSERT_EQ(scheduler->FireDelay(SystemAdvisorService::kStartRetryMs), 1);
  EXPECT_TRUE(service->IsZylStarted());
  EXPECT_EQ(scheduler->FireDelay(SystemAdvisorService::kStartRetryMs), 0);
  const auto row = Receive(std::chrono::seconds(8), from);
  ASSERT_TRUE(row);
  EXPECT_EQ(from, 49102);
  const Leaves leaves = DumpLeaves(*row);
  EXPECT_EQ(Number(leaves.at("[0]/[1]")), 2u) << "opcode";
  EXPECT_EQ(Number(leaves.at("[0]/[2]")), kSourceId) << "source id";
}

}  // namespace
