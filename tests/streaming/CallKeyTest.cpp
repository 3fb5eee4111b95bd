#include "streaming/CallKey.h"

#include <gtest/gtest.h>

using namespace Orx::Streaming;
using namespace Orx::Message::Messages;

TEST(CallKeyTest, MakeCallKey) {
  struct Case {
    const char* name;
    EnumCallType type;
    uint32_t a;
    uint32_t b;
    uint64_t want;
  };
  const uint64_t group = 1ull << 48;
  const Case cases[] = {
      {"group: target only", EnumCallType_GroupCall, 5, 7, group + 7},
      {"group: source ignored", EnumCallType_GroupCall, 999, 7, group + 7},
      {"group: target cut to 24 bits", EnumCallType_GroupCall, 0, 0x1000007, group + 7},
      {"private", EnumCallType_PrivateCall, 5, 7, (0x2000005ull << 24) | 7},
      {"private, other order", EnumCallType_PrivateCall, 7, 5, (0x2000005ull << 24) | 7},
      {"private, 16 and 5", EnumCallType_PrivateCall, 0x10, 0x05, (0x2000005ull << 24) | 0x10},
      // Compared before they are cut: 0x1000005 is the larger, though its low
      // 24 bits (5) are smaller than 7.
      {"private, ids cut to 24 bits after comparing", EnumCallType_PrivateCall, 0x1000005, 7,
       (0x2000007ull << 24) | 5},
      // Compared as signed numbers before they are cut: 0x80000001 is the smaller.
      {"private, signed comparison", EnumCallType_PrivateCall, 0x80000001, 3, (0x2000001ull << 24) | 3},
      {"emergency alert", EnumCallType_EmergencyAlert, 5, 7, 0},
      {"undefined", EnumCallType_Undefined, 5, 7, 0},
      {"unknown", static_cast<EnumCallType>(9), 5, 7, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MakeCallKey(c.type, c.a, c.b), c.want);
  }
}
