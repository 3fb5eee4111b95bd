// Every message type built by flatc-generated code from the test schema,
// decoded by our codec into a view of the right class with the right values,
// and encoded again by our codec into the very same bytes.

#include <gtest/gtest.h>

#include <string>

#include "messages/MessageCodec.h"
#include "tests/messages/OracleMessages.h"

#ifdef ORX_HAVE_TEST_SCHEMA

namespace {

using namespace orx_test;

TEST(MessageCodecOracleTest, EveryMessageTypeDecodesAndEncodesToTheSameBytes) {
  const std::vector<OracleCase>& cases = OracleCases();
  EXPECT_EQ(cases.size(), 49u);  // every assigned message type
  for (const OracleCase& c : cases) {
    SCOPED_TRACE(c.name);
    EnvelopeValues envelope;
    envelope.type = c.type;
    const SharedBuffer built = BuildOracle(c, envelope);

    const MessagePtr decoded = MessageCodec::Decode(built);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->GetType(), c.type);
    EXPECT_EQ(MessageTypeName(decoded->GetType()), c.name == std::string("Call") ? "ORX_CALL" : MessageTypeName(c.type));
    EXPECT_EQ(decoded->GetCategoryType(), c.categoryType);
    EXPECT_EQ(decoded->GetCategory(), c.category);
    EXPECT_EQ(UnionIndexOf(*decoded), c.unionIndex);
    EXPECT_EQ(decoded->GetSource(), envelope.source);
    EXPECT_EQ(decoded->GetTarget(), envelope.target);
    EXPECT_TRUE(decoded->IsResponse());
    EXPECT_EQ(decoded->GetTransactionId(), envelope.transactionId);
    EXPECT_EQ(decoded->GetBridgeId(), envelope.bridgeId);
    EXPECT_FALSE(decoded->GetSecondFlag());
    c.check(decoded);

    // Our encoder reads the view through its getters and must write what
    // flatc-generated code wrote.
    const SharedBuffer again = MessageCodec::Encode(*decoded);
    EXPECT_EQ(BytesOf(again), BytesOf(built));
    const MessagePtr twice = MessageCodec::Decode(again);
    ASSERT_TRUE(twice);
    c.check(twice);
  }
}

TEST(MessageCodecOracleTest, DecodedTypeComesFromTheUnionsNotTheTypeField) {
  const OracleCase& ping = OracleCaseOf(ORX_PING);
  EnvelopeValues envelope;
  envelope.type = ORX_REGISTER;  // disagrees with the unions
  const MessagePtr decoded = MessageCodec::Decode(BuildOracle(ping, envelope));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->GetType(), ORX_PING);
  EXPECT_TRUE(std::dynamic_pointer_cast<Interfaces::System::IPing>(decoded));
}

}  // namespace

#endif  // ORX_HAVE_TEST_SCHEMA
