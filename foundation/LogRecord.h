#pragma once
// How a log statement's record is laid out in the posting thread's channel
// and turned into a message on the logger thread. Numbers and other values
// are copied into the record as they are; texts are copied inline behind the
// record, so a statement with numbers and texts allocates nothing.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/Format.h"
#include "foundation/LogLevel.h"

namespace Logger {

// A text copied behind the record: offset from the start of the record.
struct InlineText {
  uint32_t offset = 0;
  uint32_t size = 0;
  std::string_view View(const void* record) const {
    return std::string_view(static_cast<const char*>(record) + offset, size);
  }
};

// A wide text copied behind the record, placed on a boundary of its
// characters.
struct InlineWideText {
  uint32_t offset = 0;
  uint32_t size = 0;  // in characters
  std::wstring_view View(const void* record) const {
    return std::wstring_view(reinterpret_cast<const wchar_t*>(static_cast<const char*>(record) + offset), size);
  }
};

// The logger thread's workspace for turning records into messages: parsed
// format texts, kept by the address of their literal, and buffers that are
// reused from record to record. Logger thread only.
class RecordContext {
 public:
  static constexpr std::size_t kMaxValues = 6;

  RecordContext();
  ~RecordContext();
  RecordContext(const RecordContext&) = delete;
  RecordContext& operator=(const RecordContext&) = delete;

  // Reads the wall clock and the steady counter together; records made
  // since are given wall-clock times by that pair. Called before each
  // batch of records. Returns the steady reading.
  uint64_t ReadClocks();
  // The wall-clock time (microseconds since 1970) of a steady reading.
  int64_t UtcMicrosAt(uint64_t steadyNs) const {
    return static_cast<int64_t>((static_cast<int64_t>(steadyNs - steadyBaseNs_) + utcBaseNs_) / 1000);
  }

  // The name of the thread whose record runs now.
  const std::string& ThreadName() const { return *threadName_; }
  void SetThreadName(const std::string* name) { threadName_ = name; }

  // Starts a message from a format text given as a literal (kept by address;
  // text is then not read) or copied (literal nullptr). False when the text is not made of plain
  // placeholders or wants another number of values: the caller then formats
  // with Format, which reports the mismatch as it always has.
  bool Begin(const char* literal, std::string_view text, std::size_t valueCount);
  // Where the next value is rendered; call EndValue after each.
  std::string& ValueOut() { return current_->inOrder ? message_ : values_; }
  void EndValue() {
    if (current_->inOrder) {
      const format_detail::Segment& s = current_->segments[++valueCount_];
      message_.append(current_->text, s.literalBegin, s.literalSize);
    } else {
      valueEnds_[valueCount_++] = values_.size();
    }
  }
  // The finished message.
  const std::string& Finish();
  std::string& Message() { return message_; }
  // A buffer for rendering one value on its own (see HashValue).
  std::string& Scratch() { return scratch_; }

 private:
  struct Parsed {
    std::string text;
    std::vector<format_detail::Segment> segments;
    int argumentCount = 0;
    bool plain = false;
    // Each value once, in their order, each segment but the last ending in
    // a value: values are rendered straight into the message.
    bool inOrder = false;
  };
  const Parsed& ParsedFor(const char* literal, std::string_view text);

  const std::string* threadName_;
  uint64_t steadyBaseNs_ = 0;
  int64_t utcBaseNs_ = 0;
  std::unordered_map<const char*, Parsed> literals_;
  const char* lastLiteral_ = nullptr;
  const Parsed* lastParsed_ = nullptr;
  Parsed copied_;  // the last copied format text
  const Parsed* current_ = nullptr;
  std::string values_;
  std::size_t valueEnds_[kMaxValues] = {};
  std::size_t valueCount_ = 0;
  std::string message_;
  std::string scratch_;
};

}  // namespace Logger

namespace log_detail {

// How a value travels in a record: texts and wide texts inline (so that the
// queue's bound in octets sees them), everything else as copies of its own.
template <class T>
struct Packed {
  using type = T;
};
template <>
struct Packed<const char*> {
  using type = Logger::InlineText;
};
template <>
struct Packed<char*> {
  using type = Logger::InlineText;
};
template <>
struct Packed<std::string> {
  using type = Logger::InlineText;
};
template <>
struct Packed<std::string_view> {
  using type = Logger::InlineText;
};
template <>
struct Packed<const wchar_t*> {
  using type = Logger::InlineWideText;
};
template <>
struct Packed<wchar_t*> {
  using type = Logger::InlineWideText;
};
template <>
struct Packed<std::wstring> {
  using type = Logger::InlineWideText;
};
template <>
struct Packed<std::wstring_view> {
  using type = Logger::InlineWideText;
};
template <class T>
using PackedT = typename Packed<std::decay_t<T>>::type;

template <class T>
std::string_view TextOf(const T& value) {
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
    return value != nullptr ? std::string_view(value) : std::string_view();
  } else {
    return std::string_view(value);
  }
}

template <class T>
std::wstring_view WideTextOf(const T& value) {
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, const wchar_t*> || std::is_same_v<D, wchar_t*>) {
    return value != nullptr ? std::wstring_view(value) : std::wstring_view();
  } else {
    return std::wstring_view(value);
  }
}

