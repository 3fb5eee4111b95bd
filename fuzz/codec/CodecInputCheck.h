#pragma once
// The fuzzing entry shared by the libFuzzer target and the corpus replay:
// decodes one input as each value type and checks the codec's invariants.

#include <cstddef>
#include <cstdint>
#include <string>

namespace Orx::Codec::Fuzz {

// Empty when every invariant holds, else what failed. Crashes and sanitizer
// reports end the process on their own.
std::string CheckCodecInput(const uint8_t* data, size_t size);

}  // namespace Orx::Codec::Fuzz
