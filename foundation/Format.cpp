/*
 * Turns a "%N%" format text and values fed in order into one string. The constructor splits the
 * text into literal segments, each optionally followed by a value index. operator% renders each
 * value and stores it, and str joins literals and values once and keeps the result. A text that
 * ParsePlaceholders rejects goes to a boost::format in fallback_, which then takes the values and
 * builds the text instead.
 */
#include "foundation/Format.h"

#include <cstdio>

namespace format_detail {

// Each wchar_t is one code unit. With 2-byte wchar_t a high surrogate and the low one after it are
// joined, e.g. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as four bytes.
void AppendUtf8(std::string& out, std::wstring_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    uint32_t cp = static_cast<uint32_t>(text[i]);
    if constexpr (sizeof(wchar_t) == 2) {
      // UTF-16: join surrogate pairs; a lone surrogate becomes U+FFFD.
      if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size()) {
        const uint32_t low = static_cast<uint32_t>(text[i + 1]);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          ++i;
        }
      }
    }
    // Unpaired surrogates and values above U+10FFFF, which a 4-byte wchar_t can hold, are written
    // as U+FFFD.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
}

void AppendDouble(std::string& out, double value) {
  // The stream default: precision 6, %g style.
  std::ostringstream os;
  os << value;
  out += os.str();
}

bool ParsePlaceholders(std::string_view t, std::vector<Segment>& segments, int& argumentCount) {
  segments.clear();
  argumentCount = 0;
  std::size_t literalBegin = 0;
  std::size_t i = 0;
  while (i < t.size()) {
    if (t[i] != '%') {
      ++i;
      continue;
    }
    if (i + 1 < t.size() && t[i + 1] == '%') {
      // "%%" stands for one percent sign: keep the first, skip the second.
      segments.push_back({literalBegin, i + 1 - literalBegin, -1});
      i += 2;
      literalBegin = i;
      continue;
    }
    std::size_t j = i + 1;
    int number = 0;
    // Stopping at 100000 keeps number from overflowing int; a longer number then fails the '%'
    // check below and goes to the fallback.
    while (j < t.size() && t[j] >= '0' && t[j] <= '9' && number < 100000) {
      number = number * 10 + (t[j] - '0');
      ++j;
    }
    // Rejects "%x", "%0%" and a "%1" with no closing '%'.
    if (j == i + 1 || j >= t.size() || t[j] != '%' || number == 0) {
      segments.clear();
      argumentCount = 0;
      return false;
    }
    segments.push_back({literalBegin, i - literalBegin, number - 1});
    if (number > argumentCount) argumentCount = number;
    i = j + 1;
    literalBegin = i;
  }
  segments.push_back({literalBegin, t.size() - literalBegin, -1});
  return true;
}

}  // namespace format_detail

Format::Format(std::string text) : format_(std::move(text)) {
  if (!format_detail::ParsePlaceholders(format_, segments_, argumentCount_)) {
    fallback_.emplace(format_);  // throws boost::io::bad_format_string when malformed
    return;
  }
  values_.reserve(static_cast<std::size_t>(argumentCount_));
}

Format::~Format() = default;

void Format::Feed(std::string rendered) {
  if (fallback_) {
    *fallback_ % rendered;
    return;
  }
  if (static_cast<int>(values_.size()) >= argumentCount_) {
    throw boost::io::too_many_args(values_.size() + 1, static_cast<std::size_t>(argumentCount_));
  }
  values_.push_back(std::move(rendered));
}

const std::string& Format::str() {
  if (done_) return text_;
  if (fallback_) {
    text_ = fallback_->str();
  } else {
    // argumentCount is the highest placeholder number, so "%2%" alone still needs two values.
    if (static_cast<int>(values_.size()) < argumentCount_) {
      throw boost::io::too_few_args(values_.size(), static_cast<std::size_t>(argumentCount_));
    }
    // Adds up the final size first so that the appends below never reallocate.
    std::size_t total = 0;
    for (const Segment& s : segments_) {
      total += s.literalSize + (s.argument >= 0 ? values_[static_cast<std::size_t>(s.argument)].size() : 0);
    }
    text_.reserve(total);
    for (const Segment& s : segments_) {
      text_.append(format_, s.literalBegin, s.literalSize);
      if (s.argument >= 0) text_ += values_[static_cast<std::size_t>(s.argument)];
    }
  }
  done_ = true;
  return text_;
}
