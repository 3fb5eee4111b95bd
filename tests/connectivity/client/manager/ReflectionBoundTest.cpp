// How often a large answer reaches one address, on plain addresses and a
// test clock.

#include "connectivity/client/manager/ReflectionBound.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "connectivity/client/routing/Silence.h"

namespace {

using Orx::Zyl::kRefreshPeriod;
using Orx::Zyl::ReflectionBound;
using std::chrono::milliseconds;

// kLarge and kSmall sit on either side of the amplification limit for a request of kRequest
// octets: an answer of exactly kRequest times kAmplification octets is expected to pass however
// often it is sent, while one octet more is held to one answer per address per period.
constexpr std::size_t kRequest = 108;
constexpr std::size_t kLarge = kRequest * ReflectionBound::kAmplification + 1;
constexpr std::size_t kSmall = kRequest * ReflectionBound::kAmplification;

// Milliseconds from the clock's epoch, so At(0) is the epoch itself and the cases can use plain
// numbers.
ReflectionBound::TimePoint At(long long ms) { return ReflectionBound::TimePoint(milliseconds(ms)); }

TEST(ReflectionBoundTest, ALargeAnswerReachesAnAddressOncePerPeriod) {
  const long long period = kRefreshPeriod.count();
  // early is the slack the cases rely on: after an answer at 0, a large answer at period - early
  // is expected to pass, but one at period - early - 1 is not.
  const long long early = period / 5;
  // One call to Allows: when, to which address, how large the answer, and the expected verdict.
  struct Send {
    long long atMs;
    uint32_t to;
    std::size_t octets;
    bool allowed;
  };
  struct Case {
    const char* name;
    std::vector<Send> sends;
  };
  // In the last case, address 2 has its own allowance at 0, and small answers to address 1 at 0
  // and 1 pass without freeing it, so the large one at 2 is still refused.
  const Case cases[] = {
      {"a list each period, a little late or a little early, is answered every time",
       {{0, 1, kLarge, true},
        {period + 30, 1, kLarge, true},
        {2 * period + 10, 1, kLarge, true},
        {3 * period + 30 - early, 1, kLarge, true},
        {4 * period + 10, 1, kLarge, true}}},
      {"more often is not, whatever asks",
       {{0, 1, kLarge, true},
        {1, 1, kLarge, false},
        {period - early - 1, 1, kLarge, false},
        {period - early, 1, kLarge, true},
        // Early answers do not add up: the next is due a whole period later.
        {2 * period - 2 * early, 1, kLarge, false},
        {2 * period - early, 1, kLarge, true}}},
      {"a flood at one address gets one answer a period",
       {{0, 1, kLarge, true},
        {period / 2, 1, kLarge, false},
        {period - early - 1, 1, kLarge, false},
        {period, 1, kLarge, true},
        {period + period / 2, 1, kLarge, false},
        {2 * period, 1, kLarge, true}}},
      {"addresses apart, small answers unbounded",
       {{0, 1, kLarge, true},
        {0, 2, kLarge, true},
        {0, 1, kSmall, true},
        {1, 1, kSmall, true},
        {2, 1, kLarge, false}}},
  };
  // Each case starts from a fresh bound, so no case inherits addresses remembered by an earlier
  // one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReflectionBound bound(kRefreshPeriod);
    for (std::size_t n = 0; n < c.sends.size(); ++n) {
      SCOPED_TRACE("send " + std::to_string(n));
      const Send& s = c.sends[n];
      // The request size stays at kRequest; only the answer size and the time decide the verdict.
      EXPECT_EQ(bound.Allows(s.to, kRequest, s.octets, At(s.atMs)), s.allowed);
    }
  }
}

// The addresses remembered are bounded; those whose answer is due again are
// forgotten to make room.
TEST(ReflectionBoundTest, TheAddressesRememberedAreBounded) {
  // The table is filled at time 0 with addresses 0 to kMaxAddresses - 1; at time 1 none is due
  // again, so a new address finds no room and is refused.
  ReflectionBound bound(kRefreshPeriod);
  for (uint32_t a = 0; a < ReflectionBound::kMaxAddresses; ++a) EXPECT_TRUE(bound.Allows(a, kRequest, kLarge, At(0)));
  EXPECT_FALSE(bound.Allows(ReflectionBound::kMaxAddresses, kRequest, kLarge, At(1)));
  EXPECT_EQ(bound.Remembered(), ReflectionBound::kMaxAddresses);
  // A whole period later every remembered address is due again, so they are forgotten and the new
  // one is allowed, leaving only it remembered.
  EXPECT_TRUE(bound.Allows(ReflectionBound::kMaxAddresses, kRequest, kLarge, At(kRefreshPeriod.count())));
  EXPECT_EQ(bound.Remembered(), 1u);
}

}  // namespace
