// Who gets room in the device table, on plain source keys and a test clock.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "connectivity/client/routing/DeviceTableRoom.h"
#include "connectivity/client/routing/Silence.h"

namespace zyl_test {
namespace {

using namespace Orx::Zyl;
using std::chrono::milliseconds;
using Verdict = DeviceTableRoom::Verdict;

constexpr uint32_t kSystem = 0xFFFFFF01u;
constexpr uint32_t kOwnSite = 1;
constexpr std::size_t kRowsPerList = 1024;  // what one list may carry

DeviceTableRoom::Clock::time_point At(milliseconds t) { return DeviceTableRoom::Clock::time_point{} + t; }

// One list: when it comes, from which source, how many rows, and what the
// room says.
struct Step {
  const char* name;
  milliseconds at;
  uint32_t source;
  std::size_t rows;
  Verdict verdict;
  std::vector<uint32_t> givenBack = {};
};

void Play(DeviceTableRoom& room, const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const std::size_t before = room.RowsOf(step.source);
    const DeviceTableRoom::Decision decision = room.Admit(step.source, step.rows, At(step.at));
    EXPECT_EQ(decision.verdict, step.verdict);
    EXPECT_EQ(decision.givenBack, step.givenBack);
    // A refused list leaves the source its last list's rows.
    EXPECT_EQ(room.RowsOf(step.source), step.verdict == Verdict::kAdmitted ? step.rows : before);
    for (uint32_t given : step.givenBack) EXPECT_EQ(room.RowsOf(given), 0u);
    EXPECT_LE(room.SharedRows(), DeviceTableRoom::kSharedRows);
  }
}

// The figures to the row: 8,192 rows the sites share, 1,024 one source may
// hold, and room of their own for the system source and the own site.
TEST(DeviceTableRoomTest, SharesToTheRow) {
  DeviceTableRoom room({kSystem, kOwnSite}, kRowsPerList);
  const milliseconds t{0};
  std::vector<Step> steps;
  for (uint32_t site = 10; site < 18; ++site) steps.push_back({"eight sites of 1,024 rows", t, site, 1024, Verdict::kAdmitted});
  Play(room, steps);
  EXPECT_EQ(room.SharedRows(), 8192u);
  Play(room, {
                {"the 8,193rd row", t, 20, 1, Verdict::kNoRoom},
                {"a site is never beyond the rows it holds", t, 10, 1024, Verdict::kAdmitted},
                {"the system source's room of its own", t, kSystem, 1024, Verdict::kAdmitted},
                {"the own site's", t, kOwnSite, 1024, Verdict::kAdmitted},
                {"1,025 rows from one source", t, kOwnSite, 1025, Verdict::kBeyondShare},
                {"or from a site with room to spare", t, 20, 1025, Verdict::kBeyondShare},
                {"a site shrinks by one", t, 17, 1023, Verdict::kAdmitted},
                {"the 8,192nd row comes in", t, 20, 1, Verdict::kAdmitted},
                {"and no more", t, 21, 1, Verdict::kNoRoom},
                {"the latest site grows into nobody's rows", t, 20, 2, Verdict::kNoRoom},
                {"nor does an earlier one: every site is heard", t, 17, 1024, Verdict::kNoRoom},
            });
  EXPECT_EQ(room.SharedRows(), 8192u);
}

// A site refreshes once a period and its timer runs a little late: one lost
// list (drift and all) never costs its rows, two lost in a row may.
TEST(DeviceTableRoomTest, SilenceAfterOneAndTwoLostLists) {
  constexpr milliseconds P = kRefreshPeriod;
  constexpr milliseconds late = P + P / 20;  // a period as a late timer runs it
  struct Case {
    const char* name;
    milliseconds newcomer;  // a new site's list, site A heard last at 0
    bool takesA;
  };
  const Case cases[] = {
      {"one list lost, on time", 2 * P, false},
      {"one list lost, just past two periods", 2 * P + milliseconds(1), false},
      {"one list lost, late timers", 2 * late, false},
      {"at the threshold", kSilentAfter, false},
      {"just past it", kSilentAfter + milliseconds(1), true},
      {"two lists lost, on time", 3 * P, true},
      {"two lists lost, late timers", 3 * late, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceTableRoom room({}, 2, 2);
    Play(room, {{"A", milliseconds(0), 1, 1, Verdict::kAdmitted}, {"B", milliseconds(0), 2, 1, Verdict::kAdmitted}});
    // B is heard every period; the newcomer comes just after its list.
    Play(room, {{"B refreshes", c.newcomer, 2, 1, Verdict::kAdmitted}});
    if (c.takesA) {
      Play(room, {{"the newcomer takes A's rows", c.newcomer, 3, 1, Verdict::kAdmitted, {1}}});
    } else {
      Play(room, {{"the newcomer is refused", c.newcomer, 3, 1, Verdict::kNoRoom}});
    }
  }
}

// A site whose grown list is refused still sends: it is heard, and keeps the
// rows of its last list.
TEST(DeviceTableRoomTest, ARefusedListCountsAsHeard) {
  constexpr milliseconds P = kRefreshPeriod;
  DeviceTableRoom room({}, 4, 3);
  Play(room, {
                {"A", milliseconds(0), 1, 1, Verdict::kAdmitted},
                {"B, after it", milliseconds(0), 2, 2, Verdict::kAdmitted},
                {"B grows: A is heard", P, 2, 3, Verdict::kNoRoom},
                {"A refreshes", 2 * P, 1, 1, Verdict::kAdmitted},
                {"B's grown list again", 2 * P, 2, 3, Verdict::kNoRoom},
                {"A refreshes again", 3 * P, 1, 1, Verdict::kAdmitted},
                {"B's grown list once more", 3 * P, 2, 3, Verdict::kNoRoom},
                {"a new site finds B heard", 3 * P, 3, 1, Verdict::kNoRoom},
                {"A refreshes on", 3 * P + kSilentAfter + milliseconds(1), 1, 1, Verdict::kAdmitted},
                {"B, silent from then on, gives its rows back", 3 * P + kSilentAfter + milliseconds(1), 3, 1,
                 Verdict::kAdmitted, {2}},
            });
  // A list refused for its size is heard too.
  DeviceTableRoom share({}, 2, 2);
  Play(share, {
                 {"A", milliseconds(0), 1, 2, Verdict::kAdmitted},
                 {"A beyond its share", 2 * P, 1, 3, Verdict::kBeyondShare},
                 {"a new site finds A heard", kSilentAfter + milliseconds(1), 3, 1, Verdict::kNoRoom},
             });
}

// Who gives rows back: the silent sites only, the longest silent first,
// whoever came in first. The rows are taken whole and only as many sites as
// the list needs.
TEST(DeviceTableRoomTest, GiveBackOrder) {
  const milliseconds past = kSilentAfter + milliseconds(1);
  DeviceTableRoom room({kSystem}, 10, 10);
  Play(room, {
                {"A", milliseconds(0), 1, 2, Verdict::kAdmitted},
                {"B", milliseconds(1), 2, 2, Verdict::kAdmitted},
                {"C", milliseconds(2), 3, 2, Verdict::kAdmitted},
                {"D", milliseconds(3), 4, 2, Verdict::kAdmitted},
                {"E", milliseconds(4), 5, 2, Verdict::kAdmitted},
                {"the system source takes nobody's rows", milliseconds(5), kSystem, 10, Verdict::kAdmitted},
                {"B grows into nobody's: every site is heard", milliseconds(6), 2, 6, Verdict::kNoRoom},
                {"C refreshes", milliseconds(10), 3, 2, Verdict::kAdmitted},
                {"F, emptied, holds nothing to give", milliseconds(10), 6, 0, Verdict::kAdmitted},
                {"a new site G: A, silent longest, is enough", past + milliseconds(1), 7, 2, Verdict::kAdmitted, {1}},
                {"C grows into the rows of D, E and B, silent in that order", past + milliseconds(7), 3, 8,
                 Verdict::kAdmitted, {4, 5, 2}},
                {"G grows into nobody's: C is heard", past + milliseconds(7), 7, 3, Verdict::kNoRoom},
                {"nor F, though G came after it", past + milliseconds(7), 6, 2, Verdict::kNoRoom},
            });
  EXPECT_EQ(room.SharedRows(), 10u);
}

// A site that refreshes every period keeps its rows however another site
// grows: the grown list is refused (and heard) until a site falls silent,
// and a made-up site finds no room either.
TEST(DeviceTableRoomTest, AHeardSiteKeepsItsRowsAgainstAnothersGrowth) {
  constexpr milliseconds P = kRefreshPeriod;
  DeviceTableRoom room({}, 8, 10);
  std::vector<Step> steps = {
      {"A, first", milliseconds(0), 1, 4, Verdict::kAdmitted},
      {"B", milliseconds(0), 2, 4, Verdict::kAdmitted},
      {"C, last", milliseconds(0), 3, 2, Verdict::kAdmitted},
  };
  for (int period = 1; period <= 4; ++period) {
    const milliseconds t = period * P;
    steps.push_back({"A grows by two", t, 1, 6, Verdict::kNoRoom});
    steps.push_back({"B refreshes", t, 2, 4, Verdict::kAdmitted});
    steps.push_back({"C refreshes", t, 3, 2, Verdict::kAdmitted});
    steps.push_back({"a made-up site of two rows", t, 4, 2, Verdict::kNoRoom});
  }
  Play(room, steps);
  // C falls silent; B and A go on.
  const milliseconds silent = 4 * P + kSilentAfter + milliseconds(1);
  Play(room, {
                {"B refreshes on", silent, 2, 4, Verdict::kAdmitted},
                {"A's growth takes the rows of C, silent now", silent, 1, 6, Verdict::kAdmitted, {3}},
            });
  EXPECT_EQ(room.SharedRows(), 10u);
}

}  // namespace
}  // namespace zyl_test
