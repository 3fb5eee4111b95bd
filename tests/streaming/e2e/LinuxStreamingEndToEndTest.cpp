// End-to-end tests of the streaming bridge: OrxStreamingServer bridges a KYX
// system (left) and a JOV system (right) between the stand-in media gateways,
// following the call messages of the stand-in radio adapter through the
// stand-in broker. The bridge demo runner starts the processes, plays one
// scenario and writes what it saw as JSON; each test checks one scenario.
// Every test runs in a network namespace of its own (in_private_network.sh),
// so the fixed ports of the runner do not collide between tests.

#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "tests/tools/e2e/E2eRequirements.h"

namespace {

namespace fs = std::filesystem;
using boost::property_tree::ptree;

constexpr int kKyxSystem = 101;
constexpr int kJovSystem = 202;
constexpr const char* kKyxBridgePort = "127.0.0.1:50001";
constexpr const char* kJovBridgePort = "127.0.0.1:50002";
constexpr int kBursts = 18;

struct VoiceMessage {
  int system;
  int source;
  int target;
  int state;
  int tMs;  // when the adapter heard it
};

class StreamingEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ORX_E2E_REQUIRE(std::getenv("ORX_PRIVATE_NETWORK") != nullptr, "a private network namespace (unshare -rn)");
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // A folder of the process's own: another run of the same test (another
    // checkout's, or a repeat beside it) must not write into it.
    work_ = fs::temp_directory_path() /
            ("orx_streaming_e2e_" + std::string(info->name()) + "-" + std::to_string(platform::CurrentThreadId()));
    fs::remove_all(work_);
    fs::create_directories(work_);
  }
  void TearDown() override {
    if (!HasFailure() && !work_.empty()) fs::remove_all(work_);
  }

  // Runs one scenario of the runner; the observations it wrote.
  ptree Run(const std::string& scenario, bool capture = false) {
    const fs::path json = work_ / "result.json";
    const std::string command = std::string("python3 '") + ORX_SOURCE_DIR + "/tools/bridgedemo/bridge_demo.py'" +
                                " --bin-dir '" + ORX_BINARY_DIR + "' --work-dir '" + (work_ / "run").string() +
                                "' --scenario " + scenario + " --bursts " + std::to_string(kBursts) + " --json '" +
                                json.string() + "'" + (capture ? " --capture" : "") + " > '" +
                                (work_ / "runner.out").string() + "' 2>&1";
    std::system(command.c_str());
    ptree result;
    boost::property_tree::read_json(json.string(), result);
    EXPECT_FALSE(result.get_optional<std::string>("error")) << result.get<std::string>("error", "");
    EXPECT_TRUE(result.get<bool>("bridge_running", false)) << "OrxStreamingServer ended";
    return result;
  }

  static std::vector<VoiceMessage> Voice(const ptree& result) {
    std::vector<VoiceMessage> out;
    if (const auto list = result.get_child_optional("voice_messages")) {
      for (const auto& [_, m] : *list) {
        out.push_back({m.get<int>("system"), m.get<int>("source"), m.get<int>("target"), m.get<int>("state"), m.get<int>("t_ms")});
      }
    }
    return out;
  }

  static int Count(const std::vector<VoiceMessage>& messages, int system, int state, int source = -1,
                   int target = -1) {
    int n = 0;
    for (const VoiceMessage& m : messages) {
      if (m.system == system && m.state == state && (source < 0 || m.source == source) &&
          (target < 0 || m.target == target)) {
        ++n;
      }
    }
    return n;
  }

  // Every voice burst of the transmission crossed, once numbered by the
  // bridge's port of that side: consecutive sequence numbers, timestamps
  // 480 apart.
  static void ExpectCrossed(const ptree& summary, const char* fromPort) {
    EXPECT_GT(summary.get<int>("count"), 0);
    EXPECT_EQ(summary.get<int>("lost"), 0);
    EXPECT_TRUE(summary.get<bool>("seq_steps_ok"));
    EXPECT_TRUE(summary.get<bool>("ts_steps_ok"));
    const ptree& from = summary.get_child("from");
    ASSERT_EQ(from.size(), 1u);
    EXPECT_EQ(from.front().second.data(), fromPort);
  }

  static std::set<std::string> Values(const ptree& list) {
    std::set<std::string> out;
    for (const auto& [_, v] : list) out.insert(v.data());
    return out;
  }

  fs::path work_;
};

