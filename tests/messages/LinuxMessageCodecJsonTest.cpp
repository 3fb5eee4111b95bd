// flatc itself, run on our bytes: "flatc --json" reads what we encoded back to
// the same values, and "flatc -b" builds from JSON a Call that we decode.
// flatc is a Linux program, so these tests run on Linux only.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "messages/MessageCodec.h"
#include "messages/concrete/AckMessage.h"
#include "messages/concrete/CallVoiceStateChange.h"
#include "messages/concrete/Register.h"
#include "messages/concrete/SystemInfo.h"
#include "platform/Platform.h"
#include "tests/messages/MessageTestSupport.h"

namespace {

using namespace orx_test;
namespace C = Orx::Message::Messages::Concrete;
namespace I = Orx::Message::Messages::Interfaces;
namespace fs = std::filesystem;

#if defined(ORX_FLATC) && defined(ORX_TEST_SCHEMA)

// Gives each test its own temporary directory for flatc's input and output files. SetUp creates
// the directory, and TearDown removes it with its contents.
class LinuxMessageCodecJsonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A test skipped here still runs TearDown with dir_ empty, so nothing is removed.
    if (std::string(platform::OsName()) != "linux") GTEST_SKIP() << "flatc runs on Linux only";
    // The directory name joins the run's random seed and the test's name, so tests of one run
    // write to separate directories.
    dir_ = fs::temp_directory_path() / ("orx_flatc_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                        "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The error_code form of remove_all reports failure through ignored instead of throwing from
    // TearDown.
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

  // flatc's JSON of a buffer, white space removed. flatc does not verify its
  // input, so it only ever sees buffers our verifier accepted.
  std::string Json(const SharedBuffer& buffer) {
    EXPECT_TRUE(MessageCodec::Decode(buffer)) << "flatc is fed verified buffers only";
    const fs::path bin = dir_ / "message.bin";
    // The temporary stream is flushed and closed at the end of this statement, before flatc reads
    // the file.
    std::ofstream(bin, std::ios::binary)
        .write(reinterpret_cast<const char*>(GetBufferData(buffer)), static_cast<std::streamsize>(GetBufferSize(buffer)));
    // --raw-binary lets flatc read a buffer that has no file identifier, and the file after -- is
    // the binary to print. flatc names its output after the input, so message.bin becomes
    // message.json.
    Run(std::string(ORX_FLATC) + " --json --strict-json --raw-binary -o " + dir_.string() + " " + ORX_TEST_SCHEMA +
        " -- " + bin.string());
    std::string json = Read(dir_ / "message.json");
    // Spaces inside string values are removed too, so the expected substrings must not contain
    // any.
    json.erase(std::remove_if(json.begin(), json.end(), [](char c) { return c == ' ' || c == '\n'; }), json.end());
    return json;
  }

  SharedBuffer Binary(const std::string& json) {
    const fs::path file = dir_ / "built.json";
    std::ofstream(file) << json;
    // flatc -b names its output after the JSON file, which gives built.bin.
    Run(std::string(ORX_FLATC) + " -b -o " + dir_.string() + " " + ORX_TEST_SCHEMA + " " + file.string());
    const std::string bytes = Read(dir_ / "built.bin");
    return CopyToSharedBuffer(bytes.data(), bytes.size());
  }

 private:
  // ASSERT_EQ inside a helper returns only from the helper. The failing command is printed with
  // the failure.
  static void Run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }
  static std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // A missing file reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path dir_;
};

TEST_F(LinuxMessageCodecJsonTest, FlatcReadsOurAcknowledgementAndRegister) {
  auto ack = std::make_shared<C::Ack::AckMessage>();
  ack->Source = Sequence(1, 16);
  ack->Target = Sequence(200, 16);
  ack->Response = true;
  ack->TransactionId = 9;
  ack->Success = true;
  const std::string ackJson = Json(MessageCodec::Encode(*ack));
  // The comma after 1 keeps the match from passing on a longer number such as 12. The union's type
  // and its member print by name.
  for (const char* want : {"\"source\":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]", "\"is_response\":true",
                           "\"type\":1,", "\"transaction_id\":9", "\"category_type\":\"Acknowledgements\"",
                           "\"message_type\":\"AckMessage\"", "\"success\":true"}) {
    EXPECT_NE(ackJson.find(want), std::string::npos) << want << " in " << ackJson;
  }
  // Success is set but failure_reason is left alone, so only success appears in the JSON.
  EXPECT_EQ(ackJson.find("failure_reason"), std::string::npos) << ackJson;  // 0 is not written

  auto reg = std::make_shared<C::Service::Register>();
  reg->Source = Sequence(1, 16);
  // 3232235777 is above 2147483647, so this checks that the bridge id prints as an unsigned
  // number.
  reg->BridgeId = 3232235777u;
  reg->Categories = {9, 5, 3, 4};
  reg->ServiceName = "streaming_server";
  reg->ServiceType = 2;
  reg->MulticastListener = true;
  const std::string regJson = Json(MessageCodec::Encode(*reg));
  for (const char* want :
       {"\"type\":25,", "\"bridge_id\":3232235777", "\"category_type\":\"Service\"", "\"message_type\":\"Register\"",
        "\"categories\":[9,5,3,4]", "\"service_name\":\"streaming_server\"", "\"service_type\":2",
        "\"multicast_listener\":true"}) {
    EXPECT_NE(regJson.find(want), std::string::npos) << want << " in " << regJson;
  }
}

