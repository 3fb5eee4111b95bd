/*
 * Table test for ParseWrappingDecimal. It returns a value from 0 to max, or nullopt with a reason
 * written through the error pointer. A negative number wraps around max: "-1" with max 0xFFFF
 * gives 65535, and "-0" gives 0. A single leading '+' is accepted. Leading blanks, a second sign
 * and trailing characters are rejected.
 */
#include "streaming/DecimalText.h"

#include <gtest/gtest.h>

using namespace Orx::Streaming;

TEST(DecimalTextTest, WrappingDecimal) {
  struct Case {
    const char* text;
    uint32_t max;
    std::optional<uint32_t> want;
    const char* error;
  };
  const Case cases[] = {
      {"12", 0xFFFF, 12, ""},
      {"+12", 0xFFFF, 12, ""},
      {"-1", 0xFFFF, 0xFFFF, ""},
      {"-0", 0xFFFF, 0, ""},
      {"65535", 0xFFFF, 65535, ""},
      {"65536", 0xFFFF, std::nullopt, "out of range"},
      {"1234", 0xFFFFFFFF, 1234, ""},
      {"4294967295", 0xFFFFFFFF, 0xFFFFFFFF, ""},
      {"-1", 0xFFFFFFFF, 0xFFFFFFFF, ""},
      {"4294967296", 0xFFFFFFFF, std::nullopt, "out of range"},
      {"99999999999999999999999", 0xFFFFFFFF, std::nullopt, "out of range"},
      {"", 0xFFFF, std::nullopt, "no digits"},
      {"-", 0xFFFF, std::nullopt, "no digits"},
      {"12a", 0xFFFF, std::nullopt, "not a decimal number"},
      {" 12", 0xFFFF, std::nullopt, "not a decimal number"},
      {"+-1", 0xFFFF, std::nullopt, "not a decimal number"},
  };
  // The error text starts empty in each case, so comparing it with "" proves a successful parse
  // leaves it untouched.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    // Values just past max, such as 65536 for 0xFFFF, fail as out of range rather than wrapping.
    EXPECT_EQ(ParseWrappingDecimal(c.text, c.max, &error), c.want);
    EXPECT_EQ(error, c.error);
  }
}
