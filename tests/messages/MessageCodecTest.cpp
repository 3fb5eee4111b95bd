/*
 * Checks MessageCodec on concrete messages built in memory. Each message is encoded, decoded into
 * a view, and the view's getters are compared with the values that were set. Other tests check
 * that defaults are left out of the bytes, that encoding is deterministic and independent of the
 * per-thread builder's earlier or nested use, that bad or short buffers decode to nothing, and
 * that sub-table views keep their buffer alive. Stamped fills the envelope fields that
 * verification and the comparisons rely on, RoundTrip chains Encode into Decode, and
 * GoldenVoiceState supplies one message with a sub-table that several tests reuse. When the test
 * schema is compiled in, the encoder's bytes are also compared with bytes built by flatc-generated
 * code.
 */
#include "messages/MessageCodec.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "messages/concrete/AckMessage.h"
#include "messages/concrete/CallVoiceStateChange.h"
#include "messages/concrete/GetLogLevelResp.h"
#include "messages/concrete/LogMessage.h"
#include "messages/concrete/Register.h"
#include "messages/concrete/ServiceInfoResp.h"
#include "messages/concrete/SystemInfo.h"
#include "messages/wrappers/Ack.h"
#include "messages/wrappers/Call.h"
#include "messages/wrappers/Logging.h"
#include "messages/wrappers/Service.h"
#include "messages/wrappers/System.h"
#include "tests/messages/MessageTestSupport.h"
#include "tests/messages/OracleMessages.h"

