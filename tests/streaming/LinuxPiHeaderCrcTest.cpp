// Checks the PI-header CRC against Python's binascii.crc_hqx (CRC-CCITT with
// the polynomial 0x1021), an implementation independent of ours. Linux only:
// the test runs python3.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "streaming/KyxPacket.h"

using namespace Orx::Streaming;

namespace {

// Writes each byte as two lowercase hex digits, high nibble first. For example, 0x3C becomes "3c",
// which is the form Python's bytes.fromhex reads.
std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

}  // namespace

TEST(LinuxPiHeaderCrcTest, MatchesPythonCrcHqx) {
  // The check needs a shell with python3, so other platforms skip it instead of failing.
  if (std::string(platform::OsName()) != "linux") GTEST_SKIP() << "needs python3, which only the Linux build has";
  // std::system returns nonzero when python3 or its binascii module cannot run, and the test is
  // then skipped.
  if (std::system("python3 -c 'import binascii' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 not available";

  // The fixed seed makes the 64 random inputs the same on every run, so a failure can be
  // reproduced.
  std::mt19937 random(12345);
  // Fixed edge cases (all zeros, all 0xFF and one sample header) come before the random ten-byte
  // inputs.
  std::vector<std::vector<uint8_t>> inputs = {std::vector<uint8_t>(10, 0), std::vector<uint8_t>(10, 0xFF),
                                              {0x21, 0x10, 0x05, 0x11, 0x22, 0x33, 0x44, 0x00, 0x00, 0x09}};
  for (int i = 0; i < 64; ++i) {
    std::vector<uint8_t> bytes(10);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    inputs.push_back(bytes);
  }

  std::string fileName = "orx_pi_crc_";
  // The steady-clock timestamp keeps concurrent or repeated runs from sharing an output file.
  fileName += std::to_string(platform::SteadyNowNs());
  fileName += ".txt";
  const auto out = std::filesystem::temp_directory_path() / fileName;
  // For each argument, the script prints one decimal number in order. The number is crc_hqx seeded
  // with 0, complemented and masked to 16 bits, then XORed with 0x6969.
  std::string command =
      "python3 -c 'import binascii,sys\n"
      "for h in sys.argv[1:]: print((~binascii.crc_hqx(bytes.fromhex(h), 0) & 0xFFFF) ^ 0x6969)'";
  for (const auto& bytes : inputs) {
    command += ' ';
    command += Hex(bytes);
  }
  command += " > ";
  command += out.string();
  // All answers go to the temp file, and a nonzero exit from the shell fails the test at this
  // point.
  ASSERT_EQ(std::system(command.c_str()), 0);

  std::ifstream in(out);
  // Answers are read back in the order the arguments were passed, and ASSERT stops at the first
  // missing number.
  for (const auto& bytes : inputs) {
    SCOPED_TRACE(Hex(bytes));
    unsigned want = 0;
    ASSERT_TRUE(in >> want);
    EXPECT_EQ(ComputePiHeaderCrc(bytes), want);
  }
  in.close();
  std::filesystem::remove(out);
}
