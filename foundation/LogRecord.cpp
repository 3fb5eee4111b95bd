#include "foundation/LogRecord.h"

namespace Logger {

namespace {
const std::string kNoName;
}  // namespace

RecordContext::RecordContext() : threadName_(&kNoName) {}

RecordContext::~RecordContext() = default;

const RecordContext::Parsed& RecordContext::ParsedFor(const char* literal, std::string_view text) {
  Parsed* parsed = &copied_;
  if (literal != nullptr) {
    auto it = literals_.find(literal);
    // The text is compared as well: a library unloaded and another loaded
    // may put a different literal at the same address.
    if (it != literals_.end() && it->second.text == text) return it->second;
    parsed = &literals_[literal];
  }
  parsed->text.assign(text.data(), text.size());
  parsed->plain = format_detail::ParsePlaceholders(parsed->text, parsed->segments, parsed->argumentCount);
  return *parsed;
}

bool RecordContext::Begin(const char* literal, std::string_view text, std::size_t valueCount) {
  const Parsed& parsed = ParsedFor(literal, text);
  if (!parsed.plain || static_cast<std::size_t>(parsed.argumentCount) != valueCount) return false;
  current_ = &parsed;
  values_.clear();
  valueCount_ = 0;
  return true;
}

const std::string& RecordContext::Finish() {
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
