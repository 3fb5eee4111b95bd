// Linux stand-ins of the platform layer: ProgramData comes from the
// environment, thread names reach the kernel (cut to 15 bytes), and received
// datagrams carry the kernel's arrival stamp.
#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <array>
#include <chrono>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

bool IsLinux() { return std::string(platform::OsName()) == "linux"; }

TEST(LinuxPlatformTest, ProgramDataFollowsEnvironment) {
  if (!IsLinux()) GTEST_SKIP() << "ORX_PROGRAMDATA is the Linux stand-in for the known folder";
  const char* old = std::getenv("ORX_PROGRAMDATA");
  const std::string saved = old ? old : "";
  platform::SetEnv("ORX_PROGRAMDATA", "/tmp/orx-pd");
  EXPECT_EQ(platform::ProgramDataFolder().string(), "/tmp/orx-pd");
  platform::SetEnv("ORX_PROGRAMDATA", nullptr);
  EXPECT_EQ(platform::ProgramDataFolder().string(), "/var/lib");
  if (old) platform::SetEnv("ORX_PROGRAMDATA", saved.c_str());
}

TEST(LinuxPlatformTest, KernelThreadNameIsCutTo15Bytes) {
  if (!IsLinux()) GTEST_SKIP() << "the kernel thread name exists only on Linux";
  std::string seen;
  std::thread t([&] {
    platform::AnnounceThreadName(platform::CurrentThreadId(), "IoServiceHelper Worker Thread");
    std::ifstream comm("/proc/self/task/" + std::to_string(platform::CurrentThreadId()) + "/comm");
    std::getline(comm, seen);
  });
  t.join();
  EXPECT_EQ(seen, "IoServiceHelper");
}

TEST(LinuxPlatformTest, MainThreadKeepsTheProcessName) {
  if (!IsLinux()) GTEST_SKIP() << "renaming the main thread renames the process only on Linux";
  std::ifstream before("/proc/self/comm");
  std::string name;
  std::getline(before, name);
  platform::AnnounceThreadName(platform::CurrentThreadId(), "Main Thread");
  std::ifstream after("/proc/self/comm");
  std::string now;
  std::getline(after, now);
  EXPECT_EQ(now, name);
}

TEST(LinuxPlatformTest, DatagramsCarryTheirArrivalStamp) {
  if (!IsLinux()) GTEST_SKIP() << "Windows keeps no arrival stamp";
  using boost::asio::ip::udp;
  const auto realNs = [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  boost::asio::io_context io;
  udp::socket receiver(io, udp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  udp::socket sender(io, udp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  // Nothing read yet: no stamp, but stamping is on from here.
  EXPECT_FALSE(platform::LastDatagramArrivalNs(receiver.native_handle()));

  // A datagram that lies 20 ms on the socket before it is read; the stamp
  // against the times just before the send and just before the read.
  struct Reading {
    int64_t before, read, stamp;
  };
  std::array<char, 8> buffer{};
  const auto sendAndRead = [&]() -> Reading {
    const int64_t before = realNs();
    sender.send_to(boost::asio::buffer("stamp", 5), receiver.local_endpoint());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int64_t read = realNs();
    EXPECT_EQ(receiver.receive(boost::asio::buffer(buffer)), 5u);
    const std::optional<int64_t> stamp = platform::LastDatagramArrivalNs(receiver.native_handle());
    EXPECT_TRUE(stamp);
    return {before, read, stamp.value_or(0)};
  };
  // The system turns stamping on in the background; until then a datagram
  // gets the time of the call, which is after the read began.
  for (int tries = 0; tries < 100; ++tries) {
    const int64_t stamp = sendAndRead().stamp;
    if (stamp < realNs() - 5'000'000) break;
  }
  int64_t previous = 0;
  for (int i = 0; i < 2; ++i) {
    const Reading r = sendAndRead();
    // Stamped when it arrived, not when it was read 20 ms later.
    EXPECT_GE(r.stamp, r.before);
    EXPECT_LE(r.stamp, r.read);
    EXPECT_GT(r.stamp, previous);
    previous = r.stamp;
  }
}

}  // namespace