TEST_F(StreamingEndToEndTest, GroupCallCrossesBothWaysAndEndsWithNormalShutdown) {
  const ptree r = Run("group", /*capture=*/true);
  EXPECT_TRUE(r.get<bool>("ports_bound"));
  EXPECT_TRUE(r.get<bool>("audio_ports.kyx"));
  EXPECT_TRUE(r.get<bool>("audio_ports.jov"));
  {
    SCOPED_TRACE("KYX to JOV");
    ExpectCrossed(r.get_child("group.kyx_to_jov"), kJovBridgePort);
  }
  {
    SCOPED_TRACE("JOV to KYX");
    ExpectCrossed(r.get_child("group.jov_to_kyx"), kKyxBridgePort);
  }
  // After NormalShutdown the call has no session: a new transmission finds no
  // endpoint. (Read once a transmission of another call, played after it, had
  // crossed.)
  EXPECT_EQ(r.get<int>("group.after_shutdown.count"), 0);

  const auto voice = Voice(r);
  EXPECT_EQ(Count(voice, kKyxSystem, 16, 1001, 9), 1);
  EXPECT_EQ(Count(voice, kKyxSystem, 8, 1001, 9), 1);
  EXPECT_EQ(Count(voice, kJovSystem, 16, 2002, 9), 1);
  EXPECT_EQ(Count(voice, kJovSystem, 8, -1, 9), 1);

  // The wire as tshark reads it: RTP version 2 from the bridge's two ports,
  // numbered consecutively and 480 apart within the one transmission each way.
  const auto rtp = r.get_child_optional("rtp");
  ORX_E2E_REQUIRE(rtp && !rtp->empty(), "a tshark capture of the wire (dumpcap, tshark)");
  for (const auto& [direction, bridgePort] : {std::pair{"kyx_to_jov", "50002"}, std::pair{"jov_to_kyx", "50001"}}) {
    SCOPED_TRACE(direction);
    const ptree* s = nullptr;
    for (const auto& [_, call] : rtp->get_child("calls")) {
      if (call.get<std::string>("call") == "group" && call.get<std::string>("direction") == direction) s = &call;
    }
    ASSERT_NE(s, nullptr);
    EXPECT_GT(s->get<int>("count"), 0);
    EXPECT_EQ(Values(s->get_child("versions")), (std::set<std::string>{"2"}));
    EXPECT_EQ(Values(s->get_child("src_ports")), (std::set<std::string>{bridgePort}));
    EXPECT_EQ(Values(s->get_child("seq_steps")), (std::set<std::string>{"1"}));
    EXPECT_EQ(Values(s->get_child("ts_steps")), (std::set<std::string>{"480"}));
  }
}

TEST_F(StreamingEndToEndTest, PrivateCallCrossesBothWays) {
  const ptree r = Run("private");
  {
    SCOPED_TRACE("KYX to JOV");
    ExpectCrossed(r.get_child("private.kyx_to_jov"), kJovBridgePort);
  }
  {
    SCOPED_TRACE("JOV to KYX");
    ExpectCrossed(r.get_child("private.jov_to_kyx"), kKyxBridgePort);
  }
  const auto voice = Voice(r);
  EXPECT_EQ(Count(voice, kKyxSystem, 16, 1001, 1002), 1);
  EXPECT_EQ(Count(voice, kJovSystem, 16, 2002, 5001), 1);
}

TEST_F(StreamingEndToEndTest, EncryptedTransmissionCrossesWithItsPrivacyMarks) {
  const ptree r = Run("privacy");
  ExpectCrossed(r.get_child("privacy.kyx_to_jov"), kJovBridgePort);
  // The JOV side hears a privacy header (burst type 8).
  EXPECT_TRUE(Values(r.get_child("privacy.kyx_to_jov.kinds")).count("8"));
}

TEST_F(StreamingEndToEndTest, UnderRunProtectionSendsSilenceUntilTheForcedUnkey) {
  const ptree r = Run("underrun");
  EXPECT_EQ(r.get<int>("underrun.to_jov.silence"), 36);
  const auto voice = Voice(r);
  ASSERT_EQ(Count(voice, kJovSystem, 128), 1);
  ASSERT_EQ(Count(voice, kKyxSystem, 8), 1);
  // The KYX side's hang timer starts when the bridge starts sending to JOV.
  // The times are those the runner heard the messages at: the unkey is heard
  // no sooner than sent, and the timer started after the call message was
  // sent, however late the bridge handled it (1 ms for the rounding).
  int activeMs = 0, unkeyMs = 0;
  for (const VoiceMessage& m : voice) {
    if (m.system == kJovSystem && m.state == 128) activeMs = m.tMs;
    if (m.system == kKyxSystem && m.state == 8) unkeyMs = m.tMs;
  }
  EXPECT_GE(unkeyMs - r.get<int>("underrun.call_t_ms"), 1999);
  EXPECT_LE(unkeyMs - activeMs, 2600);
}

TEST_F(StreamingEndToEndTest, AnUnknownSystemTypeBindsNoPort) {
  const ptree r = Run("unknown-type");
  EXPECT_FALSE(r.get<bool>("ports_bound"));
}

}  // namespace
