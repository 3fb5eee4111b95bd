// Every prefix and every single-byte change of valid buffers of every message
// type either decodes or fails cleanly; under the sanitizers any read outside
// the buffer stops the test. A buffer that decodes is encoded again, which
// reads every getter of the view, sub-tables included.

#include <gtest/gtest.h>

#include "messages/MessageCodec.h"
#include "tests/messages/OracleMessages.h"

#ifdef ORX_HAVE_TEST_SCHEMA

namespace {

using namespace orx_test;

// Decodes a copy of exactly these bytes (so the sanitizers see its end) and,
// when it verifies, reads it all.
bool DecodesAndReads(const std::vector<uint8_t>& bytes) {
  const auto view = MessageCodec::Decode(BufferOf(bytes));
  if (!view) return false;
  const SharedBuffer again = MessageCodec::Encode(*view);
  EXPECT_GT(GetBufferSize(again), 0u);
  (void)MessageTypeName(view->GetType());
  (void)view->GetSourceId();
  (void)view->GetTargetId();
  return true;
}

// One test per message type, so that CTest runs them side by side.
class MessageCodecRobustnessTest : public ::testing::TestWithParam<MessageType> {};

// Every value of every byte for one message of each category and of each
// sub-table; for the others the single-bit flips and the extreme values, which
// keep the run short under the sanitizers.
bool Exhaustive(MessageType type) {
  switch (type) {
    case ORX_ACKMESSAGE:
    case ORX_REGISTER:
    case ORX_SHUTDOWN:
    case ORX_LOGMESSAGE:
    case ORX_MANAGERPRESENCEINFO:
    case ORX_CALLVOICESTATECHANGE:
    case ORX_CONFIGSETREQUEST:
    case ORX_CALLREGISTRATIONREQUEST:
    case ORX_MIGRATIONSTATUS:
    case ORX_EVENTKYXCONNSTATUS:
      return true;
    default:
      return false;
  }
}

std::vector<uint8_t> ChangesOf(uint8_t original, bool exhaustive) {
  std::vector<uint8_t> values;
  if (exhaustive) {
    for (int v = 0; v < 256; ++v) values.push_back(static_cast<uint8_t>(v));
  } else {
    for (int bit = 0; bit < 8; ++bit) values.push_back(static_cast<uint8_t>(original ^ (1 << bit)));
    values.insert(values.end(), {0x00, 0xFF, 0x7F, 0x80, static_cast<uint8_t>(original + 1),
                                 static_cast<uint8_t>(original - 1)});
  }
  return values;
}

TEST_P(MessageCodecRobustnessTest, EveryPrefixAndSingleByteChangeDecodesOrFailsCleanly) {
  std::vector<uint8_t> bytes = BytesOf(BuildOracle(GetParam()));
  ASSERT_TRUE(DecodesAndReads(bytes));
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    // A cut tree cannot verify: the tables end at the buffer's end.
    EXPECT_FALSE(DecodesAndReads(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n))));
  }

  std::size_t rejected = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const uint8_t original = bytes[i];
    for (uint8_t value : ChangesOf(original, Exhaustive(GetParam()))) {
      if (value == original) continue;
      bytes[i] = value;
      if (!DecodesAndReads(bytes)) ++rejected;
    }
    bytes[i] = original;
  }
  EXPECT_GT(rejected, 0u);
}

std::vector<MessageType> AllTypes() {
  std::vector<MessageType> types;
  for (const OracleCase& c : OracleCases()) types.push_back(c.type);
  return types;
}

INSTANTIATE_TEST_SUITE_P(EveryType, MessageCodecRobustnessTest, ::testing::ValuesIn(AllTypes()),
                         [](const ::testing::TestParamInfo<MessageType>& info) { return MessageTypeName(info.param); });

}  // namespace

#endif  // ORX_HAVE_TEST_SCHEMA
