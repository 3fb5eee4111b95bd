/*
 * Checks and repairs UTF-8 with one decoder, SequenceAt, which gives either the length of a
 * well-formed sequence or how many octets one U+FFFD replaces. FirstInvalidUtf8 skips ASCII eight
 * octets at a time. The append functions copy valid sequences and put one replacement per bad run,
 * and the printable one also replaces control octets other than tab, newline and carriage return.
 * ValidUtf8 returns the input itself when it is valid, and only otherwise builds the repaired copy
 * in scratch.
 */
#include "foundation/Utf8Text.h"

#include <cstdint>
#include <cstring>

namespace Orx::Common {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The length of the valid sequence that starts at text[i], or 0 with *bad
// set to how many octets the replacement stands for.
std::size_t SequenceAt(std::string_view text, std::size_t i, std::size_t* bad) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t length = 0;
  // The second octet's range depends on the first (no overlong forms, no
  // surrogates, nothing above U+10FFFF); the others are continuations.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead == 0xE0) {
    length = 3, low = 0xA0;
  } else if (lead == 0xED) {
    length = 3, high = 0x9F;
  } else if (lead >= 0xE1 && lead <= 0xEF) {
    length = 3;
  } else if (lead == 0xF0) {
    length = 4, low = 0x90;
  } else if (lead == 0xF4) {
    length = 4, high = 0x8F;
  } else if (lead >= 0xF1 && lead <= 0xF3) {
    length = 4;
  } else {
    *bad = 1;
    return 0;
  }
  std::size_t k = 1;
  // A sequence cut off by the end of text stops this loop early, so k stays below length and it
  // counts as bad: "\xE2\x82" at the end gives k 2, one replacement for both octets.
  for (; k < length && i + k < text.size(); ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    // For example, E0 80 fails at k 1 because 0x80 is below low 0xA0, an overlong form. bad is
    // then 1, and the next step starts again at the 0x80, which is a bad lead of its own.
    if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) break;
  }
  if (k == length) return length;
  *bad = k;
  return 0;
}

}  // namespace

bool IsValidUtf8(std::string_view text) { return FirstInvalidUtf8(text) == std::string_view::npos; }

std::size_t FirstInvalidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Eight ASCII octets a step: most text is ASCII.
    if (i + 8 <= text.size()) {
      uint64_t word;
      std::memcpy(&word, text.data() + i, sizeof word);
      // A word with no high bit set is eight ASCII octets. A word with any high bit set falls
      // through to the decoder for one sequence, and the next step tries eight octets again.
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    std::size_t bad = 0;
    const std::size_t length = SequenceAt(text, i, &bad);
    if (length == 0) return i;
    i += length;
  }
  return std::string_view::npos;
}

void AppendValidUtf8(std::string& out, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t bad = 0;
    const std::size_t length = SequenceAt(text, i, &bad);
    if (length == 0) {
      out += kReplacement;
      i += bad;
    } else {
      out.append(text.data() + i, length);
      i += length;
    }
  }
}

void AppendPrintableUtf8(std::string& out, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Control octets are caught before decoding. Octets of 0x80 and above never match here and go
    // through SequenceAt.
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t bad = 0;
    const std::size_t length = SequenceAt(text, i, &bad);
    if (length == 0) {
      out += kReplacement;
      i += bad;
    } else {
      out.append(text.data() + i, length);
      i += length;
    }
  }
}

std::string_view ValidUtf8(std::string_view text, std::string& scratch) {
  if (IsValidUtf8(text)) return text;
  scratch.clear();
  AppendValidUtf8(scratch, text);
  return scratch;
}

}  // namespace Orx::Common
