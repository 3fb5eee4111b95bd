// Feeds files to the fuzzing entry without libFuzzer, so that the corpus runs
// under the ordinary sanitizer builds and under wine. Arguments are files or
// folders; without any, the checked-in corpus. Exits 1 naming the first input
// that breaks an invariant.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/codec/CodecInputCheck.h"

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> Inputs(int argc, char** argv) {
  std::vector<fs::path> roots;
  for (int i = 1; i < argc; ++i) roots.emplace_back(argv[i]);
  if (roots.empty()) roots.emplace_back(ORX_CODEC_CORPUS);
  std::vector<fs::path> files;
  for (const fs::path& root : roots) {
    if (fs::is_directory(root)) {
      for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files.push_back(entry.path());
    } else {
      files.push_back(root);
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<fs::path> files = Inputs(argc, argv);
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", file.string().c_str());
      return 1;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
