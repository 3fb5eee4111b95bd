#include "foundation/CsvLogLine.h"

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <charconv>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/Utf8Text.h"

namespace Orx::Common {

namespace bpt = boost::posix_time;

namespace {

const bpt::ptime kEpoch(boost::gregorian::date(1970, 1, 1));

void AppendDigits(std::string& out, long value, int width) {
  char buffer[24];
  const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value);
  for (int n = static_cast<int>(r.ptr - buffer); n < width; ++n) out += '0';
  out.append(buffer, r.ptr);
}

template <class Number>
void AppendNumber(std::string& out, Number value) {
  char buffer[24];
  const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, r.ptr);
}

bool Holds(std::string_view text, char c) { return std::memchr(text.data(), c, text.size()) != nullptr; }

// Whether every octet of a field is printable ASCII other than a quote and a
// comma: the field is then written as it is, neither replaced nor quoted.
// Sixteen octets a step: nearly every field is such text, and checking it
// must cost less than the scans for what quoting looks for did alone.
#if defined(__SSE2__)
__m128i NotPlain(__m128i octets) {
  // Signed: the octets from 0x80 up are below 0x20 too.
  const __m128i control = _mm_cmplt_epi8(octets, _mm_set1_epi8(0x20));
  const __m128i del = _mm_cmpeq_epi8(octets, _mm_set1_epi8(0x7F));
  const __m128i quote = _mm_cmpeq_epi8(octets, _mm_set1_epi8('"'));
  const __m128i comma = _mm_cmpeq_epi8(octets, _mm_set1_epi8(','));
  return _mm_or_si128(_mm_or_si128(control, del), _mm_or_si128(quote, comma));
}

bool IsPlainField(std::string_view field) {
  const char* p = field.data();
  std::size_t left = field.size();
  if (left < 16) {
    // Padded with a plain octet: nothing is read past the field.
    char padded[16];
    std::memset(padded, 'a', sizeof padded);
    if (left > 0) std::memcpy(padded, p, left);
    return _mm_movemask_epi8(NotPlain(_mm_loadu_si128(reinterpret_cast<const __m128i*>(padded)))) == 0;
  }
  __m128i found = _mm_setzero_si128();
  for (; left > 16; p += 16, left -= 16) {
    found = _mm_or_si128(found, NotPlain(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
  }
  // The last sixteen, overlapping those before.
  found = _mm_or_si128(found, NotPlain(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + left - 16))));
  return _mm_movemask_epi8(found) == 0;
}
#else
bool IsPlainField(std::string_view field) {
  for (const char c : field) {
    const auto octet = static_cast<unsigned char>(c);
    if (octet < 0x20 || octet >= 0x7F || octet == '"' || octet == ',') return false;
  }
  return true;
}
#endif

// A field that is not plain: as valid UTF-8 without control octets (those
// made U+FFFD, as other text that is not UTF-8), in `scratch`.
std::string_view PrintableField(std::string_view field, std::string& scratch) {
  scratch.clear();
  AppendPrintableUtf8(scratch, field);
  return scratch;
}

// Writes one line into a buffer sized for its longest form beforehand, so
// that no append checks or grows anything.
class LineWriter {
 public:
  explicit LineWriter(char* start) : next_(start) {}

  // The most a field can take: every character doubled, plus two quotes.
  static std::size_t QuotedSize(std::string_view field) { return 2 * field.size() + 2; }

  char* Next() const { return next_; }
  void Put(char c) { *next_++ = c; }
  void Put(std::string_view text) {
    std::memcpy(next_, text.data(), text.size());
    next_ += text.size();
  }
  // value < 10^width, zero-filled to width digits.
  void ZeroFilled(unsigned value, int width) {
    for (int i = width - 1; i >= 0; --i) {
      next_[i] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    next_ += width;
  }
  template <class Number>
  void Decimal(Number value) {
    next_ = std::to_chars(next_, next_ + kMaxDecimal, value).ptr;
  }
  // A field holding a quote, a comma or a line break is enclosed in quotes
  // and its own quotes are doubled (RFC 4180), so that CSV readers get the
  // text back. memchr scans many bytes a step; testing four characters per
  // byte cost more than the rest of the line.
  void Field(std::string_view field, bool plain) {
    if (plain) {
      Put(field);
    } else {
      Quoted(field);
    }
  }
  void Quoted(std::string_view field) {
    if (!Holds(field, '"') && !Holds(field, ',') && !Holds(field, '\n') && !Holds(field, '\r')) {
      Put(field);
      return;
    }
    Put('"');
    for (char c : field) {
      if (c == '"') Put('"');
      Put(c);
    }
    Put('"');
  }

  static constexpr std::size_t kMaxDecimal = 24;

 private:
  char* next_;
};

constexpr std::size_t kMaxLevelText = 40;  // "LogLevel_Warning" or "LogLevel(-2147483648)"

void PutLevel(LineWriter& out, LogLevel level) {
  if (const char* text = LogLevelText(level)) {
    out.Put(std::string_view(text));
  } else {
    out.Put("LogLevel(");
    out.Decimal(static_cast<int>(level));
    out.Put(')');
  }
}

// A line buffer that grew past this for one long message is given back.
constexpr std::size_t kMaxKeptBuffer = 64 * 1024;

}  // namespace

