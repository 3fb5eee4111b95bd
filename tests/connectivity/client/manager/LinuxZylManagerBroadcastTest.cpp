// The manager's broadcasts with the production destination (25.255.255.255
// on its ZYL port) and its own socket service, inside the test's network
// namespace (the program runs under in_private_network.sh): loopback only
// they are unreachable and nothing else changes; with a veth pair on
// 25.0.0.0/8 the row leaves as an Ethernet broadcast and arrives at the far
// end, where tshark reads it.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "connectivity/client/manager/ZylManager.h"
#include "tests/connectivity/client/socket/SocketTestSupport.h"
#include "tests/connectivity/client/socket/SocketLines.h"

namespace zyl_test {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kPickedBase = 65532;  // the routing service's port: picked by the system
constexpr uint16_t kBase = 47301;        // the ZYL port is 47302

bool InPrivateNetwork() {
  const char* isolated = std::getenv("ORX_PRIVATE_NETWORK");
  return isolated != nullptr && std::strcmp(isolated, "1") == 0;
}

struct BroadcastingNode {
  BroadcastingNode(uint16_t intermediaryZylPort, uint32_t refreshMs)
      : routing(kPickedBase, 0, 1, 10, kLoopback, static_cast<uint16_t>(intermediaryZylPort - 1), 0, false) {
    ZylLauncher launcher;
    launcher.deviceType = 10;
    launcher.ip = kLoopback;
    launcher.basePort = kBase;
    launcher.serverId = 1;
    launcher.peerId = 10;
    launcher.intermediaryIp = kLoopback;
    launcher.intermediaryPort = static_cast<uint16_t>(intermediaryZylPort - 1);
    ZylManagerOptions options;  // production broadcast destination and socket service
    options.refreshMs = refreshMs;
    manager = std::make_unique<ZylManagerImpl>(launcher, routing, std::move(options));
  }
  RoutingServiceImpl routing;
  std::unique_ptr<ZylManagerImpl> manager;
};

// Another test of this program may have left its pair: the namespace is the
// program's, not the test's.
void RemoveVethPair() {
  if (std::system("ip link del zylnear 2>/dev/null") != 0) return;  // none there
}

std::string Hex(const Bytes& bytes) {
  std::string text;
  char digits[3];
  for (uint8_t byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", byte);
    text += digits;
  }
  return text;
}

TEST(LinuxZylManagerBroadcastTest, LoopbackOnlyTheBroadcastIsUnreachableAndNothingElseChanges) {
  if (!InPrivateNetwork()) GTEST_SKIP() << "no private network";
  RemoveVethPair();
  Peer intermediary;
  BroadcastingNode node(intermediary.Port(), 200);
  ASSERT_EQ(node.manager->Start(), 1);
  const Bytes row = node.manager->EncodeLocalRow();
  SocketLines lines;
  node.manager->BroadcastLocalTable();
  const std::string said = lines.TakeOfThisThread();
  EXPECT_NE(said.find("sendIP: tx failed: err: 101\n"), std::string::npos) << said;  // network unreachable
  // The manager goes on: its row, unchanged, reaches the intermediary at the next refresh.
  Bytes received;
  ASSERT_TRUE(intermediary.Receive(received));
  EXPECT_EQ(received, row);
  EXPECT_EQ(node.manager->EncodeLocalRow(), row);
  EXPECT_TRUE(node.manager->IsStarted());
  node.manager->Stop();
}

TEST(LinuxZylManagerBroadcastTest, OnTheBroadcastNetworkTheRowArrivesAtTheFarEndAsAnEthernetBroadcast) {
  if (!InPrivateNetwork()) GTEST_SKIP() << "no private network";
  if (std::system("tshark -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "no tshark";
  namespace fs = std::filesystem;
  const fs::path folder =
      fs::temp_directory_path() /
      ("zylbroadcast-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(folder);
  const std::string capture = (folder / "far.pcap").string();
  const std::string done = (folder / "done").string();
  RemoveVethPair();
  if (std::system("ip link add zylnear type veth peer name zylfar && "
                  "ip addr add 25.0.0.1/8 dev zylnear && ip link set zylnear up && ip link set zylfar up") != 0)
    GTEST_SKIP() << "no veth pair";
  // The far end has no address: only what the wire brings reaches it.
  const std::string tshark = "(tshark -i zylfar -n -c 1 -a duration:30 -f 'udp dst port " +
                             std::to_string(ZylPort(kBase)) + "' -w '" + capture + "' >'" +
                             (folder / "tshark.log").string() + "' 2>&1; touch '" + done + "') &";
  ASSERT_EQ(std::system(tshark.c_str()), 0);

  Peer intermediary;
  BroadcastingNode node(intermediary.Port(), 600000);  // no refresh while the test thread broadcasts
  ASSERT_EQ(node.manager->Start(), 1);
  const Bytes row = node.manager->EncodeLocalRow();
  // Until the capture has started and taken one.
  const auto end = std::chrono::steady_clock::now() + kPatience;
  while (!fs::exists(done) && std::chrono::steady_clock::now() < end) {
    node.manager->BroadcastLocalTable();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  node.manager->Stop();
  ASSERT_TRUE(fs::exists(done));

  const std::string fields = (folder / "fields.txt").string();
  const std::string read = "tshark -r '" + capture +
                           "' -T fields -E separator=, -e eth.dst -e ip.dst -e udp.srcport -e udp.dstport "
                           "-e udp.payload >'" + fields + "' 2>/dev/null";
  ASSERT_EQ(std::system(read.c_str()), 0);
  std::ifstream in(fields);
  std::stringstream text;
  text << in.rdbuf();
  const std::string zyl = std::to_string(ZylPort(kBase));
  EXPECT_EQ(text.str(), "ff:ff:ff:ff:ff:ff,25.255.255.255," + zyl + "," + zyl + "," + Hex(row) + "\n");
  RemoveVethPair();
  fs::remove_all(folder);
}

}  // namespace
}  // namespace zyl_test
