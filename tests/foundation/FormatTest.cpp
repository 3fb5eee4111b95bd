/*
 * Checks that Format fills numbered placeholders, repeats one, and prints true as text.
 */
#include "foundation/Format.h"

#include <gtest/gtest.h>

TEST(FormatTest, Smoke) {
  Format f("a %1% b %2% %1%");
  f % 1 % true;
  EXPECT_EQ(f.str(), "a 1 b true 1");
}
