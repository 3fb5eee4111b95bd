/*
 * Checks the radio adapter's text-to-message path. A call command is parsed into a call message,
 * encoded and decoded with MessageCodec, and read back through the ICall interface. The tests also
 * cover bad command words, the one-line description of a bus message, and reading bus settings
 * from an XML file. Each test builds its own input, so they share no state and can run in any
 * order.
 */
#include "tools/radioadapter/RadioCall.h"

#include <gtest/gtest.h>

#include <fstream>

#include "messages/MessageCodec.h"
#include "messages/concrete/CallVoiceStateChange.h"
#include "messages/concrete/SystemInfo.h"
#include "tools/radioadapter/BusSettings.h"

namespace Orx::Tools {
namespace {

using namespace Orx::Message::Messages;

TEST(RadioCallTest, CommandCrossesTheCodecIntact) {
  std::string error;
  // Words are key=value pairs, and a leading space is tolerated. Keys with an "s." prefix fill the
  // source system and keys with "t." fill the target system; s.addr is split into four IP bytes
  // and a port.
  auto call = ParseCallCommand(
      " type=private state=4 flags=0x400 s.sys=101 s.src=1001 s.tgt=2002 s.addr=127.0.0.1:41001 s.voice=0x20 "
      "s.state=4 s.callid=77 t.sys=202 t.src=2002 t.tgt=1001 t.addr=127.0.0.2:41002 t.voice=0x1020 t.state=1 "
      "t.callid=88 t.text=12",
      &error);
  ASSERT_TRUE(call) << error;
  // These fields are not set by the command, so they are filled in by hand before encoding and
  // then checked after the round trip.
  call->BridgeId = 5;
  call->Source = std::vector<uint8_t>(16, 0xAB);
  call->TransactionId = 3;
  // The cast gives an empty pointer if the decoded message is not a call, so the ASSERT below
  // stops the test before any getter is used.
  const auto decoded = std::dynamic_pointer_cast<Interfaces::Call::ICall>(MessageCodec::Decode(MessageCodec::Encode(*call)));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->GetBridgeId(), 5u);
  EXPECT_EQ(decoded->GetCallType(), EnumCallType_PrivateCall);
  // The number in state=4 comes back as EnumCallState_InCall, and t.state=1 comes back as
  // EnumCallState_Setup.
  EXPECT_EQ(decoded->GetCallState(), EnumCallState_InCall);
  EXPECT_EQ(decoded->GetCallFlags(), 0x400u);
  const auto s = decoded->GetSourceSystem();
  const auto t = decoded->GetTargetSystem();
  ASSERT_TRUE(s && t && s->GetSystemInfo() && t->GetSystemInfo());
  EXPECT_EQ(s->GetSystemInfo()->GetSystemId(), 101u);
  EXPECT_EQ(s->GetIpAddress(), std::vector<uint8_t>({127, 0, 0, 1}));
  EXPECT_EQ(s->GetPort(), 41001);
  EXPECT_EQ(s->GetVoiceState(), 0x20u);
  // The number in callid=77 is kept as the string "77", and t.text=12 becomes the text "12".
  EXPECT_EQ(s->GetCallId(), "77");
  EXPECT_EQ(t->GetSystemInfo()->GetText(), "12");
  EXPECT_EQ(t->GetVoiceState(), 0x1020u);
  EXPECT_EQ(t->GetCallState(), EnumCallState_Setup);
  EXPECT_EQ(t->GetSourceId(), 2002u);
}

TEST(RadioCallTest, BadWordsAreRefusedAndMissingPartsLeftOut) {
  struct Case { const char* words; bool ok; };
  // In order, the refused cases are: an unknown type, an address with three parts, an unknown
  // prefixed key, a non-numeric state, a word without '=', and port 70000, which is above the
  // 65535 limit.
  const Case cases[] = {{"type=group s.sys=1 t.sys=2", true}, {"type=bogus", false},   {"s.addr=1.2.3:4", false},
                        {"s.nope=1", false},                    {"state=x", false},      {"loose", false},
                        {"s.addr=127.0.0.1:70000", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    std::string error;
    EXPECT_EQ(ParseCallCommand(c.words, &error) != nullptr, c.ok) << error;
  }
  // A null error pointer is accepted. "nosource" removes the source system entirely. Target keys
  // without t.sys give a target that has no system info.
  auto call = ParseCallCommand("nosource t.src=4", nullptr);
  ASSERT_TRUE(call);
  EXPECT_FALSE(call->GetSourceSystem());
  EXPECT_FALSE(call->GetTargetSystem()->GetSystemInfo());
}

TEST(RadioCallTest, VoiceStateMessageIsDescribedOnOneLine) {
  Concrete::Call::CallVoiceStateChange m;
  auto system = std::make_shared<Concrete::Call::SystemInfo>();
  system->SystemId = 101;
  m.SystemInfo = system;
  m.CallType = EnumCallType_GroupCall;
  m.SourceId = 1001;
  m.TargetId = 9;
  m.VoiceState = 16;
  m.CallId = "77";
  m.BridgeId = 1;
  m.Source = std::vector<uint8_t>(16, 1);
  const auto decoded = MessageCodec::Decode(MessageCodec::Encode(m));
  ASSERT_TRUE(decoded);
  // The call type is printed by its enum identifier, and the fields follow a fixed order with a
  // leading "voice".
  EXPECT_EQ(DescribeBusMessage(*decoded),
            "voice system=101 type=EnumCallType_GroupCall source=1001 target=9 state=16 callid=77 bridge=1");
}

TEST(RadioCallTest, BusSettingsComeFromTheSettingsFile) {
  const std::string path = std::string(ORX_BINARY_DIR) + "/radioadapter_settings.xml";
  // The temporary ofstream is destroyed at the end of the statement, which flushes and closes the
  // file before ReadBusSettings opens it.
  std::ofstream(path) << "<Orx><OrxId>7</OrxId><Transports><unicast_udp_port>17999</unicast_udp_port>"
                         "<udp_multicast_address>239.255.1.2</udp_multicast_address>"
                         "<multicast_starting_port>18000</multicast_starting_port></Transports></Orx>";
  std::string error;
  const auto s = ReadBusSettings(path, &error);
  ASSERT_TRUE(s) << error;
  EXPECT_EQ(s->bridgeId, 7u);
  // The file gives no broker address, so "localhost" is the value the reader fills in.
  EXPECT_EQ(s->brokerAddress, "localhost");
  EXPECT_EQ(s->brokerPort, 17999);
  EXPECT_EQ(s->multicastGroup, "239.255.1.2");
  // CategoryPort(3) is 18002, which is the starting port 18000 plus the category minus one.
  EXPECT_EQ(s->CategoryPort(3), 18002);
  EXPECT_FALSE(ReadBusSettings(path + ".missing", &error));
  // The file is rewritten with port 0 and then -1; both must be refused, with an error that begins
  // with the file path and ": ".
  for (const char* port : {"0", "-1"}) {
    SCOPED_TRACE(port);
    std::ofstream(path) << "<Orx><Transports><unicast_udp_port>" << port << "</unicast_udp_port></Transports></Orx>";
    EXPECT_FALSE(ReadBusSettings(path, &error));
    EXPECT_NE(error.find(path + ": "), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace Orx::Tools
