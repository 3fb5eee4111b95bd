#include "foundation/LogRecord.h"

#include "platform/Platform.h"

namespace Logger {

namespace {
const std::string kNoName;
}  // namespace

RecordContext::RecordContext() : threadName_(&kNoName) {}

RecordContext::~RecordContext() = default;

uint64_t RecordContext::ReadClocks() {
  // The steady reading halfway between two: the wall clock comes in whole
  // microseconds, so the pair is good to about one.
  const uint64_t before = platform::SteadyNowNs();
  const int64_t utcMicros = platform::UtcNowMicros();
  const uint64_t after = platform::SteadyNowNs();
  steadyBaseNs_ = before + (after - before) / 2;
  utcBaseNs_ = utcMicros * 1000 + 500;
  return after;
}

namespace {
// Whether a literal still reads as the text kept for its address, without
// measuring it first (and never reading past its end).
bool Reads(const char* literal, const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (literal[i] != text[i]) return false;
  }
  return literal[text.size()] == '\0';
}
}  // namespace

const RecordContext::Parsed& RecordContext::ParsedFor(const char* literal, std::string_view text) {
  Parsed* parsed = &copied_;
  if (literal != nullptr) {
    // The text is compared as well: a library unloaded and another loaded
    // may put a different literal at the same address.
    if (literal == lastLiteral_ && Reads(literal, lastParsed_->text)) return *lastParsed_;
    auto it = literals_.find(literal);
    if (it != literals_.end() && Reads(literal, it->second.text)) {
      lastLiteral_ = literal;
      lastParsed_ = &it->second;
      return it->second;
    }
    parsed = &literals_[literal];
    lastLiteral_ = literal;
    lastParsed_ = parsed;
    text = std::string_view(literal);
  }
  parsed->text.assign(text.data(), text.size());
  parsed->plain = format_detail::ParsePlaceholders(parsed->text, parsed->segments, parsed->argumentCount);
  parsed->inOrder = parsed->plain;
  for (std::size_t i = 0; i < parsed->segments.size() && parsed->inOrder; ++i) {
    const bool last = i + 1 == parsed->segments.size();
    parsed->inOrder = parsed->segments[i].argument == (last ? -1 : static_cast<int>(i));
  }
  return *parsed;
}

bool RecordContext::Begin(const char* literal, std::string_view text, std::size_t valueCount) {
  const Parsed& parsed = ParsedFor(literal, text);
  if (!parsed.plain || static_cast<std::size_t>(parsed.argumentCount) != valueCount) return false;
  current_ = &parsed;
  values_.clear();
  valueCount_ = 0;
  if (parsed.inOrder) {
    const format_detail::Segment& first = parsed.segments.front();
    message_.assign(parsed.text, first.literalBegin, first.literalSize);
  }
  return true;
}

const std::string& RecordContext::Finish() {
  if (current_->inOrder) return message_;
  message_.clear();
  const std::string& text = current_->text;
  for (const format_detail::Segment& s : current_->segments) {
    message_.append(text, s.literalBegin, s.literalSize);
    if (s.argument >= 0) {
      const std::size_t index = static_cast<std::size_t>(s.argument);
      const std::size_t begin = index == 0 ? 0 : valueEnds_[index - 1];
      message_.append(values_, begin, valueEnds_[index] - begin);
    }
  }
  return message_;
}

}  // namespace Logger
