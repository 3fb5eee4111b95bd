/*
 * Tests RepeatLimiter through a Feed harness that drives a fake steady clock, offers each line
 * with its statement format and value hash, and records both admitted lines and the count lines
 * the limiter reports through its callback. The table test feeds bursts of voices and checks, per
 * case, how many lines pass and which count texts appear after Finish sweeps well past the last
 * second. The other tests check count-line attributes, sweep timing, lazy formatting, bounded
 * memory, hash collisions and Forget.
 */
#include "foundation/RepeatLimiter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

using Logger::LineText;
using Logger::RepeatLimiter;

// Steady time each Feed starts from, 1000 s in nanoseconds; the int64 time passed to Admit is this
// divided by 1000.
constexpr uint64_t kStartNs = 1'000'000'000'000;

// One record the harness saw: either an admitted line, stored by Hashed with the feed's time and
// text, or a count line as the limiter reported it.
struct Written {
  bool count;  // a count line rather than a line of the feed
  LogLevel level;
  bool localOnly;
  uint64_t steadyNs;
  std::string threadName;
  std::string text;
};

// Feeds lines to a limiter at chosen steady times and keeps what is written.
class Feed {
 public:
  // The limiter reports count lines through this callback; its int64 argument is ignored and the
  // other fields are kept, marked as counts.
  Feed()
      : limiter_([this](bool localOnly, LogLevel level, int64_t, uint64_t steadyNs, const std::string& threadName,
                        const std::string& text) {
          written_.push_back({true, level, localOnly, steadyNs, threadName, text});
        }) {}

  void Line(const std::string& format, const std::string& line, LogLevel level = LogLevel_Notice,
            bool localOnly = false, const std::string& threadName = "T") {
    // Identical text gives an identical hash, so word-for-word repeats look alike to the limiter;
    // Hashed lets a test choose the hash directly.
    Hashed(format, line, std::hash<std::string>()(line), level, localOnly, threadName);
  }
  // A line whose values have the given hash.
  void Hashed(const std::string& format, const std::string& line, uint64_t hash, LogLevel level = LogLevel_Notice,
              bool localOnly = false, const std::string& threadName = "T") {
    // Render hands the line back and counts each call, so a test can tell how often the limiter
    // asked for the text.
    auto render = [&]() -> const std::string& {
      ++formatted_;
      return line;
    };
    // Admit gets the format, the hash and the lazy text plus two clocks: the time divided by 1000
    // as the int64 and nanoseconds as the steady time. Only when it returns true is the line
    // recorded as written.
    if (limiter_.Admit(format, hash, LineText(render), level, localOnly, static_cast<int64_t>(nowNs_ / 1000),
                       nowNs_, threadName)) {
      written_.push_back({false, level, localOnly, nowNs_, threadName, line});
    }
  }
  // Takes microseconds and stores nanoseconds: Advance(1'000) moves the clock 1 ms.
  void Advance(int64_t us) { nowNs_ += static_cast<uint64_t>(us) * 1000; }
  // Long after the last line: every count is written.
  void Finish() {
    // Two seconds lies past the end of any second the fed lines opened, so the sweep that follows
    // finds every window over.
    Advance(2'000'000);
    limiter_.ReportEnded(nowNs_);
  }

  RepeatLimiter& Limiter() { return limiter_; }
  uint64_t Now() const { return nowNs_; }
  int Formatted() const { return formatted_; }
  const std::vector<Written>& All() const { return written_; }
  // Admitted lines only; count lines are left out.
  int Lines() const {
    int n = 0;
    for (const Written& w : written_) n += !w.count;
    return n;
  }
  // Count texts in the order the limiter reported them.
  std::vector<std::string> Counts() const {
    std::vector<std::string> out;
    for (const Written& w : written_) {
      if (w.count) out.push_back(w.text);
    }
    return out;
  }

 private:
  RepeatLimiter limiter_;
  uint64_t nowNs_ = kStartNs;
  int formatted_ = 0;
  std::vector<Written> written_;
};

// Statement formats; one format with different values counts against a single statement.
constexpr const char* kStart = "Process Created. Process ID: %1%  Path: %2% %3%";
constexpr const char* kCorrupt = "Corrupt packet from %1%";
constexpr const char* kLate = "Late datagram %1%";

// One voice of a burst: its statement and its line; a '#' in the line
// stands for the record's number, so that its values change.
struct Voice {
  const char* format;
  const char* line;
};
// Records taken from the voices in turn, gapUs apart, after pauseUs.
struct Burst {
  std::vector<Voice> voices;
  int records;
  int64_t gapUs;
  int64_t pauseUs = 0;
};

