// RoleHolders alone: each case is a script of claims heard and devices
// forgotten on a test clock, with the holders expected after every step.

#include "connectivity/client/manager/RoleHolders.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using Orx::Zyl::RoleHolders;
using Rank = RoleHolders::Rank;
using Ms = std::chrono::milliseconds;

// A holder heard exactly 11000 ms ago still holds; at 11001 ms an equal claimant may take its
// place, as the third case checks.
constexpr Ms kSilentAfter{11000};
constexpr uint32_t kOwn = 1;  // the intermediary's server

RoleHolders::TimePoint At(uint64_t ms) { return RoleHolders::TimePoint(Ms(ms)); }

// For 'f' steps the rank is left empty and ignored; only id and time are passed to Forget.
struct Step {
  uint64_t at;
  char what;  // 'h': heard, 'f': forgotten
  uint32_t id;
  Rank rank;
  std::vector<uint32_t> holders;  // after the step, best first
};
struct Case {
  const char* name;
  // places is how many holders the RoleHolders keeps, and onePerGroup is handed straight to its
  // constructor.
  std::size_t places;
  bool onePerGroup;
  std::vector<Step> steps;
};

// The cases rely on this order: a Server rank of kOwn beats every other server, and among the
// others a lower server number is preferred, so Server(3) displaces Server(5) while Server(4) must
// wait behind Server(3).
Rank Server(uint32_t server) { return RoleHolders::ServerRank(server, kOwn); }
// Alternates rank known before unknown, then by lower server: Known(3) outranks Unknown(2), but
// Known(2) outranks Known(3).
Rank Known(uint32_t server) { return RoleHolders::AlternateRank(server, true); }
Rank Unknown(uint32_t server) { return RoleHolders::AlternateRank(server, false); }

// Lists are compared as text such as "{10,20}", with "{}" for no holders, so a failure prints both
// lists in full.
std::string Describe(const std::vector<uint32_t>& ids) {
  std::string text;
  for (uint32_t id : ids) text += (text.empty() ? "" : ",") + std::to_string(id);
  return "{" + text + "}";
}

