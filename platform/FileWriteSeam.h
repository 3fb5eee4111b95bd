#pragma once
// The full-disk test seam's state, shared by both systems' file writes.

#include <cstddef>

namespace platform::file_seam {

// How many of the wanted bytes the next write may put into the file (all of
// them unless a test set a limit), counting them off.
std::size_t AllowedWriteBytes(std::size_t wanted);

}  // namespace platform::file_seam