namespace {

using namespace orx_test;
namespace C = Orx::Message::Messages::Concrete;
namespace I = Orx::Message::Messages::Interfaces;
namespace W = Orx::Message::Messages::Wrappers;

// Sets Source to Sequence(1, 16), TransactionId to 12 and BridgeId to 0x0A000001, then returns the
// same pointer so a freshly made message can be stamped inline. Without a Source the encoded
// buffer fails verification, as MessageWithoutSourceEncodesButFailsVerification shows.
template <class M>
std::shared_ptr<M> Stamped(std::shared_ptr<M> m) {
  m->Source = Sequence(1, 16);
  m->TransactionId = 12;
  m->BridgeId = 0x0A000001;
  return m;
}

// The result is a view over the newly encoded buffer, or null when that buffer does not verify.
std::shared_ptr<IOrxMessage> RoundTrip(const IOrxMessage& m) { return MessageCodec::Decode(MessageCodec::Encode(m)); }

// These values (system 7, text "12", source 1001, target 9, state 18, call id "77") are the ones
// FlatcMessage writes for the voice golden bytes, so both sides must keep them in step.
std::shared_ptr<C::Call::CallVoiceStateChange> GoldenVoiceState() {
  auto info = std::make_shared<C::Call::SystemInfo>();
  info->SystemId = 7;
  info->Text = "12";
  auto m = std::make_shared<C::Call::CallVoiceStateChange>();
  m->SystemInfo = info;
  m->CallType = EnumCallType_GroupCall;
  m->SourceId = 1001;
  m->TargetId = 9;
  m->VoiceState = 18;
  m->CallId = "77";
  return m;
}

// Each block casts the decoded view to the class or interface of its own type. A null cast means
// the decoder picked the wrong class, so ASSERT_TRUE ends the block before any dereference.
TEST(MessageCodecTest, ConcreteMessagesRoundTrip) {
  {
    auto ack = Stamped(std::make_shared<C::Ack::AckMessage>());
    ack->Success = true;
    ack->Target = Sequence(50, 16);
    ack->Response = true;
    auto view = std::dynamic_pointer_cast<W::Ack::AckMessage>(RoundTrip(*ack));
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->IsSuccess());
    // Only Success was set, so the reason reads back as its default of 0.
    EXPECT_EQ(view->GetFailureReason(), 0u);
    EXPECT_TRUE(view->IsResponse());
    EXPECT_EQ(view->GetTransactionId(), 12u);
    EXPECT_EQ(view->GetBridgeId(), 0x0A000001u);
    // The id getters return something that is empty when the field is absent, so they are
    // dereferenced to compare contents.
    EXPECT_EQ(*view->GetSourceId(), *ack->GetSourceId());
    EXPECT_EQ(*view->GetTargetId(), *ack->GetTargetId());
  }
  {
    auto reg = Stamped(std::make_shared<C::Service::Register>());
    reg->Categories = {9, 5, 3, 4};
    reg->ServiceName = "streaming_server";
    reg->ServiceType = 2;
    auto view = std::dynamic_pointer_cast<I::Service::IRegister>(RoundTrip(*reg));
    ASSERT_TRUE(view);
    // The categories come back in the order they were set, not sorted.
    EXPECT_EQ(view->GetCategories(), (std::vector<uint32_t>{9, 5, 3, 4}));
    EXPECT_EQ(view->GetServiceName(), "streaming_server");
    EXPECT_EQ(view->GetServiceType(), 2u);
    // MulticastListener was never set, so it reads back false.
    EXPECT_FALSE(view->IsMulticastListener());
  }
  {
    auto resp = Stamped(std::make_shared<C::Service::ServiceInfoResp>());
    resp->ServiceName = "system_advisor";
    resp->StartTime = 1700000000000;
    resp->Address = "10.0.0.1";
    resp->Version = "1.0";
    auto view = std::dynamic_pointer_cast<I::Service::IServiceInfoResp>(RoundTrip(*resp));
    ASSERT_TRUE(view);
    EXPECT_EQ(view->GetServiceName(), "system_advisor");
    EXPECT_EQ(view->GetStartTime(), 1700000000000);
    // No host name was set, and an absent string reads back as empty.
    EXPECT_EQ(view->GetHostName(), "");
    EXPECT_EQ(view->GetAddress(), "10.0.0.1");
    EXPECT_EQ(view->GetVersion(), "1.0");
    EXPECT_FALSE(view->GetField5());
  }
  {
    auto log = Stamped(std::make_shared<C::Logging::LogMessage>());
    // An empty text must come back as an empty string rather than make the round trip fail.
    log->Text = "";
    log->Level = LogLevel_Error;
    // Both times need more than 32 bits: (1LL << 33) + 5 = 8589934597. Keeping only the low 32
    // bits would give 5, so the comparison would catch it.
    log->Time = (1LL << 33) + 5;
    log->SteadyTime = (1LL << 40) + 7;
    auto view = std::dynamic_pointer_cast<I::Logging::ILogMessage>(RoundTrip(*log));
    ASSERT_TRUE(view);
    EXPECT_EQ(view->GetText(), "");
    EXPECT_EQ(view->GetLevel(), LogLevel_Error);
    EXPECT_EQ(view->GetTime(), (1LL << 33) + 5);
    EXPECT_EQ(view->GetSteadyTime(), (1LL << 40) + 7);
  }
  {
    auto resp = Stamped(std::make_shared<C::Logging::GetLogLevelResp>());
    resp->BroadcastEnabled = true;
    resp->Level = LogLevel_Warning;
    resp->DiskLevel = LogLevel_Notice;
    auto view = std::dynamic_pointer_cast<I::Logging::IGetLogLevelResp>(RoundTrip(*resp));
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->IsBroadcastEnabled());
    EXPECT_EQ(view->GetLevel(), LogLevel_Warning);
    EXPECT_EQ(view->GetDiskLevel(), LogLevel_Notice);
  }
  {
    auto voice = Stamped(GoldenVoiceState());
    auto view = std::dynamic_pointer_cast<I::Call::ICallVoiceStateChange>(RoundTrip(*voice));
    ASSERT_TRUE(view);
    // ASSERT here because the following lines dereference the sub-table view.
    ASSERT_TRUE(view->GetSystemInfo());
    EXPECT_EQ(view->GetSystemInfo()->GetSystemId(), 7u);
    EXPECT_EQ(view->GetSystemInfo()->GetText(), "12");
    EXPECT_EQ(view->GetCallType(), EnumCallType_GroupCall);
    EXPECT_EQ(view->GetSourceRadioId(), 1001u);
    EXPECT_EQ(view->GetTargetRadioId(), 9u);
    EXPECT_EQ(view->GetVoiceState(), 18u);
    EXPECT_EQ(view->GetCallId(), "77");
  }
}

