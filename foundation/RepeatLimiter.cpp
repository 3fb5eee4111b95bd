/*
 * Decides, on each call of Admit, whether a line is written. Each statement, found by its format
 * text, keeps a one-second window that Roll restarts. A hash table of the window's written lines
 * catches word-for-word repeats, and a rate limit catches floods of changing values. Every line
 * left out is tallied into a Count. Report turns counts into lines through the writer, either from
 * Roll or from the periodic ReportEnded sweep, and pending_ tracks how many counts still wait.
 */
#include "foundation/RepeatLimiter.h"

#include <algorithm>
#include <utility>

namespace Logger {

RepeatLimiter::RepeatLimiter(Writer writer) : writer_(std::move(writer)) {}

RepeatLimiter::Statements::iterator RepeatLimiter::Find(std::string_view format, uint64_t steadyNs) {
  // A flood is one statement over and over: look at the last one first.
  if (last_ != statements_.end() && last_->first == format) return last_;
  last_ = statements_.find(format);
  if (last_ == statements_.end()) {
    // Insertion into the map invalidates no iterator, so last_ and callers' iterators stay valid;
    // the new window starts at this line's time.
    last_ = statements_.emplace(std::string(format), Statement()).first;
    last_->second.start = steadyNs;
  }
  return last_;
}

RepeatLimiter::Line* RepeatLimiter::Lookup(Statement& statement, uint64_t hash) {
  // Linear probing; the loop always meets an empty place, since a window remembers at most 100
  // lines (each written one) in 256 places.
  for (std::size_t slot = LineSlot(hash);; slot = (slot + 1) % kLineSlots) {
    const uint8_t place = statement.slots[slot];
    if (place == 0) return nullptr;
    Line& line = statement.lines[place - 1u];
    if (line.hash == hash) return &line;
  }
}

void RepeatLimiter::Remember(Statement& statement, uint64_t hash) {
  std::size_t slot = LineSlot(hash);
  while (statement.slots[slot] != 0) slot = (slot + 1) % kLineSlots;
  statement.lines.push_back({hash, 1, -1});
  statement.slots[slot] = static_cast<uint8_t>(statement.lines.size());
}

bool RepeatLimiter::Admit(std::string_view format, uint64_t valuesHash, const LineText& line, LogLevel level,
                          bool localOnly, int64_t utcMicros, uint64_t steadyNs, const std::string& threadName) {
  const Statements::iterator it = Find(format, steadyNs);
  Roll(it, steadyNs);
  Statement& statement = it->second;
  // A line repeated word for word is counted under its own text, so that
  // its count names what was left out; it does not count towards the
  // statement's rate, which is what tells a flood of changing values.
  Line* followed = Lookup(statement, valuesHash);
  // Example: the same values logged 8 times in one second are written 5 times; the 6th to 8th land
  // here, a count of 3, and the text is formatted once, at the 6th.
  if (followed != nullptr && followed->written >= kSameLinePerWindow) {
    if (followed->counted < 0) {
      followed->counted = static_cast<int>(statement.counted.size());
      statement.counted.push_back({line(), Count()});
    }
    Tally(statement.counted[static_cast<std::size_t>(followed->counted)].count, level, localOnly, utcMicros,
          steadyNs, threadName);
    return false;
  }
  ++statement.seen;
  const int limit = statement.flooding ? kFloodingStatementPerWindow : kSameStatementPerWindow;
  // Lines past the limit have still raised seen, which is how Roll recognises a flood.
  if (statement.written >= limit) {
    Tally(statement.count, level, localOnly, utcMicros, steadyNs, threadName);
    return false;
  }
  ++statement.written;
  // Only lines really written are remembered: at most the statement's limit.
  if (followed != nullptr) {
    ++followed->written;
  } else {
    Remember(statement, valuesHash);
  }
  return true;
}

void RepeatLimiter::Roll(Statements::iterator it, uint64_t steadyNs) {
  Statement& statement = it->second;
  if (Since(statement.start, steadyNs) < kWindowNs) return;
  // Example: 150 unrepeated lines in a window starting at 0 s set floodedUntilNs to 11 s, and
  // windows rolled before then allow 5 lines, not 100.
  if (statement.seen > kSameStatementPerWindow) {
    statement.floodedUntilNs = statement.start + kWindowNs + kFloodMemoryNs;
  }
  statement.flooding = Since(steadyNs, statement.floodedUntilNs) > 0;
  // The ended window's counts are written before the reset clears the entries they live in.
  ReportCounts(it);
  statement.start = steadyNs;
  statement.written = 0;
  statement.seen = 0;
  statement.lines.clear();
  statement.slots.fill(0);
  statement.counted.clear();
}

void RepeatLimiter::ReportCounts(Statements::iterator it) {
  Statement& statement = it->second;
  for (CountedLine& counted : statement.counted) Report(counted.text, counted.count);
  // Report skips zero counts, so a window a sweep already reported writes nothing again here.
  Report(it->first, statement.count);
}

void RepeatLimiter::Tally(Count& count, LogLevel level, bool localOnly, int64_t utcMicros, uint64_t steadyNs,
                          const std::string& threadName) {
  // The first tally makes the count pending and takes this line's level in place of the Notice
  // default; later ones keep the highest level, and the last line's time, thread and localOnly.
  if (count.suppressed++ == 0) {
    ++pending_;
    count.level = level;
  }
  count.level = std::max(count.level, level);
  count.localOnly = localOnly;
  count.lastUtcMicros = utcMicros;
  count.lastSteadyNs = steadyNs;
  count.threadName = threadName;
}

void RepeatLimiter::Report(const std::string& text, Count& count) {
  if (count.suppressed == 0) return;
  const std::string line =
      "Suppressed " + std::to_string(count.suppressed) + " repeats of \"" + text + "\" within a second";
  // Zeroing first makes a repeated Report of the same count a no-op and keeps pending_ equal to
  // the nonzero counts.
  count.suppressed = 0;
  --pending_;
  writer_(count.localOnly, count.level, count.lastUtcMicros, count.lastSteadyNs, count.threadName, line);
}

void RepeatLimiter::ReportEnded(std::optional<uint64_t> nowNs) {
  if (nowNs) {
    // At most one sweep per 100 ms; nextSweepNs_ starts at 0, so the first timed call sweeps.
    if (Since(nextSweepNs_, *nowNs) < 0) return;
    nextSweepNs_ = *nowNs + kSweepEveryNs;
  }
  for (auto it = statements_.begin(); it != statements_.end();) {
    const int64_t age = nowNs ? Since(it->second.start, *nowNs) : kForgetAfterNs;
    // The lines stay remembered until the statement's next line rolls its
    // second: a record stamped before this sweep may still come.
    if (age >= kWindowNs) ReportCounts(it);
    // Erasing goes on only while at least kPruneAbove statements remain, so a sweep leaves 255;
    // last_ is reset because erase invalidates it.
    if (age >= kForgetAfterNs && statements_.size() >= kPruneAbove) {
      if (it == last_) last_ = statements_.end();
      it = statements_.erase(it);
    } else {
      ++it;
    }
  }
}

void RepeatLimiter::Forget() {
  // clear invalidates last_, and the counts are dropped unwritten, hence pending_ returns to zero.
  statements_.clear();
  last_ = statements_.end();
  pending_ = 0;
}

RepeatLimiter::Memory RepeatLimiter::Remembered() const {
  Memory memory;
  memory.statements = statements_.size();
  for (const auto& [format, statement] : statements_) memory.lines += statement.lines.size();
  return memory;
}

}  // namespace Logger