std::string LineOf(const Voice& voice, int number) {
  std::string line = voice.line;
  const std::size_t at = line.find('#');
  if (at != std::string::npos) line.replace(at, 1, std::to_string(number));
  return line;
}

// Expectations follow from five written lines per exact line and a hundred per statement in a
// second. For example, 1000 identical records 900 us apart span 0.9 s: five pass and 995 are
// counted under the line's own text.
TEST(RepeatLimiterTest, OnlyRealRepeatsAreCutAndEachIsCounted) {
  const Voice same{kCorrupt, "Corrupt packet from 127.0.0.1:5"};
  const Voice changing{kCorrupt, "Corrupt packet from 10.1.1.#:6"};
  const std::string sameCount = "Suppressed %1% repeats of \"Corrupt packet from 127.0.0.1:5\" within a second";
  // Fills the number into a count template that quotes the line.
  const auto count = [](const std::string& text, int n) {
    std::string out = text;
    out.replace(out.find("%1%"), 3, std::to_string(n));
    return out;
  };
  // Count text for a statement, quoting the format instead of a line.
  const auto statementCount = [&](int n) {
    return "Suppressed " + std::to_string(n) + " repeats of \"Corrupt packet from %1%\" within a second";
  };
  std::vector<Voice> nineLines;
  std::vector<std::string> nineCounts;
  static const char* const kNine[] = {"Corrupt packet from 10.0.0.1:1", "Corrupt packet from 10.0.0.2:1",
                                      "Corrupt packet from 10.0.0.3:1", "Corrupt packet from 10.0.0.4:1",
                                      "Corrupt packet from 10.0.0.5:1", "Corrupt packet from 10.0.0.6:1",
                                      "Corrupt packet from 10.0.0.7:1", "Corrupt packet from 10.0.0.8:1",
                                      "Corrupt packet from 10.0.0.9:1"};
  for (const char* line : kNine) {
    nineLines.push_back({kCorrupt, line});
    // Each of the nine lines comes 50 times in 450 records, so five pass and 45 are counted for
    // each.
    nineCounts.push_back("Suppressed 45 repeats of \"" + std::string(line) + "\" within a second");
  }
  struct Case {
    const char* name;
    std::vector<Burst> bursts;
    int lines;  // lines written
    std::vector<std::string> counts;
  };
  // Worked case: 400 changing records 5 ms apart make two seconds of 200; the first second lets
  // 100 pass and counts 100, the second, after a flood, lets only five pass and counts 195. After
  // a 2 s pause the cut to five still holds; after 10 s the full hundred is back.
  const Case cases[] = {
      {"a host starting a hundred programs within a second writes every start line",
       {{{{kStart, "Process Created. Process ID: #  Path: C:\\ORX\\bin\\program.exe "}}, 100, 9'900}},
       100,
       {}},
      {"the seven start lines of one host start, within a second",
       {{{{kStart, "Process Created. Process ID: #  Path: java -jar"}}, 7, 100'000}},
       7,
       {}},
      {"one line repeated word for word: five a second, the rest counted under the line",
       {{{same}, 1000, 900}},
       5,
       {count(sameCount, 995)}},
      {"changing values: a hundred a second, the rest counted under the format text",
       {{{changing}, 250, 2'000}},
       100,
       {statementCount(150)}},
      {"a repeated line among changing ones of the same statement is cut on its own",
       {{{same, changing}, 120, 1'000}},
       65,
       {count(sameCount, 55)}},
      {"a flood over three seconds: five lines and a count each second",
       {{{same}, 3000, 1'000}},
       15,
       {count(sameCount, 995), count(sameCount, 995), count(sameCount, 995)}},
      {"changing values past the rate for two seconds: a hundred lines, then five",
       {{{changing}, 400, 5'000}},
       105,
       {statementCount(100), statementCount(195)}},
      {"changing values just below the rate, for three seconds, all pass",
       {{{changing}, 300, 10'100}},
       300,
       {}},
      {"a flood that comes back within seconds is cut to five lines at once",
       {{{changing}, 200, 5'000}, {{changing}, 150, 5'000, 2'000'000}},
       105,
       {statementCount(100), statementCount(145)}},
      {"a flood that has calmed down for long passes a hundred a second again",
       {{{changing}, 200, 5'000}, {{changing}, 150, 5'000, 10'000'000}},
       200,
       {statementCount(100), statementCount(50)}},
      {"two statements are limited apart, their counts in the order of their texts",
       {{{{kLate, "Late datagram 7"}, {kCorrupt, "Corrupt packet from 127.0.0.1:5"}}, 20, 1'000}},
       10,
       {count(sameCount, 5), "Suppressed 5 repeats of \"Late datagram 7\" within a second"}},
      {"a line seen again after its second starts afresh, after its count",
       {{{same}, 10, 1'000}, {{same}, 3, 1'000, 2'000'000}},
       8,
       {count(sameCount, 5)}},
      {"a repeated line after eight other lines of the second: five, and the next second is no flood",
       {{{changing}, 8, 1'000}, {{same}, 1000, 900}, {{changing}, 20, 1'000, 100'000}},
       33,
       {count(sameCount, 995)}},
      {"a repeated line after ninety-five other lines of the second is still cut on its own",
       {{{changing}, 95, 1'000}, {{same}, 100, 1'000}},
       100,
       {count(sameCount, 95)}},
      {"nine lines in turn, each word for word: five of each",
       {{nineLines, 450, 2'000}},
       45,
       nineCounts},
      {"distinct lines below both limits all pass",
       {{{{kLate, "Late datagram #"}, {kCorrupt, "Corrupt packet from 10.0.0.#:1"}}, 180, 5'000}},
       180,
       {}},
  };
  // Every case gets a fresh Feed, so no window or statement state carries over between cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Feed feed;
    // Numbers run on across bursts, so a '#' voice never repeats a value even after a pause.
    int number = 0;
    for (const Burst& burst : c.bursts) {
      feed.Advance(burst.pauseUs);
      for (int i = 0; i < burst.records; ++i) {
        // Voices are taken in turn: with two voices, even records use the first and odd ones the
        // second, so 120 alternating records give 60 of each.
        const Voice& voice = burst.voices[static_cast<std::size_t>(i) % burst.voices.size()];
        feed.Line(voice.format, LineOf(voice, number++));
        feed.Advance(burst.gapUs);
      }
    }
    // Counts are only expected after Finish sweeps past every window.
    feed.Finish();
    EXPECT_EQ(feed.Lines(), c.lines);
    EXPECT_EQ(feed.Counts(), c.counts);
  }
}

// The count comes after the lines it stands for, at the highest of their
// levels, with the time, thread and kind of the last one left out.
TEST(RepeatLimiterTest, ACountLineCarriesTheLastLeftOutAndTheHighestLevel) {
  Feed feed;
  for (int i = 0; i < 8; ++i) {
    // Records 0 to 7 carry threads T0 to T7; only record 6 is an error and only record 7 is
    // local-only, so five pass and records 5, 6 and 7 are left out.
    feed.Line(kLate, "Late datagram 7", i == 6 ? LogLevel_Error : LogLevel_Warning, i == 7, "T" + std::to_string(i));
    feed.Advance(1'000);
  }
  // The clock stands 1 ms after the eighth record, so this is that record's steady time.
  const uint64_t lastNs = feed.Now() - 1'000'000;
  feed.Finish();
  // Five written lines plus one count, which comes last.
  ASSERT_EQ(feed.All().size(), 6u);
  const Written& count = feed.All().back();
  EXPECT_TRUE(count.count);
  EXPECT_EQ(count.text, "Suppressed 3 repeats of \"Late datagram 7\" within a second");
  EXPECT_EQ(count.level, LogLevel_Error);
  EXPECT_TRUE(count.localOnly);
  EXPECT_EQ(count.threadName, "T7");
  EXPECT_EQ(count.steadyNs, lastNs);
}

// A count is written only once its second is over, and the sweep looks at
// most every so often.
TEST(RepeatLimiterTest, TheSweepWritesOnlyWindowsThatHaveEnded) {
  Feed feed;
  // Ten identical lines at one instant: five pass and five wait as a pending count.
  for (int i = 0; i < 10; ++i) feed.Line(kLate, "Late datagram 7");
  EXPECT_TRUE(feed.Limiter().HasPending());
  feed.Advance(950'000);
  feed.Limiter().ReportEnded(feed.Now());
  EXPECT_TRUE(feed.Counts().empty()) << "the second is not over";
  feed.Advance(50'000);
  feed.Limiter().ReportEnded(feed.Now());
  EXPECT_TRUE(feed.Counts().empty()) << "looked less than a sweep period ago";
  // Brings this look to exactly kSweepEveryNs after the one at 950 ms, with the second long over,
  // so the count comes out.
  feed.Advance(RepeatLimiter::kSweepEveryNs / 1000 - 50'000);
  feed.Limiter().ReportEnded(feed.Now());
  EXPECT_EQ(feed.Counts(), (std::vector<std::string>{"Suppressed 5 repeats of \"Late datagram 7\" within a second"}));
  EXPECT_FALSE(feed.Limiter().HasPending());
}

// Lines left out are not formatted: a repeated line once, for its count;
// changing values never.
TEST(RepeatLimiterTest, LinesLeftOutAreNotFormatted) {
  Feed same;
  // Formatted counts render calls across all 1000 offers, admitted ones included, so one call in
  // total is expected.
  for (int i = 0; i < 1000; ++i) same.Line(kLate, "Late datagram 7");
  same.Finish();
  EXPECT_EQ(same.Formatted(), 1);
  Feed changing;
  for (int i = 0; i < 1000; ++i) changing.Line(kLate, "Late datagram " + std::to_string(i));
  changing.Finish();
  // Changing values are counted under the format text, so no line text is ever needed.
  EXPECT_EQ(changing.Formatted(), 0);
  EXPECT_EQ(changing.Lines(), 100);
}

// What the limiter remembers is bounded: the lines a statement wrote in its
// second, forgotten when the second ends; statements, of which those not
// seen for a minute go once more than a few hundred are remembered.
TEST(RepeatLimiterTest, RememberedStateIsBounded) {
  Feed lines;
  for (int i = 0; i < 1000; ++i) lines.Line(kLate, "Late datagram " + std::to_string(i));
  // After 1000 changing lines at one instant, only as many lines as one statement may write in a
  // second are kept.
  EXPECT_EQ(lines.Limiter().Remembered().lines, static_cast<std::size_t>(RepeatLimiter::kSameStatementPerWindow));
  lines.Advance(1'000'000);
  lines.Line(kLate, "Late datagram 7");
  // A second later the new line replaces those kept lines, leaving one.
  EXPECT_EQ(lines.Limiter().Remembered().lines, 1u) << "the lines of the second that ended";

  struct Case {
    const char* name;
    int statements;
    int64_t idleUs;
    std::size_t remembered;
  };
  // Pruning only happens above this many statements and only drops those idle a full minute; 300
  // idle ones end one below the bound.
  const std::size_t bound = RepeatLimiter::kPruneAbove;
  const Case cases[] = {
      {"more than the bound, seen within the minute", 300, 59'000'000, 300},
      {"more than the bound, not seen for a minute", 300, 60'000'000, bound - 1},
      {"fewer than the bound, not seen for a minute", 100, 60'000'000, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Feed feed;
    // Each record has its own format, so every record is a separate statement with the same text.
    for (int i = 0; i < c.statements; ++i) feed.Line("Statement " + std::to_string(i) + " %1%", "a line");
    EXPECT_EQ(feed.Limiter().Remembered().statements, static_cast<std::size_t>(c.statements));
    feed.Advance(c.idleUs);
    feed.Limiter().ReportEnded(feed.Now());
    EXPECT_EQ(feed.Limiter().Remembered().statements, c.remembered);
  }
}

// Lines whose hashes start their search at one place, the last (so the
// search goes round to the first), are still told apart, also in the next
// second.
TEST(RepeatLimiterTest, LinesWhoseHashesShareAPlaceAreToldApart) {
  std::vector<uint64_t> hashes;
  // Searches hashes upward from 1 until twelve land in the last line slot, so every search wraps
  // round to the first.
  for (uint64_t h = 1; hashes.size() < 12; ++h) {
    if (RepeatLimiter::LineSlot(h) == RepeatLimiter::kLineSlots - 1) hashes.push_back(h);
  }
  Feed feed;
  std::vector<std::string> counts;
  // Each second offers the twelve lines seven times, 1 ms apart: five of each pass and two are
  // counted, and the 1 s advance ends the second before the next.
  for (int second = 0; second < 2; ++second) {
    for (int round = 0; round < 7; ++round) {
      for (std::size_t k = 0; k < hashes.size(); ++k) {
        feed.Hashed(kLate, "Late datagram " + std::to_string(k), hashes[k]);
        feed.Advance(1'000);
      }
    }
    feed.Advance(1'000'000);
    for (std::size_t k = 0; k < hashes.size(); ++k) {
      counts.push_back("Suppressed 2 repeats of \"Late datagram " + std::to_string(k) + "\" within a second");
    }
  }
  feed.Finish();
  // Two seconds times five lines per hash.
  EXPECT_EQ(feed.Lines(), 2 * 5 * static_cast<int>(hashes.size()));
  EXPECT_EQ(feed.Counts(), counts);
}

TEST(RepeatLimiterTest, ForgetStartsAfresh) {
  Feed feed;
  for (int i = 0; i < 10; ++i) feed.Line(kLate, "Late datagram 7");
  // Forget drops the pending count of five along with the window, so the next five identical lines
  // all pass.
  feed.Limiter().Forget();
  EXPECT_FALSE(feed.Limiter().HasPending());
  for (int i = 0; i < 5; ++i) feed.Line(kLate, "Late datagram 7");
  feed.Finish();
  // Five before Forget and five after; no count is reported for the lines left out before it.
  EXPECT_EQ(feed.Lines(), 10);
  EXPECT_TRUE(feed.Counts().empty());
}

}  // namespace
