/*
 * Pins the printable names of the message enumerations. MessageTypeName and CategoryName are
 * checked against fixed tables, and so are the stream inserters for MessageType, Category, the
 * call type and call state, the failure reasons and the category type. Each table check covers
 * named values, gaps in the numbering and values past the end, and requires the name function and
 * the inserter to agree.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "messages/CallEnums.h"
#include "messages/Category.h"
#include "messages/FailureReasons.h"
#include "messages/MessageType.h"

using namespace Orx::Message::Messages;

namespace {

// Renders a value through its operator<<, so every table is checked through the stream inserter as
// well as through the name function.
template <class T>
std::string Printed(T value) {
  std::ostringstream os;
  os << value;
  return os.str();
}

TEST(NameTablesTest, MessageTypeNames) {
  struct Case {
    uint32_t type;
    const char* want;
  };
  // Gaps inside the numbering (19, 36) and values past the end (62, all ones) must come back as
  // Unknown, never as a neighbouring name.
  const Case cases[] = {{0, "Unknown"},
                        {1, "ORX_ACKMESSAGE"},
                        {4, "ORX_CALLVOICESTATECHANGE"},
                        {19, "Unknown"},
                        {25, "ORX_REGISTER"},
                        {36, "Unknown"},
                        {37, "ORX_MIGRATIONSTATUS"},
                        {40, "ORX_SHUTDOWNREQUEST"},
                        {61, "ORX_EVENTQOMJOVJUXCONNSTATUS"},
                        {62, "Unknown"},
                        {0xFFFFFFFFu, "Unknown"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(MessageTypeName(c.type), c.want);
    // Casting to MessageType and printing must give exactly the text of MessageTypeName, Unknown
    // included.
    EXPECT_EQ(Printed(static_cast<MessageType>(c.type)), c.want);
  }
}

TEST(NameTablesTest, EveryAssignedMessageTypeHasItsOwnName) {
  int named = 0;
  // Scans past the highest named value. Exactly 49 of 0..69 have names and each starts with ORX_,
  // so adding or dropping a type changes the count. rfind at position 0 is a prefix test.
  for (uint32_t type = 0; type < 70; ++type) {
    const std::string name = MessageTypeName(type);
    if (name == "Unknown") continue;
    ++named;
    EXPECT_EQ(name.rfind("ORX_", 0), 0u) << type;
  }
  EXPECT_EQ(named, 49);
}

TEST(NameTablesTest, CategoryNames) {
  struct Case {
    uint32_t category;
    const char* want;
  };
  // Category names start at 2: 0 and 1 print as Unknown, and the table stops at 11.
  const Case cases[] = {{0, "Unknown"},         {1, "Unknown"},          {2, "CAT_ACKNOWLEDGEMENTS"},
                        {3, "CAT_BASECALL"},    {4, "CAT_CALLREGISTRATION"}, {5, "CAT_CONFIG"},
                        {6, "CAT_LOG"},         {7, "CAT_PRESENCE"},     {8, "CAT_SERVICE"},
                        {9, "CAT_SYSTEM"},      {10, "CAT_BASEURMIGRATION"}, {11, "CAT_EVENT"},
                        {12, "Unknown"},        {0x80000000u, "Unknown"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.category);
    EXPECT_EQ(CategoryName(c.category), c.want);
    EXPECT_EQ(Printed(static_cast<Category>(c.category)), c.want);
  }
}

TEST(NameTablesTest, EnumerationPrintersStayInsideTheirTables) {
  struct Case {
    std::string printed;
    const char* want;
  };
  // Values outside a table print as the type name with the number in parentheses. -1 and -128
  // print signed while all-ones FailureReasons prints 4294967295, so the number follows each
  // enumeration's own signedness. CategoryType 11 has no name even though Category 11 is
  // CAT_EVENT.
  const Case cases[] = {
      {Printed(EnumCallType_GroupCall), "EnumCallType_GroupCall"},
      {Printed(EnumCallType_EmergencyAlert), "EnumCallType_EmergencyAlert"},
      {Printed(static_cast<EnumCallType>(5)), "EnumCallType(5)"},
      {Printed(static_cast<EnumCallType>(9)), "EnumCallType(9)"},
      {Printed(static_cast<EnumCallType>(-1)), "EnumCallType(-1)"},
      {Printed(EnumCallState_Undefined), "EnumCallState_Undefined"},
      {Printed(EnumCallState_InCall), "EnumCallState_InCall"},
      {Printed(EnumCallState_ErrorShutdown), "EnumCallState_ErrorShutdown"},
      {Printed(static_cast<EnumCallState>(9)), "EnumCallState(9)"},
      {Printed(static_cast<EnumCallState>(-128)), "EnumCallState(-128)"},
      {Printed(FailureReasons_NO_FAILURE), "FailureReasons_NO_FAILURE"},
      {Printed(FailureReasons_REQUEST_REJECTED), "FailureReasons_REQUEST_REJECTED"},
      {Printed(static_cast<FailureReasons>(8)), "FailureReasons(8)"},
      {Printed(static_cast<FailureReasons>(0xFFFFFFFFu)), "FailureReasons(4294967295)"},
      {Printed(CategoryType_Event), "CategoryType_Event"},
      {Printed(static_cast<CategoryType>(11)), "CategoryType(11)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.printed, c.want);
  }
}

TEST(NameTablesTest, VoiceStateBits) {
  // Checks the numeric values of the voice-state bits. Both ORed pairs include
  // VoiceStateEmergency, and the other bits are pinned one by one, so renumbering any bit fails
  // here.
  EXPECT_EQ(VoiceStateKeyup | VoiceStateEmergency, 18u);
  EXPECT_EQ(VoiceStateUnkey | VoiceStateEmergency, 10u);
  EXPECT_EQ(VoiceStateIdle, 64u);
  EXPECT_EQ(VoiceStateActive, 128u);
  EXPECT_EQ(VoiceStateJoined, 0x20u);
  EXPECT_EQ(VoiceStatePrivacy, 0x800u);
  EXPECT_EQ(VoiceStateNoKeying, 0x1000u);
}

}  // namespace
