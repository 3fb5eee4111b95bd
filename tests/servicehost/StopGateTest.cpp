// The rule between a launch and the stop: whatever is launched is ended
// once, by the stop when it was handed over first, else by its launcher.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "servicehost/StopGate.h"

namespace {

TEST(StopGateTest, WhatIsLaunchedIsEndedOnceByTheStopOrByItsLauncher) {
  // Steps: 'a' admits the next object, 'c' closes. Results: for 'a' whether
  // it was admitted, for 'c' the number of the object it hands back (0: none).
  struct Case {
    const char* name;
    std::string steps;
    std::vector<int> want;
  };
  const Case cases[] = {
      {"launched, then stopped: the stop ends it", "ac", {1, 1}},
      {"stopped, then launched: refused, its launcher ends it", "ca", {0, 0}},
      {"a second stop hands nothing back", "acc", {1, 1, 0}},
      {"stopped twice, then launched", "cca", {0, 0, 0}},
      {"a later launch after the stop took the first", "aca", {1, 1, 0}},
      {"nothing launched", "c", {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StopGate<int> gate;
    std::vector<int> got;
    int next = 1;
    for (const char step : c.steps) {
      if (step == 'a') {
        got.push_back(gate.Admit(std::make_shared<int>(next++)) ? 1 : 0);
      } else {
        const std::shared_ptr<int> taken = gate.Close();
        got.push_back(taken ? *taken : 0);
      }
    }
    EXPECT_EQ(got, c.want);
    EXPECT_TRUE(gate.IsClosed() || c.steps.find('c') == std::string::npos);
  }
}

}  // namespace
