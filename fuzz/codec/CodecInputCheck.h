#pragma once
// The fuzzing entry shared by the libFuzzer target and the corpus replay:
// decodes one input as each value type and checks the codec's invariants.

#include <cstddef>
#include <cstdint>
#include <string>

#include "connectivity/codec/MASNType.h"

namespace Orx::Codec::Fuzz {

// Empty when every invariant holds, else what failed. Crashes and sanitizer
// reports end the process on their own.
std::string CheckCodecInput(const uint8_t* data, size_t size);

// Empty when every bit of every bit string reads the same in both values (a
// value decoded, and the same decoded again from its encoding), else which
// bit differs.
std::string CompareBitStrings(MASNType& first, MASNType& second);

}  // namespace Orx::Codec::Fuzz