// Only Source is set, so every other envelope field keeps its default.
TEST(MessageCodecTest, EnvelopeDefaultsAreLeftOutAndReadBackEmpty) {
  auto ack = std::make_shared<C::Ack::AckMessage>();
  ack->Source = Sequence(1, 16);
  const std::vector<uint8_t> bytes = BytesOf(MessageCodec::Encode(*ack));
  // Follow reads the root offset at position 0 to find the envelope table. A FieldPosition of 0
  // means that table's vtable has no entry for that field id.
  const std::size_t root = Follow(bytes, 0);
  EXPECT_EQ(FieldPosition(bytes, root, 1), 0u);  // no target
  EXPECT_EQ(FieldPosition(bytes, root, 2), 0u);  // not a response
  EXPECT_EQ(FieldPosition(bytes, root, 4), 0u);  // transaction id 0
  EXPECT_NE(FieldPosition(bytes, root, 3), 0u);  // type
  auto view = MessageCodec::Decode(BufferOf(bytes));
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->GetTarget().empty());
  EXPECT_FALSE(view->GetTargetId());
  EXPECT_FALSE(view->GetTargetId());
  EXPECT_EQ(view->GetTransactionId(), 0u);
  // An acknowledgement refusing with reason 0 is a table without fields.
  auto refusing = std::dynamic_pointer_cast<I::Ack::IAckMessage>(view);
  ASSERT_TRUE(refusing);
  // With nothing set, Success is false and the reason is 0. The comment above calls this a
  // refusal.
  EXPECT_FALSE(refusing->IsSuccess());
  EXPECT_EQ(refusing->GetFailureReason(), 0u);
}

// a and b are separate objects with equal contents. Equal bytes show that encoding depends only on
// values, and re-encoding a shows it does not depend on the previous call. Encoding the decoded
// view gives the original bytes because the encoder reads views and concrete messages alike
// through their getters.
TEST(MessageCodecTest, EncodingIsDeterministicAndViewsEncodeLikeTheirOrigin) {
  auto a = Stamped(GoldenVoiceState());
  auto b = Stamped(GoldenVoiceState());
  const SharedBuffer first = MessageCodec::Encode(*a);
  EXPECT_EQ(BytesOf(first), BytesOf(MessageCodec::Encode(*b)));
  EXPECT_EQ(BytesOf(first), BytesOf(MessageCodec::Encode(*a)));
  EXPECT_EQ(BytesOf(MessageCodec::Encode(*MessageCodec::Decode(first))), BytesOf(first));
}

// Encoding keeps one builder per thread; what it writes must not depend on
// what that builder wrote before, nor on a getter that encodes meanwhile.
class EncodingAck : public C::Ack::AckMessage {
 public:
  // Runs a whole nested Encode on the same thread while the outer Encode is reading this getter.
  bool IsSuccess() const override {
    inner = MessageCodec::Encode(*Stamped(GoldenVoiceState()));
    return AckMessage::IsSuccess();
  }
  // Mutable because it is assigned from a const getter. It keeps what the nested call wrote so the
  // test can check it.
  mutable SharedBuffer inner;
};

