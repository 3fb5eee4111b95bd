/*
 * Parses an optionally signed decimal no larger than max, writing the reason for any failure into
 * error when it is given.
 */
#include "streaming/DecimalText.h"

namespace Orx::Streaming {

std::optional<uint32_t> ParseWrappingDecimal(std::string_view text, uint32_t max, std::string* error) {
  auto fail = [&](const char* why) -> std::optional<uint32_t> {
    if (error) *error = why;
    return std::nullopt;
  };
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return fail("no digits");
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return fail("not a decimal number");
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // The check runs after each digit, so value never exceeds max and value * 10 + 9 always fits
    // in 64 bits.
    if (value > max) return fail("out of range");
  }
  if (negative) {
    const uint64_t modulus = static_cast<uint64_t>(max) + 1;
    // A minus sign wraps modulo max + 1: with max 255, "-1" gives 255 and "-0" gives 0.
    value = (modulus - value) % modulus;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace Orx::Streaming
