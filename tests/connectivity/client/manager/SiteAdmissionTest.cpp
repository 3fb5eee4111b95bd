// The intermediary's site admission alone, on site numbers, addresses and a
// test clock: the places, the share of one address, silence, and what a
// hostile address may and may not do to a site its agent keeps refreshing.

#include "connectivity/client/manager/SiteAdmission.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>

#include "connectivity/client/routing/Silence.h"

namespace Orx::Zyl {
namespace {

using std::chrono::milliseconds;
using Outcome = SiteAdmission::Outcome;
using Named = SiteAdmission::Named;
using Agent = SiteAdmission::Agent;
using TimePoint = SiteAdmission::TimePoint;

const TimePoint kStart{};
TimePoint At(milliseconds offset) { return kStart + offset; }

constexpr uint32_t kAgentAddress = 0x0A000001;  // each site's own agent: kAgentAddress + site
constexpr uint32_t kAttacker = 0x0A090909;

Outcome Admit(SiteAdmission& sites, uint32_t site, uint32_t from, TimePoint now, Agent agent = Agent::kSentIt) {
  return sites.Admit(site, from, agent, now).outcome;
}

TEST(SiteAdmissionTest, OneAddressHoldsItsShareAndTheTableItsPlaces) {
  static_assert(SiteAdmission::kPlaces == 300 && SiteAdmission::kSitesPerAddress == 37);
  SiteAdmission sites(kSilentAfter);
  for (uint32_t site = 1; site <= SiteAdmission::kSitesPerAddress; ++site)
    ASSERT_EQ(Admit(sites, site, kAttacker, kStart), Outcome::kAdmitted) << site;
  EXPECT_EQ(Admit(sites, 38, kAttacker, kStart), Outcome::kAddressAtShare);
  EXPECT_EQ(sites.HeardFrom(kAttacker), 37u);
  // Other addresses fill the places: the 300th comes in, the 301st does not.
  for (uint32_t site = 38; site <= SiteAdmission::kPlaces; ++site)
    ASSERT_EQ(Admit(sites, site, kAgentAddress + site, kStart), Outcome::kAdmitted) << site;
  EXPECT_EQ(sites.Held(), 300u);
  const SiteAdmission::Decision full = sites.Admit(301, kAgentAddress + 301, Agent::kSentIt, kStart);
  EXPECT_EQ(full.outcome, Outcome::kFull);
  EXPECT_FALSE(full.givingUp);
  EXPECT_EQ(Admit(sites, 302, kAgentAddress + 302, kStart, Agent::kNoRow), Outcome::kNoAgentRow);
  EXPECT_EQ(sites.Held(), 300u);
  // A place given up is one place and one of its address's share again.
  sites.Forget(5);
  sites.Forget(5);
  EXPECT_EQ(sites.HeardFrom(kAttacker), 36u);
  EXPECT_EQ(Admit(sites, 400, kAttacker, kStart), Outcome::kAdmitted);
  EXPECT_EQ(Admit(sites, 401, kAttacker, kStart), Outcome::kAddressAtShare);
  EXPECT_EQ(sites.Held(), 300u);
  sites.Clear();
  EXPECT_EQ(sites.Held(), 0u);
  EXPECT_EQ(sites.HeardFrom(kAttacker), 0u);
}

// A list's agent rows of other sites: new ones are filed within the places
// and the sender's share, filed ones pass and move nothing, and each takes
// one of the share; the rest is left out.
TEST(SiteAdmissionTest, NamedSitesCountAgainstTheSendersShareAndMoveNothing) {
  SiteAdmission sites(kSilentAfter, 40);
  for (uint32_t site = 1; site <= 10; ++site) ASSERT_EQ(Admit(sites, site, kAgentAddress + site, kStart), Outcome::kAdmitted);
  ASSERT_EQ(Admit(sites, 100, kAttacker, kStart), Outcome::kAdmitted);
  std::size_t claimed = 0;
  for (uint32_t site = 1; site <= 10; ++site)
    EXPECT_EQ(sites.AdmitNamed(site, kAttacker, claimed, At(milliseconds(1))), Named::kPassed) << site;
  EXPECT_EQ(claimed, 10u);
  // The own place of the address counts once; the share ends at 37.
  EXPECT_EQ(sites.AdmitNamed(100, kAttacker, claimed, kStart), Named::kPassed);
  for (uint32_t site = 101; site <= 126; ++site)
    EXPECT_EQ(sites.AdmitNamed(site, kAttacker, claimed, kStart), Named::kFiled) << site;
  EXPECT_EQ(sites.AdmitNamed(127, kAttacker, claimed, kStart), Named::kLeftOut);
  EXPECT_EQ(sites.AdmitNamed(1, kAttacker, claimed, kStart), Named::kLeftOut);
  EXPECT_EQ(sites.HeardFrom(kAttacker), 27u);
  for (uint32_t site = 1; site <= 10; ++site) EXPECT_EQ(sites.HeardFrom(kAgentAddress + site), 1u) << site;
  // The places end before the share: 37 held, 3 left.
  std::size_t other = 0;
  for (uint32_t site = 200; site <= 203; ++site)
    EXPECT_EQ(sites.AdmitNamed(site, kAttacker + 1, other, kStart), site < 203 ? Named::kFiled : Named::kLeftOut);
  // A named site moves nothing: its silence goes on (it was not refreshed at 1 ms).
  const SiteAdmission::Decision taken = sites.Admit(500, kAttacker + 2, Agent::kSentIt, At(kSilentAfter + milliseconds(1)));
  EXPECT_EQ(taken.outcome, Outcome::kAdmitted);
  EXPECT_EQ(taken.givingUp, std::optional<uint32_t>(1));
  // A site filed as named was never heard from its agent: its agent's first
  // list takes its place over at once; its real agent row from another
  // address does not.
  EXPECT_EQ(Admit(sites, 101, kAgentAddress + 101, kStart, Agent::kElsewhere), Outcome::kNotFromAgent);
  EXPECT_EQ(Admit(sites, 101, kAgentAddress + 101, kStart), Outcome::kAdmitted);
  EXPECT_EQ(sites.HeardFrom(kAttacker), 26u);
  EXPECT_EQ(Admit(sites, 101, kAttacker, kStart), Outcome::kHeardElsewhere);
}

// Fault: one address took over every filed site by naming its agent, then
// evicted each by its empty list. Only the address a site is heard from
// speaks for it while it is heard.
TEST(SiteAdmissionTest, ASiteItsAgentRefreshesKeepsItsPlaceWhateverAnotherAddressSends) {
  SiteAdmission sites(kSilentAfter);
  for (uint32_t site = 1; site <= 300; ++site) ASSERT_EQ(Admit(sites, site, kAgentAddress + site, kStart), Outcome::kAdmitted);
  // One list naming the agents of all 300 sites, then 300 empty lists.
  std::size_t claimed = 0;
  for (uint32_t site = 1; site <= 300; ++site) sites.AdmitNamed(site, kAttacker, claimed, kStart);
  for (uint32_t site = 1; site <= 300; ++site) {
    const SiteAdmission::Decision d = sites.Admit(site, kAttacker, Agent::kNoRow, kStart);
    EXPECT_EQ(d.outcome, Outcome::kHeardElsewhere);
    EXPECT_EQ(d.heardFrom, kAgentAddress + site);
  }
  EXPECT_EQ(sites.Held(), 300u);
  EXPECT_EQ(sites.HeardFrom(kAttacker), 0u);
  // Site 7's list with its agent row and its empty list, every 0.5 s for a
  // minute, beside its agent's list every period (and a little more).
  const milliseconds period = kRefreshPeriod + milliseconds(20);
  milliseconds nextRefresh{0};
  for (milliseconds now{0}; now < milliseconds(60000); now += milliseconds(500)) {
    if (now >= nextRefresh) {
      ASSERT_EQ(Admit(sites, 7, kAgentAddress + 7, At(now)), Outcome::kRefreshed) << now.count();
      nextRefresh += period;
    }
    EXPECT_EQ(Admit(sites, 7, kAttacker, At(now)), Outcome::kHeardElsewhere);
    EXPECT_EQ(Admit(sites, 7, kAttacker, At(now), Agent::kNoRow), Outcome::kHeardElsewhere);
    EXPECT_EQ(Admit(sites, 7, kAttacker, At(now), Agent::kElsewhere), Outcome::kNotFromAgent);
  }
  EXPECT_EQ(sites.HeardFrom(kAttacker), 0u);
  // From its own address, a list without its agent row gives the place up.
  EXPECT_EQ(Admit(sites, 7, kAgentAddress + 7, At(milliseconds(60000)), Agent::kNoRow), Outcome::kGivesUp);
  EXPECT_FALSE(sites.Holds(7));
  EXPECT_EQ(sites.HeardFrom(kAgentAddress + 7), 0u);
}

// Only a list its site's agent sent files, refreshes or moves a place: the
// same list from another address is refused before anything changes, whether
// its site is new in a table of silent sites, filed from that address, or
// filed elsewhere and silent.
TEST(SiteAdmissionTest, OnlyAListItsAgentSentFilesRefreshesOrMovesAPlace) {
  struct Case {
    const char* name;
    uint32_t site;
    Outcome fromAgent;  // the same list, sent by its agent from that address
  };
  const Case cases[] = {
      {"a new site, the table full of silent sites", 4, Outcome::kAdmitted},
      {"a site filed from that address", 2, Outcome::kRefreshed},
      {"a silent site filed from another address", 1, Outcome::kAdmitted},
  };
  const TimePoint now = At(kSilentAfter + milliseconds(1));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SiteAdmission sites(kSilentAfter, 3);
    ASSERT_EQ(Admit(sites, 1, kAgentAddress + 1, kStart), Outcome::kAdmitted);
    ASSERT_EQ(Admit(sites, 2, kAttacker, kStart), Outcome::kAdmitted);
    ASSERT_EQ(Admit(sites, 3, kAgentAddress + 3, kStart), Outcome::kAdmitted);
    const SiteAdmission::Decision refused = sites.Admit(c.site, kAttacker, Agent::kElsewhere, now);
    EXPECT_EQ(refused.outcome, Outcome::kNotFromAgent);
    EXPECT_FALSE(refused.givingUp);
    EXPECT_EQ(sites.Held(), 3u);
    EXPECT_FALSE(sites.Holds(4));
    EXPECT_EQ(sites.HeardFrom(kAttacker), 1u);
    EXPECT_EQ(sites.HeardFrom(kAgentAddress + 1), 1u);
    EXPECT_EQ(sites.HeardFrom(kAgentAddress + 3), 1u);
    // Nothing was heard: the three give their places up in their order.
    SiteAdmission later = sites;
    for (uint32_t site : {1u, 2u, 3u})
      EXPECT_EQ(later.Admit(10 + site, kAgentAddress + 10 + site, Agent::kSentIt, now).givingUp,
                std::optional<uint32_t>(site));
    EXPECT_EQ(sites.Admit(c.site, kAttacker, Agent::kSentIt, now).outcome, c.fromAgent);
  }
}

// A site's list with its real agent row, sent from another address before
// and while its agent sends, never keeps the agent out.
TEST(SiteAdmissionTest, ASitesRealAgentRowFromAnotherAddressCannotSquatItsPlace) {
  SiteAdmission sites(kSilentAfter);
  const milliseconds period = kRefreshPeriod + milliseconds(20);
  const milliseconds first{1000};
  milliseconds nextRefresh = first;
  for (milliseconds now{0}; now < milliseconds(60000); now += milliseconds(500)) {
    EXPECT_EQ(Admit(sites, 7, kAttacker, At(now), Agent::kElsewhere), Outcome::kNotFromAgent) << now.count();
    if (now >= nextRefresh) {
      const Outcome want = nextRefresh == first ? Outcome::kAdmitted : Outcome::kRefreshed;
      ASSERT_EQ(Admit(sites, 7, kAgentAddress + 7, At(now)), want) << now.count();
      nextRefresh += period;
    }
  }
  EXPECT_EQ(sites.HeardFrom(kAttacker), 0u);
  EXPECT_EQ(sites.HeardFrom(kAgentAddress + 7), 1u);
}

// One lost list, with the periods a late timer stretches, never costs a
// place; two lost in a row may. Both ways a silent site leaves: a new site
// takes its place in a full table, or its own list comes from another address.
TEST(SiteAdmissionTest, SilenceStartsAfterOneLostListAndBeforeTheSecond) {
  static_assert(kSilentAfter == milliseconds(11000));
  struct Case {
    const char* name;
    milliseconds sinceHeard;
    bool silent;
  };
  const Case cases[] = {
      {"one list lost, the next on time", 2 * kRefreshPeriod, false},
      {"one list lost, periods 50 ms late", 2 * (kRefreshPeriod + milliseconds(50)), false},
      {"at kSilentAfter", kSilentAfter, false},
      {"1 ms after kSilentAfter", kSilentAfter + milliseconds(1), true},
      {"two lists lost, the next on time", 3 * kRefreshPeriod, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SiteAdmission sites(kSilentAfter, 2);
    ASSERT_EQ(Admit(sites, 1, kAgentAddress + 1, kStart), Outcome::kAdmitted);
    ASSERT_EQ(Admit(sites, 2, kAgentAddress + 2, kStart), Outcome::kAdmitted);
    ASSERT_EQ(Admit(sites, 2, kAgentAddress + 2, At(c.sinceHeard)), Outcome::kRefreshed);
    // Site 1 last heard at 0: its place for a new site, or for another address.
    const SiteAdmission::Decision newSite = sites.Admit(3, kAttacker, Agent::kSentIt, At(c.sinceHeard));
    EXPECT_EQ(newSite.outcome, c.silent ? Outcome::kAdmitted : Outcome::kFull);
    EXPECT_EQ(newSite.givingUp, c.silent ? std::optional<uint32_t>(1) : std::nullopt);
    EXPECT_EQ(sites.Holds(1), !c.silent);

    SiteAdmission moved(kSilentAfter);
    ASSERT_EQ(Admit(moved, 1, kAgentAddress + 1, kStart), Outcome::kAdmitted);
    EXPECT_EQ(Admit(moved, 1, kAttacker, At(c.sinceHeard), Agent::kNoRow), c.silent ? Outcome::kNoAgentRow : Outcome::kHeardElsewhere);
    EXPECT_EQ(Admit(moved, 1, kAttacker, At(c.sinceHeard)), c.silent ? Outcome::kAdmitted : Outcome::kHeardElsewhere);
    EXPECT_EQ(moved.HeardFrom(kAttacker), c.silent ? 1u : 0u);
    EXPECT_EQ(moved.HeardFrom(kAgentAddress + 1), c.silent ? 0u : 1u);
  }
}

// Of several silent sites the one heard longest ago goes first, one per new
// site; a site heard again leaves the order of the silent.
TEST(SiteAdmissionTest, TheLongestSilentSiteGivesItsPlaceFirst) {
  SiteAdmission sites(kSilentAfter, 3);
  ASSERT_EQ(Admit(sites, 1, kAgentAddress + 1, At(milliseconds(2))), Outcome::kAdmitted);
  ASSERT_EQ(Admit(sites, 2, kAgentAddress + 2, At(milliseconds(1))), Outcome::kAdmitted);
  ASSERT_EQ(Admit(sites, 3, kAgentAddress + 3, At(milliseconds(0))), Outcome::kAdmitted);
  ASSERT_EQ(Admit(sites, 3, kAgentAddress + 3, At(milliseconds(3))), Outcome::kRefreshed);
  const TimePoint later = At(kSilentAfter + milliseconds(10));
  EXPECT_EQ(sites.Admit(10, kAttacker, Agent::kSentIt, later).givingUp, std::optional<uint32_t>(2));
  EXPECT_EQ(sites.Admit(11, kAttacker, Agent::kSentIt, later).givingUp, std::optional<uint32_t>(1));
  EXPECT_EQ(sites.Admit(12, kAttacker, Agent::kSentIt, later).givingUp, std::optional<uint32_t>(3));
  EXPECT_EQ(sites.Admit(13, kAttacker, Agent::kSentIt, later).outcome, Outcome::kFull);
  EXPECT_EQ(sites.HeardFrom(kAttacker), 3u);
}

}  // namespace
}  // namespace Orx::Zyl
