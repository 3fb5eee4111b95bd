// An unknown repeater with production options inside the test's own network
// namespace (the program runs under in_private_network.sh): its row leaves
// for 25.255.255.255 on its ZYL port. A veth pair carries 25.0.0.0/8 and
// dumpcap on the far end catches what left; tshark reads the capture.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/connectivity/client/manager/RepeaterTestSupport.h"

namespace zyl_test {
namespace {

std::string Hex(const Bytes& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

TEST(LinuxZylRepeaterBroadcastTest, AnUnknownRepeatersRowLeavesForTheBroadcastAddress) {
  const char* isolated = std::getenv("ORX_PRIVATE_NETWORK");
  if (isolated == nullptr || std::strcmp(isolated, "1") != 0) GTEST_SKIP() << "no private network";
  if (std::system("command -v dumpcap >/dev/null && command -v tshark >/dev/null") != 0) GTEST_SKIP() << "no dumpcap";
  if (std::system("ip link add zylnear type veth peer name zylfar && ip addr add 25.0.0.1/8 dev zylnear && "
                  "ip link set zylnear up && ip link set zylfar up") != 0)
    GTEST_SKIP() << "no veth pair";
  const uint16_t base = 46400;
  const auto dir = std::filesystem::temp_directory_path() / ("zylrepeater" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::create_directories(dir);
  const std::string capture = (dir / "far.pcapng").string();
  const std::string fields = (dir / "far.txt").string();

  // The first datagram to the ZYL port seen on the far end; the refresh sends at 5 s.
  std::thread catcher([&] {
    const std::string command = "dumpcap -q -i zylfar -c 1 -a duration:30 -f 'udp dst port " +
                                std::to_string(base + 1) + "' -w " + capture + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  RoutingServiceImpl routing(base, 9, 1, 4, 0x7F000001, 9, 0, false);
  ZylManagerImpl manager(RepeaterLauncher(9, 4, base), routing);
  ASSERT_EQ(manager.Start(), 1);
  catcher.join();
  manager.Stop();
  routing.Stop();
  ASSERT_EQ(manager.CurrentModuleType(), kModuleUnknown);

  const std::string read = "tshark -r " + capture + " -T fields -e ip.dst -e udp.dstport -e data > " + fields + " 2>/dev/null";
  ASSERT_EQ(std::system(read.c_str()), 0);
  std::ifstream in(fields);
  std::string address, port, data;
  in >> address >> port >> data;
  EXPECT_EQ(address, "25.255.255.255");
  EXPECT_EQ(port, std::to_string(base + 1));
  EXPECT_EQ(data, Hex(manager.EncodeLocalRow()));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zyl_test
