// The room of a list every peer receives whole, on plain ids, addresses and
// a test clock: the list's bound in octets and rows, each address's share of
// its octets, and the room of silent devices.

#include "connectivity/client/manager/AnswerPolicy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "connectivity/client/routing/Silence.h"
#include "connectivity/client/routing/ZylUnits.h"

namespace {

using Orx::Zyl::AnswerPolicy;
using Orx::Zyl::kRefreshPeriod;
using Orx::Zyl::kSilentAfter;
using Orx::Zyl::ZylCodec;
using Verdict = AnswerPolicy::Verdict;
using std::chrono::milliseconds;

constexpr std::size_t kShare = ZylCodec::kAnswerOctetsPerAddress;
constexpr AnswerPolicy::Room kRoom{ZylCodec::kLargestDatagram, ZylCodec::kMaxRowsPerList};

AnswerPolicy::TimePoint At(milliseconds t) { return AnswerPolicy::TimePoint(t); }

// One step of a script: a device's row of that many octets from the address
// at that time, and what the policy decides; an admitted row is filed as its
// owner would file it.
struct Step {
  long long atMs;
  uint32_t id;
  uint32_t from;
  std::size_t octets;
  Verdict want;
  std::vector<uint32_t> givingBack = {};
};

void RunSteps(AnswerPolicy& policy, const std::vector<Step>& steps, AnswerPolicy::Room room = kRoom) {
  for (std::size_t n = 0; n < steps.size(); ++n) {
    const Step& s = steps[n];
    SCOPED_TRACE("step " + std::to_string(n) + ", device " + std::to_string(s.id));
    const AnswerPolicy::Decision d = policy.Admit(s.id, s.from, s.octets, room, At(milliseconds(s.atMs)));
    EXPECT_EQ(d.verdict, s.want);
    EXPECT_EQ(d.givingBack, s.givingBack);
    if (d.verdict != Verdict::kAdmitted) continue;
    for (const uint32_t silent : d.givingBack) policy.Forget(silent);
    policy.Heard(s.id, s.from, At(milliseconds(s.atMs)));
    policy.Listed(s.id, s.octets);
  }
}

TEST(AnswerPolicyTest, Boundaries) {
  const long long silent = kSilentAfter.count();
  // A period a little over the nominal one: the sender re-arms its timer
  // after each refresh.
  const long long drifted = kRefreshPeriod.count() + kRefreshPeriod.count() / 100;
  struct Case {
    const char* name;
    AnswerPolicy::Room room;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"an address's share, to the octet",
       kRoom,
       {{0, 1, 10, kShare / 2, Verdict::kAdmitted},
        {0, 2, 10, kShare / 2, Verdict::kAdmitted},
        {0, 3, 10, 1, Verdict::kAddressShareFull},
        {0, 3, 11, 1, Verdict::kAdmitted},
        // A listed device's row replaces its own octets, it does not add to them.
        {0, 2, 10, kShare / 2, Verdict::kAdmitted},
        {0, 2, 10, kShare / 2 + 1, Verdict::kAddressShareFull}}},
      {"a device that moves counts at its new address",
       kRoom,
       {{0, 1, 10, kShare, Verdict::kAdmitted},
        {silent + 1, 1, 11, kShare, Verdict::kAdmitted},
        {silent + 1, 2, 10, kShare, Verdict::kAdmitted},
        {silent + 1, 3, 11, 1, Verdict::kAddressShareFull}}},
      {"a device that moves after its silence counts against its new address's share",
       kRoom,
       {{0, 1, 10, 100, Verdict::kAdmitted},
        {silent, 2, 11, kShare, Verdict::kAdmitted},
        // Whether the new address may speak for the device is asked before
        // (SpeakerCheck); here only the share counts.
        {2 * silent + 1, 1, 11, 1, Verdict::kAddressShareFull},
        {2 * silent + 1, 1, 12, 100, Verdict::kAdmitted},
        {2 * silent + 1, 3, 12, kShare - 100, Verdict::kAdmitted},
        {2 * silent + 1, 4, 10, kShare, Verdict::kAdmitted}}},
      {"the list's octets, to the octet",
       {1000, 10},
       {{0, 1, 10, 600, Verdict::kAdmitted},
        {0, 2, 11, 401, Verdict::kListFull},
        {0, 2, 11, 400, Verdict::kAdmitted},
        {0, 1, 10, 601, Verdict::kListFull},
        {0, 1, 10, 599, Verdict::kAdmitted},
        {0, 2, 11, 401, Verdict::kAdmitted}}},
      {"the list's rows",
       {1000, 2},
       {{0, 1, 10, 1, Verdict::kAdmitted},
        {0, 2, 11, 1, Verdict::kAdmitted},
        {0, 3, 12, 1, Verdict::kListFull},
        {0, 2, 11, 2, Verdict::kAdmitted}}},
      {"silent at the threshold, not before",
       {1000, 2},
       {{0, 1, 10, 500, Verdict::kAdmitted},
        {0, 2, 11, 500, Verdict::kAdmitted},
        {silent, 3, 12, 500, Verdict::kListFull},
        {silent + 1, 3, 12, 500, Verdict::kAdmitted, {1}}}},
      {"one lost list, with the period's drift, costs no place",
       {1000, 2},
       {{0, 1, 10, 500, Verdict::kAdmitted},
        {0, 2, 11, 500, Verdict::kAdmitted},
        // Device 1's list at one drifted period is lost; its next comes at two.
        {2 * drifted - 1, 3, 12, 500, Verdict::kListFull},
        {2 * drifted, 1, 10, 500, Verdict::kAdmitted},
        {2 * drifted + 1, 3, 12, 500, Verdict::kListFull}}},
      {"two lost lists in a row may",
       {1000, 2},
       {{0, 1, 10, 500, Verdict::kAdmitted},
        {drifted, 2, 11, 500, Verdict::kAdmitted},
        {2 * drifted, 2, 11, 500, Verdict::kAdmitted},
        // Device 1's lists at one and two drifted periods are lost.
        {3 * drifted - 1, 3, 12, 500, Verdict::kAdmitted, {1}}}},
      {"the longest silent first, no more than needed, and the asking device's own row is no room",
       {1000, 3},
       {{0, 1, 10, 300, Verdict::kAdmitted},
        {100, 2, 11, 300, Verdict::kAdmitted},
        {50, 3, 12, 300, Verdict::kAdmitted},
        {silent + 200, 3, 12, 701, Verdict::kAdmitted, {1, 2}},
        {2 * silent + 100, 3, 12, 1001, Verdict::kListFull}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerPolicy policy(kShare, kSilentAfter);
    RunSteps(policy, c.steps, c.room);
  }
}

TEST(AnswerPolicyTest, TotalsFollowWhatIsListedAndHeard) {
  AnswerPolicy policy(kShare, kSilentAfter);
  policy.Listed(100, 80);  // the node's own row: listed, never heard
  policy.Heard(1, 10, At(milliseconds(0)));
  policy.Listed(1, 200);
  policy.Heard(2, 10, At(milliseconds(0)));
  policy.Listed(2, 300);
  EXPECT_EQ(policy.ListedOctets(), 580u);
  EXPECT_EQ(policy.ListedRows(), 3u);
  EXPECT_EQ(policy.OctetsHeardFrom(10), 500u);
  // A row taken out and filed again (an update) keeps what was heard of it.
  policy.Unlisted(1);
  EXPECT_EQ(policy.OctetsHeardFrom(10), 300u);
  policy.Listed(1, 250);
  EXPECT_EQ(policy.OctetsHeardFrom(10), 550u);
  policy.Heard(1, 11, At(milliseconds(1)));
  EXPECT_EQ(policy.OctetsHeardFrom(10), 300u);
  EXPECT_EQ(policy.OctetsHeardFrom(11), 250u);
  policy.Forget(2);
  EXPECT_EQ(policy.OctetsHeardFrom(10), 0u);
  EXPECT_EQ(policy.ListedOctets(), 330u);
  policy.UnlistAllBut(100);
  EXPECT_EQ(policy.ListedOctets(), 80u);
  EXPECT_EQ(policy.ListedRows(), 1u);
  EXPECT_EQ(policy.OctetsHeardFrom(11), 0u);
  policy.Listed(1, 10);
  policy.ForgetHeard();
  EXPECT_EQ(policy.OctetsHeardFrom(11), 0u);
  EXPECT_EQ(policy.ListedOctets(), 90u);
  // Rows never heard (the own row) or forgotten are no room for a device that needs it.
  EXPECT_EQ(policy.Admit(3, 12, 20, {100, 10}, At(kSilentAfter * 10)).verdict, Verdict::kListFull);
  policy.Heard(1, 11, At(milliseconds(0)));
  const auto decision = policy.Admit(3, 12, 20, {100, 10}, At(kSilentAfter * 10));
  EXPECT_EQ(decision.verdict, Verdict::kAdmitted);
  EXPECT_EQ(decision.givingBack, std::vector<uint32_t>{1});
}

// A row filed again (an update) keeps its place among the silent by when it
// was heard, not by when it was filed: the longest silent gives room first.
TEST(AnswerPolicyTest, ARowFiledAgainKeepsItsPlaceInTheOrderHeard) {
  AnswerPolicy policy(kShare, kSilentAfter);
  for (uint32_t id = 1; id <= 3; ++id) {
    policy.Heard(id, 10, At(milliseconds(id * 1000)));
    policy.Listed(id, 100);
  }
  policy.Unlisted(1);
  policy.Listed(1, 100);
  policy.Unlisted(2);
  policy.Listed(2, 100);
  const auto decision = policy.Admit(9, 12, 100, {300, 3}, At(milliseconds(3000) + kSilentAfter * 2));
  EXPECT_EQ(decision.verdict, Verdict::kAdmitted);
  EXPECT_EQ(decision.givingBack, std::vector<uint32_t>{1});
}

}  // namespace
