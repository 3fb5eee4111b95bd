/*
 * Checks that MessageCast<To> gives the same pointer std::dynamic_pointer_cast gives, for decoded
 * views and in-memory messages alike. The casts cover category interfaces, message interfaces and
 * the concrete base class. Each cast is checked from a copied pointer and from a moved one, and
 * the owner count shows the result shares ownership of the same object.
 */
#include "messages/MessageCast.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "messages/MessageCodec.h"
#include "messages/concrete/AckMessage.h"
#include "messages/concrete/Register.h"
#include "tests/messages/OracleMessages.h"

namespace {

using namespace orx_test;
namespace I = Orx::Message::Messages::Interfaces;
namespace C = Orx::Message::Messages::Concrete;

// MessageCast must give exactly what std::dynamic_pointer_cast gives: the same
// object or nothing, sharing ownership.
template <class To>
void ExpectCastLikeDynamic(const std::shared_ptr<IOrxMessage>& message) {
  const std::shared_ptr<To> want = std::dynamic_pointer_cast<To>(message);
  const long before = message.use_count();
  const std::shared_ptr<To> got = MessageCast<To>(message);
  EXPECT_EQ(got.get(), want.get());
  // A successful cast adds exactly one owner while got lives; a failed one adds none.
  EXPECT_EQ(message.use_count(), before + (got ? 1 : 0));
  // The copy is the one moved from, so the caller's pointer stays intact for the next cast.
  std::shared_ptr<IOrxMessage> moved = message;
  EXPECT_EQ(MessageCast<To>(std::move(moved)).get(), want.get());
}

// Covers ten category interfaces, five message interfaces and the concrete OrxMessage class.
void ExpectEveryCastLikeDynamic(const std::shared_ptr<IOrxMessage>& m) {
  ExpectCastLikeDynamic<I::Ack::IAcknowledgements>(m);
  ExpectCastLikeDynamic<I::Service::IService>(m);
  ExpectCastLikeDynamic<I::System::ISystem>(m);
  ExpectCastLikeDynamic<I::Logging::ILog>(m);
  ExpectCastLikeDynamic<I::Presence::IPresence>(m);
  ExpectCastLikeDynamic<I::Call::IBaseCall>(m);
  ExpectCastLikeDynamic<I::Config::IConfig>(m);
  ExpectCastLikeDynamic<I::Callregistration::ICallRegistration>(m);
  ExpectCastLikeDynamic<I::Urmigration::IBaseUrMigration>(m);
  ExpectCastLikeDynamic<I::Event::IEvent>(m);
  ExpectCastLikeDynamic<I::Ack::IAckMessage>(m);
  ExpectCastLikeDynamic<I::Service::IRegister>(m);
  ExpectCastLikeDynamic<I::System::IPing>(m);
  ExpectCastLikeDynamic<I::System::IShutdown>(m);
  ExpectCastLikeDynamic<I::Call::ICallVoiceStateChange>(m);
  ExpectCastLikeDynamic<C::OrxMessage>(m);
}

#ifdef ORX_HAVE_TEST_SCHEMA
// Views of all 49 classes and some in-memory messages, cast twice over: more
// classes than a thread remembers per interface, so remembered, forgotten and
// new classes all occur.
TEST(MessageCastTest, GivesWhatDynamicPointerCastGivesForEveryClass) {
  std::vector<std::shared_ptr<IOrxMessage>> messages;
  for (const OracleCase& c : OracleCases()) {
    EnvelopeValues envelope;
    envelope.type = c.type;
    // Only the envelope's type is set, and the oracle supplies the rest of each class's bytes.
    messages.push_back(MessageCodec::Decode(BuildOracle(c, envelope)));
    ASSERT_TRUE(messages.back()) << c.name;
  }
  messages.push_back(std::make_shared<C::Ack::AckMessage>());
  messages.push_back(std::make_shared<C::Service::Register>());
  // The second pass meets every class again after all the others have been cast.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& m : messages) {
      SCOPED_TRACE(MessageTypeName(m->GetType()));
      ExpectEveryCastLikeDynamic(m);
    }
  }
}
#endif

TEST(MessageCastTest, EmptyPointerGivesEmptyPointer) {
  EXPECT_FALSE(MessageCast<I::Ack::IAckMessage>(std::shared_ptr<IOrxMessage>()));
}

TEST(MessageCastTest, ResultKeepsTheMessageAliveAlone) {
  auto ack = std::make_shared<C::Ack::AckMessage>();
  ack->Source = Sequence(1, 16);
  ack->Success = true;
  std::shared_ptr<IOrxMessage> held = MessageCodec::Decode(MessageCodec::Encode(*ack));
  auto asAck = MessageCast<I::Ack::IAckMessage>(std::move(held));
  ASSERT_TRUE(asAck);
  EXPECT_FALSE(held);
  // A count of one shows that the cast keeps no other owner of the message.
  EXPECT_EQ(asAck.use_count(), 1);
  EXPECT_TRUE(asAck->IsSuccess());
}

}  // namespace
