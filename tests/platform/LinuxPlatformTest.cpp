// Linux stand-ins of the platform layer: ProgramData comes from the
// environment and thread names reach the kernel (cut to 15 bytes).
#include "platform/Platform.h"

#include <gtest/gtest.h>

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

}  // namespace