TEST_F(LinuxMessageCodecJsonTest, FlatcReadsOurVoiceStateChange) {
  auto info = std::make_shared<C::Call::SystemInfo>();
  info->SystemId = 7;
  info->Text = "12";
  auto voice = std::make_shared<C::Call::CallVoiceStateChange>();
  voice->Source = Sequence(1, 16);
  voice->SystemInfo = info;
  voice->CallType = EnumCallType_GroupCall;
  voice->SourceId = 1001;
  voice->TargetId = 9;
  voice->VoiceState = 18;
  voice->CallId = "77";
  const std::string json = Json(MessageCodec::Encode(*voice));
  // GroupCall prints as the number 1 in call_type, the same number the Call test below decodes as
  // EnumCallType_GroupCall.
  for (const char* want : {"\"message_type\":\"CallVoiceStateChange\"", "\"system_id\":7", "\"text\":\"12\"",
                           "\"call_type\":1", "\"source_radio_id\":1001", "\"target_radio_id\":9",
                           "\"voice_state\":18", "\"call_id\":\"77\""}) {
    EXPECT_NE(json.find(want), std::string::npos) << want << " in " << json;
  }
}

// A Call with two call infos, built by flatc from JSON alone.
TEST_F(LinuxMessageCodecJsonTest, CallBuiltByFlatcFromJsonDecodes) {
  // The source side leaves out field3, which then reads as 0. 16777215 is 0xFFFFFF, 4128 is
  // VoiceStateJoined | VoiceStateNoKeying, and call_state values 4 and 1 decode as InCall and
  // Setup.
  const SharedBuffer bytes = Binary(R"({
    "source": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16],
    "type": 2, "transaction_id": 5, "bridge_id": 77,
    "category_type": "BaseCall",
    "category": {
      "message_type": "Call",
      "message": {
        "call_type": 1, "call_state": 4, "call_flags": 1024,
        "source_system": {
          "system_info": {"system_id": 7, "text": "12"},
          "call_state": 4, "ip_address": [192, 168, 1, 20], "port": 50000, "call_id": "1234",
          "source_id": 1001, "target_id": 9, "voice_state": 32
        },
        "target_system": {
          "system_info": {"system_id": 8, "text": "3"},
          "call_state": 1, "ip_address": [10, 0, 0, 2], "field3": 5, "port": 50002, "call_id": "99",
          "source_id": 16777215, "target_id": 9, "voice_state": 4128
        }
      }
    }
  })");
  // Decode must accept flatc's buffer, and the cast checks that the view is a Call.
  auto call = std::dynamic_pointer_cast<I::Call::ICall>(MessageCodec::Decode(bytes));
  ASSERT_TRUE(call);
  EXPECT_EQ(call->GetType(), ORX_CALL);
  EXPECT_EQ(call->GetTransactionId(), 5u);
  EXPECT_EQ(call->GetBridgeId(), 77u);
  EXPECT_EQ(call->GetCallType(), EnumCallType_GroupCall);
  EXPECT_EQ(call->GetCallState(), EnumCallState_InCall);
  EXPECT_EQ(call->GetCallFlags(), 0x400u);

  struct Side {
    std::shared_ptr<I::Call::ICallSystemInfo> info;
    uint32_t systemId;
    const char* text;
    EnumCallState state;
    std::vector<uint8_t> ip;
    uint16_t field3, port;
    const char* callId;
    uint32_t source, target, voice;
  };
  // One row per call info: GetSourceSystem first, then GetTargetSystem.
  const Side sides[] = {
      {call->GetSourceSystem(), 7, "12", EnumCallState_InCall, {192, 168, 1, 20}, 0, 50000, "1234", 1001, 9, 32},
      {call->GetTargetSystem(), 8, "3", EnumCallState_Setup, {10, 0, 0, 2}, 5, 50002, "99", 0xFFFFFF, 9,
       VoiceStateJoined | VoiceStateNoKeying},
  };
  for (const Side& s : sides) {
    // The call id tells which side a failure belongs to.
    SCOPED_TRACE(s.callId);
    ASSERT_TRUE(s.info);
    ASSERT_TRUE(s.info->GetSystemInfo());
    EXPECT_EQ(s.info->GetSystemInfo()->GetSystemId(), s.systemId);
    EXPECT_EQ(s.info->GetSystemInfo()->GetText(), s.text);
    EXPECT_EQ(s.info->GetCallState(), s.state);
    EXPECT_EQ(s.info->GetIpAddress(), s.ip);
    EXPECT_EQ(s.info->GetField3(), s.field3);
    EXPECT_EQ(s.info->GetPort(), s.port);
    EXPECT_EQ(s.info->GetCallId(), s.callId);
    EXPECT_EQ(s.info->GetSourceId(), s.source);
    EXPECT_EQ(s.info->GetTargetId(), s.target);
    EXPECT_EQ(s.info->GetVoiceState(), s.voice);
  }
  // What we encode from the view, flatc reads back to the same call.
  const std::string json = Json(MessageCodec::Encode(*call));
  EXPECT_NE(json.find("\"call_id\":\"1234\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"voice_state\":4128"), std::string::npos) << json;
}

#endif

}  // namespace
