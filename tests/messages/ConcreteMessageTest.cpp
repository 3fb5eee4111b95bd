/*
 * Checks the in-memory message classes in three ways. A newly made message reports its fixed type,
 * its category in both numberings and its union index, with an empty envelope and zeroed fields.
 * The 16-byte ids come from the Source and Target bytes and follow later writes to them. A message
 * held as IOrxMessage reaches its own interface by dynamic cast but not other interfaces.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "messages/concrete/AckMessage.h"
#include "messages/concrete/CallVoiceStateChange.h"
#include "messages/concrete/GetLogLevelResp.h"
#include "messages/concrete/LogMessage.h"
#include "messages/concrete/Register.h"
#include "messages/concrete/ServiceInfoResp.h"
#include "messages/concrete/SystemInfo.h"

using namespace Orx::Message::Messages;

namespace {

// Gives count bytes counting up from first, wrapping past 255 through the cast; for example,
// Bytes(7, 3) gives {7, 8, 9}.
std::vector<uint8_t> Bytes(uint8_t first, std::size_t count) {
  std::vector<uint8_t> bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

struct Constants {
  const char* name;
  std::shared_ptr<IOrxMessage> message;
  MessageType type;
  CategoryType categoryType;
  Category category;
  uint8_t unionIndex;
};

// The union index getter sits on each category interface, not on IOrxMessage, so this tries the
// four categories the cases use. A message of any other category gets 0 and fails its row.
uint8_t UnionIndexOf(const IOrxMessage& m) {
  if (auto* ack = dynamic_cast<const Interfaces::Ack::IAcknowledgements*>(&m)) return ack->GetMessageUnionType();
  if (auto* service = dynamic_cast<const Interfaces::Service::IService*>(&m)) return service->GetMessageUnionType();
  if (auto* log = dynamic_cast<const Interfaces::Logging::ILog*>(&m)) return log->GetMessageUnionType();
  if (auto* call = dynamic_cast<const Interfaces::Call::IBaseCall*>(&m)) return call->GetMessageUnionType();
  return 0;
}

TEST(ConcreteMessageTest, NewMessagesAreEmptyAndCarryTheirConstants) {
  const Constants cases[] = {
      {"AckMessage", std::make_shared<Concrete::Ack::AckMessage>(), ORX_ACKMESSAGE, CategoryType_Acknowledgements,
       CAT_ACKNOWLEDGEMENTS, 1},
      {"Register", std::make_shared<Concrete::Service::Register>(), ORX_REGISTER, CategoryType_Service, CAT_SERVICE, 1},
      {"ServiceInfoResp", std::make_shared<Concrete::Service::ServiceInfoResp>(), ORX_SERVICEINFORESP,
       CategoryType_Service, CAT_SERVICE, 5},
      {"LogMessage", std::make_shared<Concrete::Logging::LogMessage>(), ORX_LOGMESSAGE, CategoryType_Log, CAT_LOG, 1},
      {"GetLogLevelResp", std::make_shared<Concrete::Logging::GetLogLevelResp>(), ORX_GETLOGLEVELRESP,
       CategoryType_Log, CAT_LOG, 4},
      {"CallVoiceStateChange", std::make_shared<Concrete::Call::CallVoiceStateChange>(), ORX_CALLVOICESTATECHANGE,
       CategoryType_BaseCall, CAT_BASECALL, 5},
  };
  for (const Constants& c : cases) {
    SCOPED_TRACE(c.name);
    const IOrxMessage& m = *c.message;
    EXPECT_EQ(m.GetType(), c.type);
    EXPECT_EQ(m.GetCategoryType(), c.categoryType);
    EXPECT_EQ(m.GetCategory(), c.category);
    EXPECT_EQ(UnionIndexOf(m), c.unionIndex);
    EXPECT_TRUE(m.GetSource().empty());
    EXPECT_TRUE(m.GetTarget().empty());
    EXPECT_FALSE(m.IsResponse());
    EXPECT_EQ(m.GetTransactionId(), 0u);
    EXPECT_EQ(m.GetBridgeId(), 0u);
    EXPECT_FALSE(m.GetSecondFlag());
    // A message whose Source or Target is empty has no id: these pointer getters return null.
    EXPECT_FALSE(m.GetSourceId());
    EXPECT_FALSE(m.GetTargetId());
    EXPECT_TRUE(m.Attributes.empty());
  }

  Concrete::Call::CallVoiceStateChange voice;
  EXPECT_FALSE(voice.GetSystemInfo());
  EXPECT_EQ(voice.GetCallType(), EnumCallType_Undefined);
  EXPECT_EQ(voice.GetSourceRadioId(), 0u);
  EXPECT_EQ(voice.GetTargetRadioId(), 0u);
  EXPECT_EQ(voice.GetVoiceState(), 0u);
  EXPECT_EQ(voice.GetCallId(), "");
  Concrete::Service::Register reg;
  EXPECT_TRUE(reg.GetCategories().empty());
  EXPECT_EQ(reg.GetServiceName(), "");
  EXPECT_FALSE(reg.IsMulticastListener());
  Concrete::Logging::LogMessage log;
  EXPECT_EQ(log.GetLevel(), LogLevel_Trace);
  EXPECT_EQ(log.GetSteadyTime(), 0);
}

TEST(ConcreteMessageTest, SourceIdFollowsTheBytesWrittenAfterConstruction) {
  auto message = std::make_shared<Concrete::Ack::AckMessage>();
  EXPECT_FALSE(message->GetSourceId());

  message->Source = Bytes(1, 16);
  const UuidPtr first = message->GetSourceId();
  ASSERT_TRUE(first);
  EXPECT_TRUE(std::equal(first->begin(), first->end(), message->Source.begin()));
  // While Source is unchanged, the getter returns the same pointer rather than a fresh copy.
  EXPECT_EQ(message->GetSourceId(), first);  // shared while the bytes stay

  // After Source is rewritten, the id is made from the new bytes.
  message->Source = Bytes(100, 16);
  const UuidPtr second = message->GetSourceId();
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
  EXPECT_TRUE(std::equal(second->begin(), second->end(), message->Source.begin()));
}

TEST(ConcreteMessageTest, IdsFromOddLengthsNeverReadPastTheBytes) {
  auto message = std::make_shared<Concrete::Service::Register>();
  // With 20 bytes, the id is made from the leading bytes. With 3 bytes, the want row below shows
  // them followed by zeros.
  message->Source = Bytes(1, 20);
  ASSERT_TRUE(message->GetSourceId());
  EXPECT_TRUE(std::equal(message->GetSourceId()->begin(), message->GetSourceId()->end(), message->Source.begin()));

  message->Target = Bytes(7, 3);
  const UuidPtr target = message->GetTargetId();
  ASSERT_TRUE(target);
  const std::vector<uint8_t> want = {7, 8, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_TRUE(std::equal(target->begin(), target->end(), want.begin()));
}

TEST(ConcreteMessageTest, HolderReachesOwnGettersByCast) {
  auto voice = std::make_shared<Concrete::Call::CallVoiceStateChange>();
  auto info = std::make_shared<Concrete::Call::SystemInfo>();
  info->SystemId = 7;
  info->Text = "12";
  voice->SystemInfo = info;
  voice->CallType = EnumCallType_GroupCall;
  voice->SourceId = 1001;
  voice->TargetId = 9;
  // Keyup and Emergency together make 18, the value read back below.
  voice->VoiceState = VoiceStateKeyup | VoiceStateEmergency;
  voice->CallId = "77";
  std::shared_ptr<IOrxMessage> held = voice;

  auto asVoice = std::dynamic_pointer_cast<Interfaces::Call::ICallVoiceStateChange>(held);
  ASSERT_TRUE(asVoice);
  EXPECT_EQ(asVoice->GetSystemInfo()->GetText(), "12");
  // GetSourceRadioId reads the SourceId number, not the Source bytes that lie behind GetSourceId.
  EXPECT_EQ(asVoice->GetSourceRadioId(), 1001u);
  EXPECT_EQ(asVoice->GetVoiceState(), 18u);
  // ICall is a different message of the same category, and IAckMessage belongs to another
  // category, so neither cast succeeds.
  EXPECT_FALSE(std::dynamic_pointer_cast<Interfaces::Call::ICall>(held));
  EXPECT_FALSE(std::dynamic_pointer_cast<Interfaces::Ack::IAckMessage>(held));
}

}  // namespace
