// Feeds files to the fuzzing entry without libFuzzer, so that the corpus runs
// under the ordinary sanitizer builds and under wine. Arguments are files or
// folders; without any, the checked-in corpus. Exits 1 naming the first input
// that breaks an invariant.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/ReplayInputs.h"
#include "fuzz/codec/CodecInputCheck.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  std::vector<fs::path> roots(argv + 1, argv + argc);
  if (roots.empty()) roots.emplace_back(ORX_CODEC_CORPUS);
  const std::vector<fs::path> files = Orx::Fuzz::ReplayInputs(roots);
  std::vector<uint8_t> bytes;
  for (const fs::path& file : files) {
    if (!Orx::Fuzz::ReadReplayInput(file, bytes)) {
      std::fprintf(stderr, "cannot read %s\n", file.string().c_str());
      return 1;
    }
    // Printed first, so that a sanitizer report follows the input's name.
    std::printf("%s\n", file.string().c_str());
    std::fflush(stdout);
    std::string failure = Orx::Codec::Fuzz::CheckCodecInput(bytes.data(), bytes.size());
    if (!failure.empty()) {
      std::fprintf(stderr, "FAILED %s: %s\n", file.string().c_str(), failure.c_str());
      return 1;
    }
  }
  std::printf("%zu inputs passed\n", files.size());
  return files.empty() ? 1 : 0;
}
