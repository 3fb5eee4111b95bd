// The intermediary's site admission alone, on site numbers, addresses and a
// test clock: the places, the share of one address, silence and give-up.
// Whether an address may speak for a site at all is SpeakerCheck's (its
// test has the hostile sequences); what comes here has passed it.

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

Outcome Admit(SiteAdmission& sites, uint32_t site, uint32_t from, TimePoint now, Agent agent = Agent::kRow) {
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
  const SiteAdmission::Decision full = sites.Admit(301, kAgentAddress + 301, Agent::kRow, kStart);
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
  const SiteAdmission::Decision taken = sites.Admit(500, kAttacker + 2, Agent::kRow, At(kSilentAfter + milliseconds(1)));
  EXPECT_EQ(taken.outcome, Outcome::kAdmitted);
  EXPECT_EQ(taken.givingUp, std::optional<uint32_t>(1));
  // A site filed as named was never heard from its agent: its agent's first
  // list takes its place over at once, and from then on counts there.
  EXPECT_EQ(Admit(sites, 101, kAgentAddress + 101, kStart), Outcome::kAdmitted);
  EXPECT_EQ(sites.HeardFrom(kAttacker), 26u);
  EXPECT_EQ(sites.HeardFrom(kAgentAddress + 101), 1u);
  EXPECT_EQ(Admit(sites, 101, kAgentAddress + 101, kStart), Outcome::kRefreshed);
}

// A site's place is held by its agent row: from its own address, a list
// without one gives the place up.
TEST(SiteAdmissionTest, AListWithoutItsAgentRowGivesThePlaceUpOnlyFromItsOwnAddress) {
  SiteAdmission sites(kSilentAfter);
  ASSERT_EQ(Admit(sites, 7, kAgentAddress + 7, kStart), Outcome::kAdmitted);
  EXPECT_EQ(Admit(sites, 7, kAttacker, kStart, Agent::kNoRow), Outcome::kNoAgentRow);
  EXPECT_TRUE(sites.Holds(7));
  EXPECT_EQ(Admit(sites, 7, kAgentAddress + 7, At(milliseconds(1)), Agent::kNoRow), Outcome::kGivesUp);
  EXPECT_FALSE(sites.Holds(7));
  EXPECT_EQ(sites.HeardFrom(kAgentAddress + 7), 0u);
  // A place moved to another address (one the site may speak from by then)
  // counts there, within that address's share.
  ASSERT_EQ(Admit(sites, 8, kAgentAddress + 8, kStart), Outcome::kAdmitted);
  EXPECT_EQ(Admit(sites, 8, kAttacker, At(kSilentAfter + milliseconds(1))), Outcome::kAdmitted);
  EXPECT_EQ(sites.HeardFrom(kAttacker), 1u);
  EXPECT_EQ(sites.HeardFrom(kAgentAddress + 8), 0u);
  SiteAdmission full(kSilentAfter, 40, 1);
  ASSERT_EQ(Admit(full, 1, kAttacker, kStart), Outcome::kAdmitted);
  ASSERT_EQ(Admit(full, 2, kAgentAddress + 2, kStart), Outcome::kAdmitted);
  EXPECT_EQ(Admit(full, 2, kAttacker, At(kSilentAfter + milliseconds(1))), Outcome::kAddressAtShare);
  EXPECT_EQ(full.HeardFrom(kAgentAddress + 2), 1u);
}

// One lost list, with the periods a late timer stretches, never costs a
// place; two lost in a row may: a new site takes a silent one's place in a
// full table.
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
    // Site 1 last heard at 0: its place for a new site.
    const SiteAdmission::Decision newSite = sites.Admit(3, kAttacker, Agent::kRow, At(c.sinceHeard));
    EXPECT_EQ(newSite.outcome, c.silent ? Outcome::kAdmitted : Outcome::kFull);
    EXPECT_EQ(newSite.givingUp, c.silent ? std::optional<uint32_t>(1) : std::nullopt);
    EXPECT_EQ(sites.Holds(1), !c.silent);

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
  EXPECT_EQ(sites.Admit(10, kAttacker, Agent::kRow, later).givingUp, std::optional<uint32_t>(2));
  EXPECT_EQ(sites.Admit(11, kAttacker, Agent::kRow, later).givingUp, std::optional<uint32_t>(1));
  EXPECT_EQ(sites.Admit(12, kAttacker, Agent::kRow, later).givingUp, std::optional<uint32_t>(3));
  EXPECT_EQ(sites.Admit(13, kAttacker, Agent::kRow, later).outcome, Outcome::kFull);
  EXPECT_EQ(sites.HeardFrom(kAttacker), 3u);
}

}  // namespace
}  // namespace Orx::Zyl
