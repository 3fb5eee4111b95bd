// Feeds files to the client's fuzzing entry without libFuzzer, so that the
// corpora run under the ordinary sanitizer build. Arguments are files or
// folders. A broken invariant aborts, after the input's name is printed.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "fuzz/ReplayInputs.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  const std::vector<fs::path> files = Orx::Fuzz::ReplayInputs(std::vector<fs::path>(argv + 1, argv + argc));
  std::vector<uint8_t> bytes;
  for (const fs::path& file : files) {
    if (!Orx::Fuzz::ReadReplayInput(file, bytes)) {
      std::fprintf(stderr, "cannot read %s\n", file.string().c_str());
      return 1;
    }
    std::printf("%s\n", file.string().c_str());
    std::fflush(stdout);
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
  std::printf("%zu inputs\n", files.size());
  return files.empty() ? 1 : 0;
}
