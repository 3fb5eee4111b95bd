#pragma once
// The receive-post test seam's state, shared by both systems' completion I/O.

#include <cstdint>

namespace platform::io {

// The seam's error for this post, counting it off; 0 when the post goes ahead.
uint32_t ForcedReceiveError();

}  // namespace platform::io
