/*
 * Tests BaseTransport's static datagram decode and encode and its receive path. A datagram that
 * fails verification yields no message. A decoded message keeps a copy of its bytes and its
 * receive time and is sent again from those bytes. A built message is encoded anew each time.
 * OnMessageReceived stamps the transport's name and calls only the most recently connected
 * handler.
 */
#include "framework/BaseTransport.h"

#include <gtest/gtest.h>

#include <boost/any.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/MessageAttributes.h"
#include "tests/framework/TransportTestSupport.h"

namespace {

using namespace transport_test;

// Names the transport "plain", the value the receive handler finds under kSourceTransport.
class PlainTransport : public BaseTransport {
 public:
  PlainTransport() : BaseTransport("plain") {}
  void Start() override {}
};

// Copies a buffer's bytes so two buffers can be compared by content rather than by identity.
std::vector<uint8_t> BytesOf(const SharedBuffer& buffer) {
  return std::vector<uint8_t>(GetBufferData(buffer), GetBufferData(buffer) + GetBufferSize(buffer));
}

TEST(BaseTransportTest, ADatagramThatFailsVerificationGivesNoMessage) {
  const uint8_t shortBuffer[] = {1, 2, 3};
  const uint8_t pastTheEnd[] = {0xff, 0, 0, 0};
  EXPECT_FALSE(BaseTransport::DecodeDatagram(shortBuffer, sizeof shortBuffer));
  EXPECT_FALSE(BaseTransport::DecodeDatagram(pastTheEnd, sizeof pastTheEnd));
  EXPECT_FALSE(BaseTransport::DecodeDatagram(nullptr, 0));
}

TEST(BaseTransportTest, DecodeStoresTheBytesAndTheReceiveTimeOnly) {
  const SharedBuffer sent = Encode(MakeLogMessage("decoded", RandomId()));
  const MessagePtr first = BaseTransport::DecodeDatagram(GetBufferData(sent), GetBufferSize(sent));
  const MessagePtr second = BaseTransport::DecodeDatagram(GetBufferData(sent), GetBufferSize(sent));
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_EQ(TextOf(first), "decoded");
  // Exactly two attributes: the encoded bytes and the receive time in milliseconds.
  EXPECT_EQ(first->Attributes.size(), 2u);

  const SharedBuffer stored = boost::any_cast<SharedBuffer>(first->Attributes.at(MessageAttributes::kEncodedMessage));
  EXPECT_NE(stored, sent);  // a copy: the receive buffer is reused at once
  EXPECT_EQ(BytesOf(stored), BytesOf(sent));
  EXPECT_GT(boost::any_cast<int64_t>(second->Attributes.at(MessageAttributes::kReceivedMs)),
            boost::any_cast<int64_t>(first->Attributes.at(MessageAttributes::kReceivedMs)));

  // Sent again, a received message costs no encoding: the very buffer goes out.
  EXPECT_EQ(BaseTransport::EncodeMessage(first), stored);
}

TEST(BaseTransportTest, ABuiltMessageIsEncodedAfreshOnEveryCall) {
  const MessagePtr message = MakeLogMessage("built", RandomId());
  const SharedBuffer once = BaseTransport::EncodeMessage(message);
  const SharedBuffer twice = BaseTransport::EncodeMessage(message);
  // Different buffers with equal bytes: nothing is kept for a message that was not decoded.
  EXPECT_NE(once, twice);
  EXPECT_EQ(BytesOf(once), BytesOf(twice));
}

TEST(BaseTransportTest, OnMessageReceivedStampsTheNameAndCallsTheLatestHandler) {
  PlainTransport transport;
  std::vector<std::string> calls;
  transport.ConnectReceiveHandler([&calls](const MessagePtr&) { calls.push_back("first"); });
  transport.ConnectReceiveHandler([&calls](const MessagePtr& m) {
    calls.push_back("second:" + TextAttribute(m, MessageAttributes::kSourceTransport));
  });
  // A null message reaches no handler.
  transport.OnMessageReceived(nullptr);
  EXPECT_TRUE(calls.empty());
  transport.OnMessageReceived(MakeLogMessage("x", RandomId()));
  // Connecting replaces the handler, so only the second one runs, and it sees the transport's
  // name.
  EXPECT_EQ(calls, std::vector<std::string>{"second:plain"});
}

TEST(BaseTransportTest, AHandlerThatWasNeverConnectedRaisesTheEmptyFunctionError) {
  PlainTransport transport;
  EXPECT_THROW(transport.OnMessageReceived(MakeLogMessage("x", RandomId())), std::bad_function_call);
}

}  // namespace