TEST(RoleHoldersTest, Cases) {
  // Trace of the fourth case: 20 and 21 claim with equal rank at 10 and 20 ms and both refresh by
  // 5010, while 11 shares holder 10's group. When 10 is forgotten at 5020, 11 is passed over, and
  // 20 wins over 21 because it was heard first.
  const Case cases[] = {
      {"a free place is taken; an equal claimant never displaces a refreshing holder",
       1, false,
       {{0, 'h', 10, Server(3), {10}}, {100, 'h', 11, Server(3), {10}}, {5000, 'h', 10, Server(3), {10}},
        {5100, 'h', 11, Server(3), {10}}}},
      {"a strictly preferred claimant displaces at once; a worse one waits",
       1, false,
       {{0, 'h', 10, Server(5), {10}}, {10, 'h', 11, Server(3), {11}}, {20, 'h', 12, Server(4), {11}},
        {30, 'h', 13, Server(kOwn), {13}}}},
      {"a holder silent for exactly SilentAfter still holds; a moment longer and an equal takes its place",
       1, false,
       {{0, 'h', 10, Server(3), {10}}, {11000, 'h', 11, Server(3), {10}}, {11001, 'h', 11, Server(3), {11}},
        {11002, 'h', 10, Server(3), {11}}}},
      {"a forgotten holder's place goes to the best claimant of another group, the longest standing of equals",
       1, false,
       {{0, 'h', 10, Server(kOwn), {10}}, {10, 'h', 20, Server(4), {10}}, {20, 'h', 21, Server(4), {10}},
        {30, 'h', 11, Server(kOwn), {10}}, {5000, 'h', 21, Server(4), {10}}, {5010, 'h', 20, Server(4), {10}},
        {5020, 'f', 10, {}, {20}}}},
      {"a claimant silent for longer than SilentAfter succeeds nobody",
       1, false,
       {{0, 'h', 10, Server(3), {10}}, {10, 'h', 20, Server(4), {10}}, {11000, 'h', 10, Server(3), {10}},
        {11011, 'f', 10, {}, {}}, {11020, 'h', 20, Server(4), {20}}}},
      {"a forgotten claimant is no successor; forgetting an unknown id changes nothing",
       1, false,
       {{0, 'h', 10, Server(3), {10}}, {10, 'h', 20, Server(4), {10}}, {20, 'f', 20, {}, {10}},
        {30, 'f', 99, {}, {10}}, {40, 'f', 10, {}, {}}}},
      {"two places: the own server first, then one per other server, the worst displaced",
       2, true,
       {{0, 'h', 20, Server(2), {20}}, {10, 'h', 30, Server(3), {20, 30}}, {20, 'h', 10, Server(kOwn), {10, 20}},
        {30, 'h', 40, Server(4), {10, 20}}, {40, 'h', 21, Server(2), {10, 20}}, {50, 'h', 11, Server(kOwn), {10, 11}},
        {60, 'h', 20, Server(2), {10, 11}}, {70, 'h', 12, Server(kOwn), {10, 11}}}},
      {"two places: a lost holder's place passes over its own group",
       2, true,
       {{0, 'h', 10, Server(kOwn), {10}}, {10, 'h', 20, Server(2), {10, 20}}, {20, 'h', 30, Server(3), {10, 20}},
        {30, 'h', 21, Server(2), {10, 20}}, {40, 'f', 20, {}, {10, 30}}, {50, 'h', 21, Server(2), {10, 21}},
        {60, 'f', 10, {}, {21, 30}}, {70, 'h', 11, Server(kOwn), {11, 21}}}},
      {"two places: a silent holder of a group gives its place to its group's next",
       2, true,
       {{0, 'h', 20, Server(2), {20}}, {10, 'h', 30, Server(3), {20, 30}}, {5000, 'h', 30, Server(3), {20, 30}},
        {5010, 'h', 21, Server(2), {20, 30}}, {11001, 'h', 21, Server(2), {21, 30}}}},
      {"a known alternate outranks an unknown one of a lower server; known ones, the lower server",
       1, false,
       {{0, 'h', 3, Known(3), {3}}, {10, 'h', 2, Unknown(2), {3}}, {20, 'h', 4, Known(4), {3}},
        {30, 'h', 5, Known(2), {5}}, {40, 'f', 5, {}, {3}}}},
      {"unknown alternates alone: the lower server; a known one then takes over at once",
       1, false,
       {{0, 'h', 7, Unknown(7), {7}}, {10, 'h', 6, Unknown(6), {6}}, {20, 'h', 9, Known(9), {9}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case builds its own RoleHolders, so claims and clocks never carry over between scripts.
    RoleHolders roles(c.places, kSilentAfter, c.onePerGroup);
    for (const Step& step : c.steps) {
      SCOPED_TRACE(std::string(1, step.what) + " " + std::to_string(step.id) + " at " + std::to_string(step.at));
      if (step.what == 'h')
        roles.Heard(step.id, step.rank, At(step.at));
      else
        roles.Forget(step.id, At(step.at));
      // The holders are checked after every step, including a forget of an id never heard, which
      // must leave them unchanged.
      EXPECT_EQ(Describe(roles.Holders()), Describe(step.holders));
    }
  }
}

// Change names the id that gained a place and the id that lost one, zero where there is none.
// Forgetting 3 at 30 hands the place back to 5, which is still a claimant because it was heard
// only 10 ms earlier.
TEST(RoleHoldersTest, ChangesNameTheGainedAndTheLostPlace) {
  RoleHolders roles(1, kSilentAfter);
  RoleHolders::Change change = roles.Heard(5, Server(5), At(0));
  EXPECT_EQ(change.gained, 5u);
  EXPECT_FALSE(change.lost);
  change = roles.Heard(3, Server(3), At(10));
  EXPECT_EQ(change.gained, 3u);
  EXPECT_EQ(change.lost, 5u);
  change = roles.Heard(5, Server(5), At(20));
  EXPECT_FALSE(change.gained || change.lost);
  change = roles.Forget(3, At(30));
  EXPECT_EQ(change.gained, 5u);
  EXPECT_EQ(change.lost, 3u);
}

// What a hostile sender tries: a new id of a holder's rank, or a worse one,
// every 0.5 s beside the holders refreshing every 5 s (one refresh of each
// lost), for a minute: a gateway on the replicator's server, WOV applications
// beside the own server's and another's, an unknown alternate of a lower
// server beside the configured one. The holders keep their places
// throughout; the flood's ids stay claimants.
TEST(RoleHoldersTest, AFloodOfNewIdsNeverMovesRefreshingHolders) {
  struct Flood {
    const char* name;
    std::size_t places;
    std::vector<Rank> holders;  // ids 1, 2, ...
    std::vector<Rank> flood;    // taken in turn
  };
  const Flood floods[] = {
      {"gateways on the replicator's server", 1, {Server(3)}, {Server(3), Server(4)}},
      {"WOV applications beside the own server's and server 2's", 2, {Server(kOwn), Server(2)},
       {Server(2), Server(3)}},
      {"unknown alternates of a lower server beside the configured one", 1, {Known(3)}, {Unknown(2), Unknown(1)}},
  };
  for (const Flood& f : floods) {
    SCOPED_TRACE(f.name);
    // onePerGroup is turned on only for the two-place flood, matching the two-place scripts above.
    RoleHolders roles(f.places, kSilentAfter, f.places > 1);
    std::vector<uint32_t> holders;
    for (uint32_t id = 1; id <= f.holders.size(); ++id) {
      roles.Heard(id, f.holders[id - 1], At(0));
      holders.push_back(id);
    }
    // Flood ids start at 1000, far from holder ids 1, 2, and so on, so a flood id can never be
    // mistaken for a holder.
    uint32_t next = 1000;
    // Holders refresh whenever t % 5000 == 250, but holder id skips the refresh at 20250 + 5000 *
    // id. Holder 1 therefore goes unheard from 20250 to 30250 ms, a 10000 ms gap that stays within
    // kSilentAfter, so it never falls silent.
    for (uint64_t t = 250; t <= 60000; t += 500) {
      for (uint32_t id = 1; id <= f.holders.size(); ++id)
        if (t % 5000 == 250 && t != 20250 + 5000 * id) roles.Heard(id, f.holders[id - 1], At(t));
      // The flood's rank cycles through f.flood by id: with two ranks, even ids such as 1000 take
      // the first and odd ids the second.
      roles.Heard(next, f.flood[next % f.flood.size()], At(t));
      ++next;
      // ASSERT stops the flood at the first step where the holders change, and reports the time at
      // which it happened.
      ASSERT_EQ(Describe(roles.Holders()), Describe(holders)) << "at " << t;
    }
  }
}

}  // namespace
