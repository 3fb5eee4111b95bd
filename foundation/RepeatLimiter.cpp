#include "foundation/RepeatLimiter.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace Logger {

RepeatLimiter::RepeatLimiter(Writer writer) : writer_(std::move(writer)) {}

RepeatLimiter::Statements::iterator RepeatLimiter::Find(std::string_view format, uint64_t steadyNs) {
  // A flood is one statement over and over: look at the last one first.
  if (last_ != statements_.end() && last_->first == format) return last_;
  last_ = statements_.find(format);
  if (last_ == statements_.end()) {
    last_ = statements_.emplace(std::string(format), Statement()).first;
    last_->second.window.start = steadyNs;
  }
  return last_;
}

bool RepeatLimiter::Admit(std::string_view format, uint64_t valuesHash, const LineText& line, LogLevel level,
                          bool localOnly, int64_t utcMicros, uint64_t steadyNs, const std::string& threadName) {
  const Statements::iterator it = Find(format, steadyNs);
  Statement& statement = it->second;
  // A line repeated word for word is counted under its own text, so that
  // its count names what was left out; only what passes here counts towards
  // the statement's rate.
  if (Line* followed = Follow(statement, valuesHash, steadyNs)) {
    Roll(followed->text, followed->window, steadyNs);
    if (!Take(followed->window, kSameLinePerWindow)) {
      if (!followed->hasText) {
        followed->text.assign(line());
        followed->hasText = true;
      }
      Count(followed->window, level, localOnly, utcMicros, steadyNs, threadName);
      return false;
    }
  }
  if (Since(statement.window.start, steadyNs) >= kWindowNs) {
    if (statement.seen > kSameStatementPerWindow) {
      statement.floodedUntilNs = statement.window.start + kWindowNs + kFloodMemoryNs;
    }
    statement.flooding = Since(steadyNs, statement.floodedUntilNs) > 0;
    statement.seen = 0;
    Roll(it->first, statement.window, steadyNs);
  }
  ++statement.seen;
  if (Take(statement.window, statement.flooding ? kFloodingStatementPerWindow : kSameStatementPerWindow)) {
    return true;
  }
  Count(statement.window, level, localOnly, utcMicros, steadyNs, threadName);
  return false;
}

RepeatLimiter::Line* RepeatLimiter::Follow(Statement& statement, uint64_t hash, uint64_t steadyNs) {
  Line* free = nullptr;
  for (Line& followed : statement.lines) {
    if (!followed.followed) {
      if (free == nullptr) free = &followed;
    } else if (followed.hash == hash) {
      return &followed;
    } else if (free == nullptr && Since(followed.window.start, steadyNs) >= kWindowNs) {
      free = &followed;
    }
  }
  if (free == nullptr) {
    if (statement.lines.size() >= kLinesPerStatement) return nullptr;
    if (statement.lines.empty()) statement.lines.reserve(kLinesPerStatement);
    free = &statement.lines.emplace_back();
  }
  if (free->followed) Report(free->text, free->window);
  free->followed = true;
  free->hash = hash;
  free->hasText = false;
  free->window.start = steadyNs;
  free->window.lines = 0;
  return free;
}

void RepeatLimiter::Roll(const std::string& text, Window& window, uint64_t steadyNs) {
  if (Since(window.start, steadyNs) < kWindowNs) return;
  Report(text, window);
  window.start = steadyNs;
  window.lines = 0;
}

bool RepeatLimiter::Take(Window& window, int limit) {
  if (window.lines >= limit) return false;
  ++window.lines;
  return true;
}

void RepeatLimiter::Count(Window& window, LogLevel level, bool localOnly, int64_t utcMicros, uint64_t steadyNs,
                          const std::string& threadName) {
  if (window.suppressed++ == 0) {
    ++pending_;
    window.level = level;
  }
  window.level = std::max(window.level, level);
  window.localOnly = localOnly;
  window.lastUtcMicros = utcMicros;
  window.lastSteadyNs = steadyNs;
  window.threadName = threadName;
}

void RepeatLimiter::Report(const std::string& text, Window& window) {
  if (window.suppressed == 0) return;
  const std::string count =
      "Suppressed " + std::to_string(window.suppressed) + " repeats of \"" + text + "\" within a second";
  window.suppressed = 0;
  --pending_;
  writer_(window.localOnly, window.level, window.lastUtcMicros, window.lastSteadyNs, window.threadName, count);
}

void RepeatLimiter::ReportEnded(std::optional<uint64_t> nowNs) {
  if (nowNs) {
    if (Since(nextSweepNs_, *nowNs) < 0) return;
    nextSweepNs_ = *nowNs + kSweepEveryNs;
  }
  const auto ended = [&nowNs](const Window& window) { return !nowNs || Since(window.start, *nowNs) >= kWindowNs; };
  for (auto it = statements_.begin(); it != statements_.end();) {
    Statement& statement = it->second;
    for (Line& line : statement.lines) {
      if (line.followed && ended(line.window)) {
        Report(line.text, line.window);
        line.followed = false;
      }
    }
    if (ended(statement.window)) Report(it->first, statement.window);
    // Every line's window starts with a record that the statement's window
    // then counts, so a statement not seen for this long has no line left
    // with a count to write.
    const int64_t age = nowNs ? Since(statement.window.start, *nowNs) : kForgetAfterNs;
    if (age >= kForgetAfterNs && statements_.size() >= kPruneAbove) {
      if (it == last_) last_ = statements_.end();
      it = statements_.erase(it);
    } else {
      ++it;
    }
  }
}

void RepeatLimiter::Forget() {
  statements_.clear();
  last_ = statements_.end();
  pending_ = 0;
}

}  // namespace Logger