TEST(MessageCodecTest, BytesDoNotDependOnEarlierOrNestedEncodings) {
  auto ack = Stamped(std::make_shared<C::Ack::AckMessage>());
  ack->Success = true;
  // Taken before any other encoding, so it serves as the undisturbed reference.
  const std::vector<uint8_t> want = BytesOf(MessageCodec::Encode(*ack));

  auto large = Stamped(std::make_shared<C::Logging::LogMessage>());
  large->Text.assign(200000, 'x');  // grows the builder past what a thread keeps
  auto view = std::dynamic_pointer_cast<I::Logging::ILogMessage>(RoundTrip(*large));
  ASSERT_TRUE(view);
  // The large text round trips whole.
  EXPECT_EQ(view->GetText(), large->Text);
  // After the builder has grown, the small ack must still encode to exactly want.
  EXPECT_EQ(BytesOf(MessageCodec::Encode(*ack)), want);

  auto nesting = Stamped(std::make_shared<EncodingAck>());
  nesting->Success = true;
  // The outer bytes must equal want, and the next line requires the nested bytes to equal a fresh
  // encoding. Together they show neither call corrupted the other.
  EXPECT_EQ(BytesOf(MessageCodec::Encode(*nesting)), want);
  EXPECT_EQ(BytesOf(nesting->inner), BytesOf(MessageCodec::Encode(*Stamped(GoldenVoiceState()))));
  // Encoded once more after the nesting to show the builder was left usable.
  EXPECT_EQ(BytesOf(MessageCodec::Encode(*ack)), want);
}

TEST(MessageCodecTest, AbsentSubTableIsLeftOutRatherThanRead) {
  auto voice = Stamped(GoldenVoiceState());
  // With the sub-table pointer null, the encoder must skip the field rather than read through it.
  // The view then reports it absent while the other fields survive.
  voice->SystemInfo.reset();
  auto view = std::dynamic_pointer_cast<I::Call::ICallVoiceStateChange>(RoundTrip(*voice));
  ASSERT_TRUE(view);
  EXPECT_FALSE(view->GetSystemInfo());
  EXPECT_EQ(view->GetCallId(), "77");
}

TEST(MessageCodecTest, MessageWithoutSourceEncodesButFailsVerification) {
  auto ack = std::make_shared<C::Ack::AckMessage>();
  // Encode does not enforce required fields; only Decode's verification rejects the missing
  // source.
  const SharedBuffer bytes = MessageCodec::Encode(*ack);
  ASSERT_GT(GetBufferSize(bytes), 0u);
  EXPECT_FALSE(MessageCodec::Decode(bytes));
}

// Null and empty buffers fail before anything is read. Three bytes cannot hold the 4-byte root
// offset. {4,0,0,0} points the root at the buffer's end. The last two buffers hold an offset, but
// 0 and 0xFFFFFFFF still lead to no valid table.
TEST(MessageCodecTest, ShortOrEmptyBuffersDecodeToNothing) {
  EXPECT_FALSE(MessageCodec::Decode(nullptr));
  EXPECT_FALSE(MessageCodec::Decode(BufferOf({})));
  EXPECT_FALSE(MessageCodec::Decode(BufferOf({4, 0, 0})));
  EXPECT_FALSE(MessageCodec::Decode(BufferOf({4, 0, 0, 0})));  // root past the end
  EXPECT_FALSE(MessageCodec::Decode(BufferOf({0, 0, 0, 0, 0, 0, 0, 0})));
  EXPECT_FALSE(MessageCodec::Decode(BufferOf({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0})));
}

// Each sub-table view holds its own reference to the buffer. Once the local buffer handle and the
// message view are released, first still reads 7 and "12".
TEST(MessageCodecTest, SubTableViewsOutliveTheMessageView) {
  auto bytes = MessageCodec::Encode(*Stamped(GoldenVoiceState()));
  auto view = std::dynamic_pointer_cast<I::Call::ICallVoiceStateChange>(MessageCodec::Decode(bytes));
  ASSERT_TRUE(view);
  auto first = view->GetSystemInfo();
  auto second = view->GetSystemInfo();
  EXPECT_NE(first, second);  // a new view on every call
  EXPECT_EQ(first->GetText(), second->GetText());
  bytes.reset();
  view.reset();
  EXPECT_EQ(first->GetSystemId(), 7u);
  EXPECT_EQ(first->GetText(), "12");
}

