#pragma once
// What an end-to-end test needs of the machine (a network namespace of its
// own, tshark). Where it is missing a developer's run skips the test; under
// CI (CI=true) the test fails instead, so that a CI machine that lost one of
// them cannot pass by skipping the suites.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace orx_e2e {

inline bool OnCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace orx_e2e

// Ends the test when condition is false: a failure under CI, else a skip.
#define ORX_E2E_REQUIRE(condition, what)                                                   \
  do {                                                                                     \
    if (!(condition)) {                                                                    \
      if (::orx_e2e::OnCi()) {                                                             \
        GTEST_FAIL() << (what) << " is missing; it is required under CI=true";             \
      } else {                                                                             \
        GTEST_SKIP() << (what) << " is missing";                                           \
      }                                                                                    \
    }                                                                                      \
  } while (false)
