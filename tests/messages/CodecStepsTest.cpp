// The codec's steps and the message builders called one by one: each gives
// the bytes or the view that the whole codec gives, and each builder's table
// reads back through flatc-generated code.
#include <gtest/gtest.h>

#include <functional>

#include "messages/CodecSteps.h"
#include "messages/MessageBuilders.h"
#include "messages/MessageCodec.h"
#include "messages/concrete/CallVoiceStateChange.h"
#include "messages/concrete/LogMessage.h"
#include "messages/concrete/Register.h"
#include "messages/concrete/ServiceInfoResp.h"
#include "messages/concrete/SystemInfo.h"
#include "messages/wire/TableIds.h"
#include "tests/messages/MessageTestSupport.h"
#include "tests/messages/OracleMessages.h"

namespace {

using namespace orx_test;
namespace C = Orx::Message::Messages::Concrete;
namespace Wire = Orx::Message::Messages::Wire;

// Builds a Register whose envelope and service fields all hold non-default values, so every field
// reaches the encoded bytes. The hand-built envelope below repeats 77 and 0xC0A80102 literally, so
// changing them here means changing them there too.
std::shared_ptr<C::Service::Register> MakeRegister() {
  auto r = std::make_shared<C::Service::Register>();
  r->Source = Sequence(0x10, 16);
  r->Target = Sequence(0xA0, 16);
  r->TransactionId = 77;
  r->BridgeId = 0xC0A80102;
  r->Response = true;
  r->ServiceName = "streaming_server";
  r->ServiceType = 5;
  r->Categories = {9, 5, 3, 4};
  return r;
}

// Finishes the builder with root as its root table and copies the finished bytes out, because
// GetBufferPointer points into storage the builder owns and frees along with itself.
std::vector<uint8_t> Finished(Wire::Builder& b, Wire::uoffset_t root) {
  b.Finish(flatbuffers::Offset<void>(root));
  return std::vector<uint8_t>(b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
}

// Reads the unsigned offset stored at the start of a finished buffer and adds it to the buffer's
// address to reach the root table. Nothing is verified here, so the bytes must come from a
// finished buffer.
const flatbuffers::Table* RootOf(const std::vector<uint8_t>& bytes) {
  return reinterpret_cast<const flatbuffers::Table*>(bytes.data() + flatbuffers::ReadScalar<Wire::uoffset_t>(bytes.data()));
}

// The size argument lets a verifier see fewer bytes than the buffer holds. 64 and 1000000 are the
// depth and table limits, and alignment is not checked.
Wire::Verifier MakeVerifier(const std::vector<uint8_t>& bytes, std::size_t size) {
  return Wire::Verifier(bytes.data(), size, 64, 1000000, /*check_alignment=*/false);
}

TEST(CodecStepsTest, EncodeRootAndCreateOrxMessageGiveTheCodecsBytes) {
  const auto message = MakeRegister();
  const std::vector<uint8_t> want = BytesOf(MessageCodec::Encode(*message));

  Wire::Builder whole(512);
  EXPECT_EQ(Finished(whole, MessageCodec::EncodeRoot(whole, *message)), want);

  // The envelope from its values, its children made first in field order.
  Wire::Builder steps(512);
  // Flatbuffers writes back to front, so the byte layout depends on the order objects are created
  // in. Swapping these calls gives different bytes, and the equality fails.
  const Wire::uoffset_t source = steps.CreateVector(message->Source).o;
  const Wire::uoffset_t target = steps.CreateVector(message->Target).o;
  // EncodeService writes the Service category table for the message and returns its offset for the
  // envelope.
  const Wire::uoffset_t category = EncodeService(*message, steps);
  // Each argument restates a value Encode takes from the message: Response true, the Register
  // type, transaction 77, the bridge id and the Service category type.
  const Wire::uoffset_t root =
      CreateOrxMessage(steps, source, target, true, ORX_REGISTER, 77, 0xC0A80102, CategoryType_Service, category, false);
  EXPECT_EQ(Finished(steps, root), want);
}

TEST(CodecStepsTest, VerifyAndDecodeSteps) {
  const auto message = MakeRegister();
  const SharedBuffer buffer = MessageCodec::Encode(*message);
  const std::vector<uint8_t> bytes = BytesOf(buffer);
  const flatbuffers::Table* root = RootOf(bytes);
  // The envelope's category field is found by its field id, which gives the Service table that
  // VerifyCategory and DecodeService work on directly.
  const auto* category = root->GetPointer<const flatbuffers::Table*>(Wire::FieldOffset(Wire::EnvelopeId::kCategory));

  Wire::Verifier whole = MakeVerifier(bytes, bytes.size());
  EXPECT_TRUE(VerifyOrxMessage(whole, root));
  // With the last 8 bytes out of the verifier's view, the envelope check must fail.
  Wire::Verifier cut = MakeVerifier(bytes, bytes.size() - 8);
  EXPECT_FALSE(VerifyOrxMessage(cut, root));
  Wire::Verifier asService = MakeVerifier(bytes, bytes.size());
  EXPECT_TRUE(VerifyCategory(asService, CategoryType_Service, category));
  Wire::Verifier unknown = MakeVerifier(bytes, bytes.size());
  // The same table under category type number 11 must be rejected, so VerifyCategory does depend
  // on the type it is given.
  EXPECT_FALSE(VerifyCategory(unknown, 11, category));

  // DecodeService turns the bare category table into a message view. The cast checks that the view
  // implements IRegister, and its getters read the encoded values.
  const auto decoded = std::dynamic_pointer_cast<Interfaces::Service::IRegister>(DecodeService(category));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->GetServiceName(), "streaming_server");
  EXPECT_EQ(decoded->GetCategories(), (std::vector<uint32_t>{9, 5, 3, 4}));
  // A null table gives a null message rather than a view.
  EXPECT_EQ(DecodeService(nullptr), nullptr);

  // WrapRoot builds the whole-message view from the root and the shared buffer. Its envelope
  // getters read the values MakeRegister set.
  const auto wrapped = MessageCodec::WrapRoot(root, buffer);
  ASSERT_TRUE(std::dynamic_pointer_cast<Interfaces::Service::IRegister>(wrapped));
  EXPECT_EQ(wrapped->GetTransactionId(), 77u);
  EXPECT_EQ(wrapped->GetSource(), message->Source);
}

#ifdef ORX_HAVE_TEST_SCHEMA

// A config query with a fixed field0, used only to feed EncodeConfigQuery. Its value is what the
// last case reads back.
class Query : public C::CategoryMessage<Interfaces::Config::IConfig>, public virtual Interfaces::Config::IConfigQuery {
 public:
  std::string GetField0() const override { return "Orx.OrxId"; }
};

// A table built alone, checked with the generated verifier and accessors of
// its own table type.
template <class Generated>
const Generated* Checked(const std::vector<uint8_t>& bytes) {
  flatbuffers::Verifier verifier(bytes.data(), bytes.size());
  // A null identifier makes VerifyBuffer skip the file identifier check. Using EXPECT rather than
  // ASSERT lets GetRoot still run after a failed verification.
  EXPECT_TRUE(verifier.VerifyBuffer<Generated>(nullptr));
  return flatbuffers::GetRoot<Generated>(bytes.data());
}

// Each case builds one table alone as the root of its own buffer. It then reads that table back
// through the type the test schema generates for it.
TEST(CodecStepsTest, MessageBuildersWriteTheirTables) {
  struct Case {
    const char* name;
    std::function<Wire::uoffset_t(Wire::Builder&)> build;
    std::function<void(const std::vector<uint8_t>&)> check;
  };
  auto system = std::make_shared<C::Call::SystemInfo>();
  system->SystemId = 22;
  system->Text = "12";
  // The voice change holds the SystemInfo, so its encoding must write the nested table too; the
  // call case checks this through system_info().
  auto voice = std::make_shared<C::Call::CallVoiceStateChange>();
  voice->SystemInfo = system;
  voice->VoiceState = 18;
  voice->CallId = "call-9";
  auto info = std::make_shared<C::Service::ServiceInfoResp>();
  info->ServiceName = "streaming_server";
  // Both times exceed 4294967295, so only a 64-bit field keeps them.
  info->StartTime = 1700000000000;
  auto log = std::make_shared<C::Logging::LogMessage>();
  log->Text = "Launched streaming_server";
  log->Time = 1706691903042;
  const auto reg = MakeRegister();
  const Query query;

  const Case cases[] = {
      {"EncodeRegister", [&](Wire::Builder& b) { return EncodeRegister(*reg, b); },
       [](const std::vector<uint8_t>& bytes) {
         const auto* t = Checked<OrxTest::Register>(bytes);
         EXPECT_EQ(t->service_name()->str(), "streaming_server");
         EXPECT_EQ(t->service_type(), 5u);
         ASSERT_EQ(t->categories()->size(), 4u);
         EXPECT_EQ(t->categories()->Get(0), 9u);
       }},
      {"EncodeServiceInfoResp", [&](Wire::Builder& b) { return EncodeServiceInfoResp(*info, b); },
       [](const std::vector<uint8_t>& bytes) {
         const auto* t = Checked<OrxTest::ServiceInfoResp>(bytes);
         EXPECT_EQ(t->service_name()->str(), "streaming_server");
         EXPECT_EQ(t->start_time(), 1700000000000);
       }},
      {"EncodeLogMessage", [&](Wire::Builder& b) { return EncodeLogMessage(*log, b); },
       [](const std::vector<uint8_t>& bytes) {
         const auto* t = Checked<OrxTest::LogMessage>(bytes);
         EXPECT_EQ(t->text()->str(), "Launched streaming_server");
         EXPECT_EQ(t->time(), 1706691903042);
       }},
      {"EncodeCallRequest of a voice-state change", [&](Wire::Builder& b) { return EncodeCallRequest(*voice, b); },
       [](const std::vector<uint8_t>& bytes) {
         const auto* t = Checked<OrxTest::CallVoiceStateChange>(bytes);
         EXPECT_EQ(t->voice_state(), 18u);
         EXPECT_EQ(t->call_id()->str(), "call-9");
         ASSERT_NE(t->system_info(), nullptr);
         EXPECT_EQ(t->system_info()->system_id(), 22u);
       }},
      {"EncodeSystemInfo", [&](Wire::Builder& b) { return EncodeSystemInfo(*system, b); },
       [](const std::vector<uint8_t>& bytes) {
         const auto* t = Checked<OrxTest::SystemInfo>(bytes);
         EXPECT_EQ(t->system_id(), 22u);
         EXPECT_EQ(t->text()->str(), "12");
       }},
      {"EncodeConfigQuery", [&](Wire::Builder& b) { return EncodeConfigQuery(query, b); },
       [](const std::vector<uint8_t>& bytes) {
         EXPECT_EQ(Checked<OrxTest::ConfigQuery>(bytes)->field0()->str(), "Orx.OrxId");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh builder for each case keeps one case's tables out of the next case's bytes.
    Wire::Builder b(512);
    c.check(Finished(b, c.build(b)));
  }
}

#endif

}  // namespace
