#pragma once
// Cuts floods of the lines the console shows (Notice and above) down to what
// a reader can use, and counts what it leaves out. Only what really repeats
// is limited: one line repeated word for word (the same statement with the
// same values) is written a few times a second. The lines of one statement
// whose values change all pass below a high rate, so that a host starting a
// hundred programs within a second still writes every start line; past it,
// the rest of that second is left out, and for a while after (floods come
// in bursts) the statement is cut to a few lines a second like a repeat.
// A statement's second starts with its first line after the last one ended;
// its lines' repeats are counted within it, and only lines not cut as
// repeats count towards its rate.
// Each count is written afterwards as a line of its own, at the highest
// level of the lines it stands for:
//   Suppressed N repeats of "<the repeated line, or the statement's format text>" within a second
// Used on the logger thread only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/LogLevel.h"

namespace Logger {

// The text of the line being judged, formatted only when it is asked for:
// a line that is left out is usually never formatted.
class LineText {
 public:
  template <class F>
  explicit LineText(F& render)
      : render_(&render), call_([](void* r) -> const std::string& { return (*static_cast<F*>(r))(); }) {}
  const std::string& operator()() const { return call_(render_); }

 private:
  void* render_;
  const std::string& (*call_)(void*);
};

class RepeatLimiter {
 public:
  // Lines written a second: of one line repeated word for word, of one
  // statement, and of one statement that went past that rate in a second
  // that ended less than kFloodMemoryNs ago.
  static constexpr int kSameLinePerWindow = 5;
  static constexpr int kSameStatementPerWindow = 100;
  static constexpr int kFloodingStatementPerWindow = 5;
  static constexpr int64_t kFloodMemoryNs = 10'000'000'000;
  static constexpr int64_t kWindowNs = 1'000'000'000;
  static constexpr int64_t kSweepEveryNs = 100'000'000;
  // Statements not seen for kForgetAfterNs are forgotten once more than
  // kPruneAbove are remembered.
  static constexpr std::size_t kPruneAbove = 256;
  static constexpr int64_t kForgetAfterNs = 60'000'000'000;

  // Writes one count line.
  using Writer = std::function<void(bool localOnly, LogLevel level, int64_t utcMicros, uint64_t steadyNs,
                                    const std::string& threadName, const std::string& text)>;

  explicit RepeatLimiter(Writer writer);

  // Whether a line of the statement with this format text is written; false
  // when it is left out and counted. valuesHash stands for the statement's
  // values: lines with equal hashes are taken as the same line.
  bool Admit(std::string_view format, uint64_t valuesHash, const LineText& line, LogLevel level, bool localOnly,
             int64_t utcMicros, uint64_t steadyNs, const std::string& threadName);

  // Writes the counts of the windows that have ended by nowNs (all of them
  // when nowNs is empty) and forgets texts not seen for a long time. Given a
  // time, it does its work at most every kSweepEveryNs.
  void ReportEnded(std::optional<uint64_t> nowNs);
  // Starts afresh: no text has been seen and nothing is left out.
  void Forget();
  // Whether ReportEnded has anything to do.
  bool NeedsSweep() const { return pending_ > 0 || statements_.size() >= kPruneAbove; }
  // Whether some count is still to be written.
  bool HasPending() const { return pending_ > 0; }

  // What is remembered: statements, and distinct lines over all of them.
  struct Memory {
    std::size_t statements = 0;
    std::size_t lines = 0;
  };
  Memory Remembered() const;

  // A statement's lines of the second are found by their hash in a table of
  // kLineSlots places (open addressing, more than twice the places a
  // second's lines can take), so a line is found in a probe or two however
  // many are remembered: a flood of changing values looks up every record.
  // The place where a hash's search starts is public for tests of lines
  // that share it.
  static constexpr int kLineSlotBits = 8;
  static constexpr std::size_t kLineSlots = std::size_t{1} << kLineSlotBits;
  static std::size_t LineSlot(uint64_t hash) {
    return static_cast<std::size_t>((hash * 0x9E3779B97F4A7C15ull) >> (64 - kLineSlotBits));
  }

 private:
  // What a count line takes from the lines it stands for.
  struct Count {
    int64_t suppressed = 0;
    LogLevel level = LogLevel_Notice;
    bool localOnly = false;
    int64_t lastUtcMicros = 0;
    uint64_t lastSteadyNs = 0;
    std::string threadName;
  };
  // A line written in the statement's current second. Every line written is
  // remembered until the second ends, so no other line can push it out and
  // let it through again; a statement writes at most kSameStatementPerWindow
  // lines a second, which bounds this memory.
  struct Line {
    uint64_t hash = 0;
    int written = 0;
    int counted = -1;  // its place among the counted lines, once one is left out
  };
  struct CountedLine {
    std::string text;
    Count count;
  };
  static_assert(kLineSlots >= 2 * kSameStatementPerWindow && kSameStatementPerWindow < 255);
  using LineSlots = std::array<uint8_t, kLineSlots>;  // a place in `lines` plus one; 0: empty
  // One second of one statement, from its first line.
  struct Statement {
    uint64_t start = 0;
    int written = 0;
    int64_t seen = 0;  // lines that were not cut as repeats, written or not
    Count count;       // lines cut by the statement's own rate
    uint64_t floodedUntilNs = 0;
    bool flooding = false;
    std::vector<Line> lines;
    LineSlots slots{};
    std::vector<CountedLine> counted;
  };
  using Statements = std::map<std::string, Statement, std::less<>>;

  static int64_t Since(uint64_t from, uint64_t to) { return static_cast<int64_t>(to - from); }
  Statements::iterator Find(std::string_view format, uint64_t steadyNs);
  static Line* Lookup(Statement& statement, uint64_t hash);
  static void Remember(Statement& statement, uint64_t hash);
  // Starts a new second once the current one has ended, writing its counts.
  void Roll(Statements::iterator it, uint64_t steadyNs);
  void ReportCounts(Statements::iterator it);
  void Tally(Count& count, LogLevel level, bool localOnly, int64_t utcMicros, uint64_t steadyNs,
             const std::string& threadName);
  void Report(const std::string& text, Count& count);

  Writer writer_;
  Statements statements_;  // by format text
  Statements::iterator last_ = statements_.end();
  int pending_ = 0;  // counts still to be written
  uint64_t nextSweepNs_ = 0;
};

}  // namespace Logger