std::string_view CsvLogLine::Format(std::string_view processName, LogLevel level, const bpt::ptime& utcTime,
                                   uint64_t steadyNs, std::string_view rawThreadName, std::string_view rawMessage) {
  // Texts from outside (a service name from the bus) may hold any octets;
  // one that is not UTF-8 made the whole file unreadable to CSV readers, and
  // a NUL or another control octet is no text for them either.
  const bool plainProcess = IsPlainField(processName);
  const bool plainThread = IsPlainField(rawThreadName);
  const bool plainMessage = IsPlainField(rawMessage);
  const std::string_view process = plainProcess ? processName : PrintableField(processName, processScratch_);
  const std::string_view threadName = plainThread ? rawThreadName : PrintableField(rawThreadName, threadScratch_);
  const std::string_view message = plainMessage ? rawMessage : PrintableField(rawMessage, messageScratch_);
  const int64_t micros = utcTime.is_special() ? 0 : (utcTime - kEpoch).total_microseconds();
  // Floor division, so that a time before 1970 still has its time of day.
  int64_t second = micros / 1000000;
  if (micros % 1000000 < 0) --second;
  const unsigned millis = static_cast<unsigned>((micros - second * 1000000) / 1000);
  if (!cachedSecondValid_ || second != cachedSecond_) CacheSecond(utcTime, second);

  const std::size_t longest = cachedDateTime_.size() + cachedEpochSeconds_.size() + 4 * LineWriter::kMaxDecimal +
                              kMaxLevelText + LineWriter::QuotedSize(process) + LineWriter::QuotedSize(threadName) +
                              LineWriter::QuotedSize(message) + 16;
  if (line_.size() < longest) line_.resize(longest);
  LineWriter out(line_.data());
  out.Put(cachedDateTime_);  // Date and Timestamp up to the milliseconds
  out.ZeroFilled(millis, 3);
  out.Put("\",");
  if (second > 0) {
    // The milliseconds since 1970 are the seconds followed by three digits.
    out.Put(cachedEpochSeconds_);
    out.ZeroFilled(millis, 3);
  } else {
    out.Decimal(micros / 1000);
  }
  out.Put(',');
  out.Decimal(steadyNs);
  out.Put(',');
  PutLevel(out, level);
  out.Put(',');
  out.Field(process, plainProcess);
  out.Put(',');
  out.Field(threadName, plainThread);
  out.Put(',');
  out.Field(message, plainMessage);
  out.Put('\n');
  return std::string_view(line_.data(), static_cast<std::size_t>(out.Next() - line_.data()));
}

// Lines of one second share everything up to the milliseconds.
void CsvLogLine::CacheSecond(bpt::ptime utcTime, int64_t second) {
  if (utcTime.is_special()) utcTime = kEpoch;
  const boost::gregorian::date::ymd_type ymd = utcTime.date().year_month_day();
  const bpt::time_duration tod = utcTime.time_of_day();
  cachedDateTime_.clear();
  AppendDigits(cachedDateTime_, ymd.year, 4);
  cachedDateTime_ += '/';
  AppendDigits(cachedDateTime_, ymd.month, 2);
  cachedDateTime_ += '/';
  AppendDigits(cachedDateTime_, ymd.day, 2);
  cachedDateTime_ += ",=\"";
  AppendDigits(cachedDateTime_, tod.hours(), 2);
  cachedDateTime_ += ':';
  AppendDigits(cachedDateTime_, tod.minutes(), 2);
  cachedDateTime_ += ':';
  AppendDigits(cachedDateTime_, tod.seconds(), 2);
  cachedDateTime_ += '.';
  cachedEpochSeconds_.clear();
  AppendNumber(cachedEpochSeconds_, second);
  cachedSecond_ = second;
  cachedSecondValid_ = true;
}

void CsvLogLine::Trim() {
  if (line_.size() > kMaxKeptBuffer) std::vector<char>().swap(line_);
  if (messageScratch_.capacity() > kMaxKeptBuffer) std::string().swap(messageScratch_);
}

std::string CsvLogLine::QuoteField(std::string_view field) {
  std::string text(LineWriter::QuotedSize(field), '\0');
  LineWriter out(text.data());
  out.Quoted(field);
  text.resize(static_cast<std::size_t>(out.Next() - text.data()));
  return text;
}

}  // namespace Orx::Common
