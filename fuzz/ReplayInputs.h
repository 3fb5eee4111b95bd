#pragma once
// The inputs of a replay program (a fuzzing entry fed without libFuzzer):
// the files named, and every file below the folders named, in one sorted
// order so that runs can be compared.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace Orx::Fuzz {

inline std::vector<std::filesystem::path> ReplayInputs(const std::vector<std::filesystem::path>& roots) {
  std::vector<std::filesystem::path> files;
  for (const std::filesystem::path& root : roots) {
    if (std::filesystem::is_directory(root)) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files.push_back(entry.path());
    } else {
      files.push_back(root);
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The whole file; false when it cannot be read.
inline bool ReadReplayInput(const std::filesystem::path& file, std::vector<uint8_t>& bytes) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

}  // namespace Orx::Fuzz
