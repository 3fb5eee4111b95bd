#pragma once
// Numbers that the radio systems' adapters send as text (call ids, JOV system
// numbers). Such text comes from outside the process, so the conversion never
// throws: it reports a failure and says why.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Orx::Streaming {

// Parses an optional leading "+" or "-" followed by decimal digits only, with a
// magnitude not above max; "-" negates the value modulo max + 1. On failure
// gives nothing and, when error is given, writes why into it.
std::optional<uint32_t> ParseWrappingDecimal(std::string_view text, uint32_t max, std::string* error = nullptr);

}  // namespace Orx::Streaming