TEST(MessageCodecTest, CastsShareOwnershipAndFailAcrossClasses) {
  // ping is made without any buffer, and its GetType must still report ORX_PING.
  auto ping = std::make_shared<W::System::Ping>();  // a view made directly, as the decoder would
  std::shared_ptr<IOrxMessage> held = MessageCodec::Decode(MessageCodec::Encode(*Stamped(GoldenVoiceState())));
  // The voice state view is not a shutdown, so a cast across classes gives null.
  EXPECT_FALSE(std::dynamic_pointer_cast<I::System::IShutdown>(held));
  auto asVoice = std::dynamic_pointer_cast<I::Call::ICallVoiceStateChange>(held);
  ASSERT_TRUE(asVoice);
  held.reset();
  EXPECT_EQ(asVoice->GetCallId(), "77");  // the cast keeps the view alive alone
  EXPECT_EQ(ping->GetType(), ORX_PING);
}

// FromTable gives null for a null table. The variant that also takes a buffer handle gives null
// for a null handle too.
TEST(MessageCodecTest, FromTableOfNullGivesNothing) {
  EXPECT_FALSE(W::Ack::AckMessage::FromTable(nullptr));
  EXPECT_FALSE(W::System::Ping::FromTable(nullptr));
  EXPECT_FALSE(W::Call::SystemInfo::FromTable(nullptr, MessageCodec::Encode(*GoldenVoiceState())));
  // A table with an empty buffer reference gives nothing either.
  const SharedBuffer bytes = MessageCodec::Encode(*GoldenVoiceState());
  // Position 4 is just past the root offset, so this is a non-null pointer into a valid buffer.
  // The null handle alone must make FromTable return nothing.
  const auto* anyTable = reinterpret_cast<const flatbuffers::Table*>(GetBufferData(bytes) + 4);
  EXPECT_FALSE(W::Call::SystemInfo::FromTable(anyTable, nullptr));
}

#ifdef ORX_HAVE_TEST_SCHEMA

namespace fb = flatbuffers;
namespace T = OrxTest;

// Golden bytes: the messages this system sends, built by flatc-generated
// code from the test schema in the same order, equal ours byte for byte.
std::vector<uint8_t> FlatcMessage(MessageType type, T::CategoryUnion category,
                                  const std::function<fb::Offset<void>(fb::FlatBufferBuilder&)>& buildCategory) {
  fb::FlatBufferBuilder b(512);
  // Writes in the same order as the encoder: the source vector, then the category's tables, then
  // the envelope. A table can only refer to offsets already written, and a different order would
  // give valid but different bytes.
  auto source = b.CreateVector(Sequence(1, 16));
  auto table = buildCategory(b);
  // Target 0, response false, transaction id 12 and bridge 0x0A000001 match what Stamped sets and
  // what the concrete messages leave unset.
  auto root = T::CreateOrxMessage(b, source, 0, false, type, 12, 0x0A000001, category, table, false);
  T::FinishOrxMessageBuffer(b, root);
  return BytesOf(BufferOfBuilder(b));
}