// The bytes a value needs behind the record (a wide text with room to align it).
template <class T>
std::size_t InlineSize(const T& value) {
  if constexpr (std::is_same_v<PackedT<T>, Logger::InlineText>) {
    return TextOf(value).size();
  } else if constexpr (std::is_same_v<PackedT<T>, Logger::InlineWideText>) {
    return WideTextOf(value).size() * sizeof(wchar_t) + alignof(wchar_t) - 1;
  } else {
    return 0;
  }
}

// Short texts are copied in whole words: a call of the library's copy
// costs more than the copy itself.
inline void CopyText(char* to, std::string_view text) {
  const std::size_t n = text.size();
  const char* from = text.data();
  if (n >= 8 && n <= 32) {
    uint64_t word;
    for (std::size_t i = 0; i + 8 < n; i += 8) {
      std::memcpy(&word, from + i, 8);
      std::memcpy(to + i, &word, 8);
    }
    std::memcpy(&word, from + n - 8, 8);
    std::memcpy(to + n - 8, &word, 8);
  } else if (n > 0) {
    std::memcpy(to, from, n);
  }
}

// Copies texts behind the record, one after another.
class InlineWriter {
 public:
  InlineWriter(void* record, std::size_t offset) : record_(static_cast<char*>(record)), offset_(offset) {}
  Logger::InlineText Put(std::string_view text) {
    Logger::InlineText placed{static_cast<uint32_t>(offset_), static_cast<uint32_t>(text.size())};
    CopyText(record_ + offset_, text);
    offset_ += text.size();
    return placed;
  }
  Logger::InlineWideText Put(std::wstring_view text) {
    offset_ = (offset_ + alignof(wchar_t) - 1) / alignof(wchar_t) * alignof(wchar_t);
    Logger::InlineWideText placed{static_cast<uint32_t>(offset_), static_cast<uint32_t>(text.size())};
    if (!text.empty()) std::memcpy(record_ + offset_, text.data(), text.size() * sizeof(wchar_t));
    offset_ += text.size() * sizeof(wchar_t);
    return placed;
  }

 private:
  char* record_;
  std::size_t offset_;
};

template <class T>
PackedT<T> Pack(const T& value, InlineWriter& writer) {
  if constexpr (std::is_same_v<PackedT<T>, Logger::InlineText>) {
    return writer.Put(TextOf(value));
  } else if constexpr (std::is_same_v<PackedT<T>, Logger::InlineWideText>) {
    return writer.Put(WideTextOf(value));
  } else {
    return PackedT<T>(value);
  }
}

template <class T>
void Render(std::string& out, const T& value, const void*) {
  format_detail::AppendValue(out, value);
}
inline void Render(std::string& out, const Logger::InlineText& text, const void* record) {
  out.append(text.View(record));
}
inline void Render(std::string& out, const Logger::InlineWideText& text, const void* record) {
  format_detail::AppendUtf8(out, text.View(record));
}

// The hash of a statement's values, which tells the repeat limiter whether
// two records make the same line without formatting them. Texts, numbers,
// booleans and enumerations are hashed as they are; any other value as the
// text it renders to.
inline uint64_t HashWord(uint64_t hash, uint64_t word) {
  word *= 0x87C37B91114253D5ull;
  word = (word << 31) | (word >> 33);
  word *= 0x4CF5AD432745937Full;
  hash ^= word;
  hash = (hash << 27) | (hash >> 37);
  return hash * 5 + 0x52DCE729;
}
inline uint64_t HashBytes(uint64_t hash, std::string_view bytes) {
  hash = HashWord(hash, bytes.size());
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    hash = HashWord(hash, word);
  }
  if (i < bytes.size()) {
    uint64_t word = 0;
    std::memcpy(&word, bytes.data() + i, bytes.size() - i);
    hash = HashWord(hash, word);
  }
  return hash;
}
template <class T>
uint64_t HashValue(uint64_t hash, const T& value, const void*, std::string& scratch) {
  if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
    return HashWord(hash, static_cast<uint64_t>(value));
  } else {
    scratch.clear();
    format_detail::AppendValue(scratch, value);
    return HashBytes(hash, scratch);
  }
}
inline uint64_t HashValue(uint64_t hash, const Logger::InlineText& text, const void* record, std::string&) {
  return HashBytes(hash, text.View(record));
}
inline uint64_t HashValue(uint64_t hash, const Logger::InlineWideText& text, const void* record, std::string&) {
  const std::wstring_view view = text.View(record);
  return HashBytes(hash, std::string_view(reinterpret_cast<const char*>(view.data()), view.size() * sizeof(wchar_t)));
}

template <class T>
void Feed(Format& format, const T& value, const void*) {
  format % value;
}
inline void Feed(Format& format, const Logger::InlineText& text, const void* record) {
  format % std::string(text.View(record));
}
inline void Feed(Format& format, const Logger::InlineWideText& text, const void* record) {
  format % std::wstring(text.View(record));
}

}  // namespace log_detail
