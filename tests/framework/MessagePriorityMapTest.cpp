/*
 * Checks how MessagePriorityMap picks a message's priority. A priority set for the message's type
 * outranks one set for its category. A later setting for a category replaces an earlier one. A
 * message that has neither gets 1.
 */
#include "framework/MessagePriorityMap.h"

#include <gtest/gtest.h>

#include <memory>

#include "messages/concrete/AckMessage.h"
#include "messages/concrete/LogMessage.h"
#include "messages/concrete/Register.h"

namespace {

namespace M = Orx::Message::Messages;

TEST(MessagePriorityMapTest, TypeWinsOverCategoryElseOne) {
  MessagePriorityMap map;
  map.SetTypePriority(M::ORX_REGISTER, 2);
  map.SetCategoryPriority(M::CAT_SERVICE, 0);
  map.SetCategoryPriority(M::CAT_ACKNOWLEDGEMENTS, 2);
  map.SetCategoryPriority(M::CAT_ACKNOWLEDGEMENTS, 0);  // a second declaration replaces the first

  struct Case {
    const char* name;
    std::shared_ptr<M::IOrxMessage> message;
    int want;
  };
  // Register has both its type's 2 and its category's 0 set, and gets 2. AckMessage's category was
  // set to 2 and then to 0, so only the 0 counts.
  const Case cases[] = {
      {"type declared and its category too", std::make_shared<M::Concrete::Service::Register>(), 2},
      {"only the category declared, replaced", std::make_shared<M::Concrete::Ack::AckMessage>(), 0},
      {"neither declared", std::make_shared<M::Concrete::Logging::LogMessage>(), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(map.GetPriority(*c.message), c.want);
  }
}

}  // namespace