TEST(MessageCodecTest, GoldenBytesEqualFlatcGeneratedCode) {
  auto ack = Stamped(std::make_shared<C::Ack::AckMessage>());
  ack->Success = true;
  const auto ackWant = FlatcMessage(ORX_ACKMESSAGE, T::CategoryUnion_Acknowledgements, [](fb::FlatBufferBuilder& b) {
    auto m = T::CreateAckMessage(b, true, 0);
    return T::CreateAcknowledgements(b, T::AckUnion_AckMessage, m.Union()).Union();
  });
  EXPECT_EQ(BytesOf(MessageCodec::Encode(*ack)), ackWant);
  // Success alone: the reason 0 is not written.
  const auto* ackTable = T::GetOrxMessage(ackWant.data())->category_as_Acknowledgements()->message_as_AckMessage();
  // PositionOf gives the byte position of the ack table. Field 0 (success) has a vtable entry and
  // field 1 (reason) has none.
  EXPECT_NE(FieldPosition(ackWant, PositionOf(ackWant, ackTable), 0), 0u);
  EXPECT_EQ(FieldPosition(ackWant, PositionOf(ackWant, ackTable), 1), 0u);

  auto reg = Stamped(std::make_shared<C::Service::Register>());
  // The lambda below must repeat these exact values, including MulticastListener true, for the
  // bytes to match.
  reg->Categories = {3, 4, 5, 8, 9};
  reg->ServiceName = "streaming_server";
  reg->ServiceType = 2;
  reg->MulticastListener = true;
  const auto regWant = FlatcMessage(ORX_REGISTER, T::CategoryUnion_Service, [](fb::FlatBufferBuilder& b) {
    auto categories = b.CreateVector<uint32_t>({3, 4, 5, 8, 9});
    auto name = b.CreateString("streaming_server");
    return T::CreateService(b, T::ServiceUnion_Register, T::CreateRegister(b, categories, name, 2, true).Union())
        .Union();
  });
  EXPECT_EQ(BytesOf(MessageCodec::Encode(*reg)), regWant);

  const auto voiceWant = FlatcMessage(
      ORX_CALLVOICESTATECHANGE, T::CategoryUnion_BaseCall, [](fb::FlatBufferBuilder& b) {
        // Text, then SystemInfo, then call id: the encoder must write them in this order to
        // produce the same bytes.
        auto text = b.CreateString("12");
        auto info = T::CreateSystemInfo(b, 7, text);
        auto callId = b.CreateString("77");
        auto m = T::CreateCallVoiceStateChange(b, info, EnumCallType_GroupCall, 1001, 9, 18, callId);
        return T::CreateBaseCall(b, T::BaseCallUnion_CallVoiceStateChange, m.Union()).Union();
      });
  EXPECT_EQ(BytesOf(MessageCodec::Encode(*Stamped(GoldenVoiceState()))), voiceWant);
}

#endif  // ORX_HAVE_TEST_SCHEMA

}  // namespace

namespace {

using namespace orx_test;
namespace C = Orx::Message::Messages::Concrete;
namespace I = Orx::Message::Messages::Interfaces;

// A manager presence built in memory (the system itself never sends one).
class TestManagerPresenceInfo : public C::CategoryMessage<I::Presence::IPresence>,
                                public virtual I::Presence::IManagerPresenceInfo {
 public:
  // A test-only message whose getters return zeros except for the list and the system info, which
  // the test sets.
  std::vector<int32_t> List;
  std::shared_ptr<I::Call::ISystemInfo> Info;
  int32_t GetField0() const override { return 0; }
  std::shared_ptr<I::Call::ISystemInfo> GetSystemInfo() const override { return Info; }
  std::vector<int32_t> GetField2() const override { return List; }
  int32_t GetField3() const override { return 0; }
  int32_t GetField4() const override { return 0; }
  // Returning null exercises leaving an absent sub-table out of the bytes.
  std::shared_ptr<I::System::ITarvixSystemInfo> GetTarvixSystemInfo() const override { return nullptr; }
};

// Only the low byte of each value is kept, and it is read back as signed. 200 is 0xC8, which reads
// back as 200 − 256 = −56. −3 is 0xFD, which reads back as −3. 0x1FF keeps 0xFF, which reads back
// as −1.
TEST(MessageCodecTest, ByteListKeepsTheLowEightBitsAndReadsBackSignExtended) {
  TestManagerPresenceInfo m;
  m.Source = Sequence(1, 16);
  // Info is set because a manager presence without system info fails verification, as
  // MessageCodecVerifyTest shows.
  m.Info = std::make_shared<C::Call::SystemInfo>();
  m.List = {1, 200, -3, 0x1FF};
  auto view = std::dynamic_pointer_cast<I::Presence::IManagerPresenceInfo>(
      MessageCodec::Decode(MessageCodec::Encode(m)));
  ASSERT_TRUE(view);
  EXPECT_EQ(view->GetField2(), (std::vector<int32_t>{1, -56, -3, -1}));
  EXPECT_FALSE(view->GetTarvixSystemInfo());  // left out, not read through

  // An empty list must still encode and decode, and read back empty.
  m.List.clear();
  view = std::dynamic_pointer_cast<I::Presence::IManagerPresenceInfo>(MessageCodec::Decode(MessageCodec::Encode(m)));
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->GetField2().empty());
}

}  // namespace
