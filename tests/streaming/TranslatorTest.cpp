// The pass-through translators and the Kyx-Jov translator, with golden bytes
// worked out from the packet layouts.
#include <gtest/gtest.h>

#include "EndpointHarness.h"
#include "TestPackets.h"
#include "TranslatorHarness.h"
#include "streaming/JovCallEndpoint.h"
#include "streaming/KyxCallEndpoint.h"
#include "streaming/KyxJovTranslator.h"
#include "streaming/PassThroughTranslator.h"

using namespace Orx::Streaming;
using namespace Orx::Message::Messages;
using fixtures::Side;
using T = EnumJovBurstType;
using translator::Info;
using translator::JovWithBits;
using translator::KyxVoiceWithBits;
using translator::Recording;

namespace {

// Two recording endpoints: kyx has system 1, empty system text, ids 300/400 and the no-keying
// voice state; jov has system text "12" and ids 500/600. Translated packets carry the receiving
// endpoint's ids.
class TranslatorTest : public ::testing::Test {
 protected:
  LogCapture log;
  std::shared_ptr<Recording<KyxCallEndpoint>> kyx = Make<KyxCallEndpoint>(Info(1, "", 300, 400, VoiceStateNoKeying));
  std::shared_ptr<Recording<JovCallEndpoint>> jov = Make<JovCallEndpoint>(Info(2, "12", 500, 600));

  // Each endpoint gets a group call type and is initialized before use.
  template <class E>
  static std::shared_ptr<Recording<E>> Make(std::shared_ptr<fixtures::CallSide> info) {
    return translator::MakeRecording<E>(std::move(info));
  }
};

}  // namespace

// A KYX header, six bursts of lengths 20, 25, 25, 25, 34, 25 and a terminator become seven 67-byte
// JOV packets. Six come from the bursts and one closing packet comes from unkey, since the header
// and terminator are logged as ignored. Every packet carries system number 12 from jov's text and
// ids 500/600, and byte 22 counts 1 to 7. KYX voice bytes 32-51 land at 47-66, except that byte 47
// keeps only the low bit of its source (seed & 1, so 0 for seed 20). The closing packet's voice
// bytes are all zero.
TEST_F(TranslatorTest, KyxTransmissionBecomesSevenJovBursts) {
  // Without the no-keying bit the KYX voice header is not forwarded.
  kyx->SetCallInfo(Info(1, "", 300, 400));
  KyxJovTranslator t(nullptr, nullptr);
  const SharedBuffer header = packets::Kyx(0x01, 0, 0x80, 1, 2);
  // The header is handed to both keyup and packet; the queued count shows neither forwards it.
  t.OnLeftKeyup(header, kyx, jov);
  t.OnLeftPacket(header, kyx, jov);
  const uint8_t lengths[] = {20, 25, 25, 25, 34, 25};
  for (int i = 0; i < 6; ++i) t.OnLeftPacket(KyxVoiceWithBits(lengths[i], static_cast<uint8_t>(i * 20)), kyx, jov);
  t.OnLeftUnkey(kyx, jov);
  t.OnLeftPacket(packets::KyxTerminator(), kyx, jov);

  ASSERT_EQ(jov->queued.size(), 7u);
  for (std::size_t i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    const auto b = packets::Bytes(jov->queued[i]);
    ASSERT_EQ(b.size(), 67u);
    EXPECT_EQ(b[0], 0x01);
    EXPECT_EQ(b[1], 0x6F);
    EXPECT_EQ(ReadField(b, jov::kSystemNumber), 12u);
    EXPECT_EQ(b[8], 1);
    EXPECT_EQ(ReadField(b, jov::kSourceId), 500u);
    EXPECT_EQ(ReadField(b, jov::kTargetId), 600u);
    EXPECT_EQ(b[22], i + 1);
    EXPECT_EQ(b[35], 0x80);
    EXPECT_EQ(b[36], i == 6 ? 0x5E : 0x5D);
    if (i < 6) {
      const uint8_t seed = static_cast<uint8_t>(i * 20);
      EXPECT_EQ(b[47], seed & 1);
      for (std::size_t v = 1; v < 20; ++v) EXPECT_EQ(b[47 + v], static_cast<uint8_t>(seed + v));
    } else {
      EXPECT_EQ(std::vector<uint8_t>(b.begin() + 47, b.end()), std::vector<uint8_t>(20, 0));
    }
  }
  EXPECT_TRUE(log.Contains(LogLevel_Debug, "KyxJovTranslator::MapPacketLtoR - Ignoring RepeaterBurstDt: Voice Header (1)"));
  EXPECT_TRUE(log.Contains(LogLevel_Debug, "KyxJovTranslator::MapPacketLtoR - Ignoring RepeaterBurstDt: Voice Terminator (2)"));
}

// Under the fixture's no-keying voice state, a lone KYX header with packet type 0x81 is forwarded
// as one JOV packet with byte 22 = 9. The bit set at byte 40 marks kyx as in emergency.
TEST_F(TranslatorTest, KyxVoiceHeaderForwardedWhileNoKeying) {
  KyxJovTranslator t(nullptr, nullptr);
  SharedBuffer header = packets::Kyx(0x01, 0, 0x81, 1, 2);
  GetBufferData(header)[40] = 0x80;  // service options: emergency
  t.OnLeftPacket(header, kyx, jov);
  ASSERT_EQ(jov->queued.size(), 1u);
  const auto b = packets::Bytes(jov->queued[0]);
  EXPECT_EQ(b[22], 9);
  EXPECT_EQ(b[8], 3);
  EXPECT_EQ(b[25], 0x10);
  EXPECT_TRUE(kyx->GetEmergency());
}

// A JOV transmission becomes nine KYX packets: the header twice, six voice bursts, and a
// terminator made on unkey; the JOV terminator itself is ignored. Each burst is 32 bytes plus its
// burst length, for example 32 + 34 = 66 for the fifth.
TEST_F(TranslatorTest, JovTransmissionBecomesKyxHeadersBurstsAndTerminator) {
  KyxJovTranslator t(nullptr, nullptr);
  const SharedBuffer header = JovWithBits(T::VoiceHeader, 0);
  t.OnRightKeyup(header, jov, kyx);
  t.OnRightPacket(header, jov, kyx);
  for (int i = 0; i < 6; ++i) t.OnRightPacket(JovWithBits(static_cast<T>(1 + i), static_cast<uint8_t>(i * 20)), jov, kyx);
  t.OnRightUnkey(jov, kyx);
  t.OnRightPacket(JovWithBits(T::Terminator, 0), jov, kyx);

  ASSERT_EQ(kyx->queued.size(), 9u);
  std::vector<uint8_t> wantHeader(52, 0);
  wantHeader[0] = 0x80;
  // Source 300 is 0x012C and lands as 1 and 44 in bytes 7 and 8; target 400 is 0x0190 and lands as
  // 1 and 0x90 in bytes 10 and 11.
  wantHeader[8] = 44;   // 300
  wantHeader[7] = 1;
  wantHeader[10] = 1;   // 400 = 0x190
  wantHeader[11] = 0x90;
  wantHeader[12] = 2;
  wantHeader[18] = 0x80;
  wantHeader[19] = 0x5D;
  wantHeader[30] = 1;
  const uint8_t preamble[] = {0x00, 0x0A, 0x10, 0x08, 0x00, 0x60};
  std::copy(std::begin(preamble), std::end(preamble), wantHeader.begin() + 32);
  wantHeader[42] = 1;   // link control target 400
  wantHeader[43] = 0x90;
  wantHeader[45] = 1;   // link control source 300
  wantHeader[46] = 44;
  wantHeader[51] = 1;
  EXPECT_EQ(packets::Bytes(kyx->queued[0]), wantHeader);
  EXPECT_EQ(packets::Bytes(kyx->queued[1]), wantHeader);
  // The two headers have equal bytes yet compare unequal as buffers, so two separate buffers were
  // queued.
  EXPECT_NE(kyx->queued[0], kyx->queued[1]);

  const std::size_t lengths[] = {52, 57, 57, 57, 66, 57};
  const uint8_t burstLengths[] = {20, 25, 25, 25, 34, 25};
  // A constant per burst position; the low bit of the source's voice byte 47 is ORed into it.
  const uint8_t byte32[] = {0x40, 0x06, 0x06, 0x06, 0x16, 0x06};
  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const auto b = packets::Bytes(kyx->queued[2 + i]);
    ASSERT_EQ(b.size(), lengths[i]);
    EXPECT_EQ(b[0], 0x80);
    EXPECT_EQ(ReadField(b, kyx::kSourceId), 300u);
    EXPECT_EQ(ReadField(b, kyx::kTargetId), 400u);
    EXPECT_EQ(b[12], 2);
    EXPECT_EQ(b[17], 0);
    EXPECT_EQ(b[18], 0x80);
    EXPECT_EQ(b[19], 0x5D);
    EXPECT_EQ(b[30], 0x0A);
    EXPECT_EQ(b[31], burstLengths[i]);
    const uint8_t seed = static_cast<uint8_t>(i * 20);
    EXPECT_EQ(b[32], byte32[i] | (seed & 1));
    for (std::size_t v = 1; v < 20; ++v) EXPECT_EQ(b[32 + v], static_cast<uint8_t>(seed + v));
  }
  // The fifth burst (queue index 6) is the 66-byte form and also carries target 400 and source 300
  // in fields placed by kyx::At(56, ...).
  const auto burstE = packets::Bytes(kyx->queued[6]);
  EXPECT_EQ(ReadField(burstE, kyx::At(56, kyx::kLcTargetId)), 400u);
  EXPECT_EQ(ReadField(burstE, kyx::At(56, kyx::kLcSourceId)), 300u);

  // The terminator matches the header except byte 30, which is 2.
  auto wantTerminator = wantHeader;
  wantTerminator[30] = 2;
  EXPECT_EQ(packets::Bytes(kyx->queued[8]), wantTerminator);
  EXPECT_TRUE(log.Contains(LogLevel_Debug, "KyxJovTranslator::MapPacketRtoL - Ignoring Jov Voice Terminator"));
  EXPECT_TRUE(log.Contains(LogLevel_Debug, "EnumJovBurstType::VoiceHeader"));
}

// A JOV privacy header becomes one 52-byte KYX packet with byte 30 = 0. Its bytes 38-47 hold key
// id 5, the IV 11 22 33 44 and target 400 as 0x01, 0x90, followed by a CRC over those ten bytes.
// It also turns on kyx's privacy flag.
TEST_F(TranslatorTest, JovPrivacyHeaderBecomesKyxPiHeader) {
  KyxJovTranslator t(nullptr, nullptr);
  SharedBuffer privacy = packets::Jov(T::PrivacyHeader);
  WriteField(WritableBytesOf(privacy), jov::kPrivacyAlgorithm, 1);
  WriteField(WritableBytesOf(privacy), jov::kPrivacyKeyId, 5);
  WriteField(WritableBytesOf(privacy), jov::kPrivacyIv, 0x11223344);
  t.OnRightPacket(privacy, jov, kyx);
  ASSERT_EQ(kyx->queued.size(), 1u);
  const auto b = packets::Bytes(kyx->queued[0]);
  ASSERT_EQ(b.size(), 52u);
  EXPECT_EQ(b[30], 0);
  const std::vector<uint8_t> pi(b.begin() + 38, b.begin() + 48);
  EXPECT_EQ(pi, (std::vector<uint8_t>{0x21, 0x10, 0x05, 0x11, 0x22, 0x33, 0x44, 0x00, 0x01, 0x90}));
  EXPECT_EQ(ReadField(b, kyx::kPiCrc), ComputePiHeaderCrc(pi));
  EXPECT_TRUE(kyx->GetPrivacy());

  // A BurstF while private carries the IV of that burst in the 63-byte form.
  SharedBuffer burstF = JovWithBits(T::BurstF, 3);
  WriteField(WritableBytesOf(burstF), jov::kPrivacyIv, 0xCAFEF00D);
  // While privacy is on, a BurstF becomes the 63-byte form with byte 30 = 0x4A. It carries that
  // burst's own IV, and byte 61 repeats key id 5.
  t.OnRightPacket(burstF, jov, kyx);
  const auto f = packets::Bytes(kyx->queued[1]);
  ASSERT_EQ(f.size(), 63u);
  EXPECT_EQ(f[30], 0x4A);
  EXPECT_EQ(f[17], 0x80);
  EXPECT_EQ(ReadField(f, kyx::kBurstFPrivacyIv), 0xCAFEF00Du);
  EXPECT_EQ(f[61], 5);
  EXPECT_EQ(f[62], 0x20);
}

// A KYX PI header, five plain bursts and an encrypted BurstF of length 31 yield eight JOV packets.
// The first is a header with byte 22 = 8 carrying key id 9 and the PI IV; then come six bursts and
// a closing packet from unkey. The BurstF's IV is copied into both that burst and the closing
// packet, and jov ends with privacy off.
TEST_F(TranslatorTest, KyxPiHeaderThenVoiceCarriesPrivacyToJov) {
  KyxJovTranslator t(nullptr, nullptr);
  SharedBuffer pi = packets::Kyx(0x00, 0, 0x80, 1, 2);
  WriteField(WritableBytesOf(pi), kyx::kPiAlgorithm, 0x23);
  WriteField(WritableBytesOf(pi), kyx::kPiKeyId, 9);
  WriteField(WritableBytesOf(pi), kyx::kPiIv, 0x01020304);
  t.OnLeftPacket(pi, kyx, jov);
  SharedBuffer burstF = KyxVoiceWithBits(31, 0, 0x4A);
  WriteField(WritableBytesOf(burstF), kyx::kBurstFPrivacyIv, 0x0A0B0C0D);
  for (uint8_t len : {20, 25, 25, 25, 34}) t.OnLeftPacket(KyxVoiceWithBits(len, 0), kyx, jov);
  t.OnLeftPacket(burstF, kyx, jov);
  t.OnLeftUnkey(kyx, jov);
  ASSERT_EQ(jov->queued.size(), 8u);
  const auto header = packets::Bytes(jov->queued[0]);
  EXPECT_EQ(header[22], 8);
  EXPECT_EQ(header[27], 3);
  EXPECT_EQ(header[28], 9);
  EXPECT_EQ(ReadField(header, jov::kPrivacyIv), 0x01020304u);
  EXPECT_EQ(header[26], 0x0C);
  const auto f = packets::Bytes(jov->queued[6]);
  EXPECT_EQ(f[22], 6);
  EXPECT_EQ(ReadField(f, jov::kPrivacyIv), 0x0A0B0C0Du);
  const auto term = packets::Bytes(jov->queued[7]);
  EXPECT_EQ(term[22], 7);
  EXPECT_EQ(ReadField(term, jov::kPrivacyIv), 0x0A0B0C0Du);
  EXPECT_FALSE(jov->GetPrivacy());
}

// Packets shorter than their form are dropped. The cases are a length-34 burst cut to 60 of its 66
// bytes, a 20-byte KYX buffer, and a 66-byte JOV buffer, one short of 67. The two checked logs
// report the dropped size at trace.
TEST_F(TranslatorTest, ShortPacketsAreDroppedUnread) {
  KyxJovTranslator t(nullptr, nullptr);
  SharedBuffer shortE = packets::Kyx(0x0A, 34, 0x80);
  SharedBuffer cut = CopyToSharedBuffer(GetBufferData(shortE), 60);
  t.OnLeftPacket(cut, kyx, jov);
  t.OnLeftPacket(MakeSharedBuffer(20), kyx, jov);
  t.OnRightPacket(MakeSharedBuffer(66), jov, kyx);
  EXPECT_TRUE(jov->queued.empty());
  EXPECT_TRUE(kyx->queued.empty());
  EXPECT_TRUE(log.Contains(LogLevel_Trace, "KyxJovTranslator::MapPacketLtoR - Dropping a packet of 60 bytes"));
  EXPECT_TRUE(log.Contains(LogLevel_Trace, "KyxJovTranslator::MapPacketRtoL - Dropping a packet of 66 bytes"));
}

// With JOV on the left, the wrapper gives the same results as the inner KyxJovTranslator with the
// sides exchanged. JOV input yields header, header, a 52-byte burst and a terminator; KYX voice on
// the right yields burst A and a terminator.
TEST_F(TranslatorTest, SwappedSidesTranslateAJovLeftSide) {
  // JOV on the left, KYX on the right.
  SwappedSidesTranslator t(nullptr, nullptr, std::make_shared<KyxJovTranslator>(nullptr, nullptr));
  t.OnLeftKeyup(JovWithBits(T::VoiceHeader, 0), jov, kyx);
  t.OnLeftPacket(JovWithBits(T::BurstA, 0), jov, kyx);
  t.OnLeftUnkey(jov, kyx);
  ASSERT_EQ(kyx->queued.size(), 4u);
  EXPECT_EQ(GetBufferSize(kyx->queued[2]), 52u);
  EXPECT_EQ(GetBufferData(kyx->queued[3])[30], 2);

  t.OnRightKeyup(packets::KyxVoice(), kyx, jov);
  t.OnRightPacket(packets::KyxVoice(20), kyx, jov);
  t.OnRightUnkey(kyx, jov);
  ASSERT_EQ(jov->queued.size(), 2u);
  EXPECT_EQ(packets::BurstOf(jov->queued[0]), T::BurstA);
  EXPECT_EQ(packets::BurstOf(jov->queued[1]), T::Terminator);
}

// Only OnLeftPacket forwards; keyup and unkey queue nothing. The queued copy gets the receiver's
// ids 300/400, while the received buffer's bytes stay as before.
TEST_F(TranslatorTest, KyxPassThroughRewritesIds) {
  auto other = Make<KyxCallEndpoint>(Info(3, "", 300, 400));
  KyxKyxTranslator t(nullptr, nullptr);
  SharedBuffer received = packets::Kyx(0x0A, 20, 0x80, 100, 200);
  const auto before = packets::Bytes(received);
  t.OnLeftPacket(received, kyx, other);
  t.OnLeftKeyup(received, kyx, other);
  t.OnLeftUnkey(kyx, other);
  ASSERT_EQ(other->queued.size(), 1u);
  auto want = before;
  WriteField(want, kyx::kSourceId, 300);
  WriteField(want, kyx::kTargetId, 400);
  EXPECT_EQ(packets::Bytes(other->queued[0]), want);
  EXPECT_EQ(packets::Bytes(received), before);
}

// The receiver's ids and a system number taken from its text are written in: "12" gives 12 and
// "-1" gives 0xFFFF. Text that is not a decimal number, including the empty string, leaves the
// received 0xABCD. Byte 22 keeps the terminator's 7.
TEST_F(TranslatorTest, JovPassThroughRewritesIdsAndSystemNumber) {
  struct Case {
    const char* text;
    uint16_t want;
  };
  for (const Case& c : {Case{"12", 0x000C}, Case{"-1", 0xFFFF}, Case{"x", 0xABCD}, Case{"", 0xABCD}}) {
    SCOPED_TRACE(c.text);
    auto other = Make<JovCallEndpoint>(Info(3, c.text, 700, 800));
    JovJovTranslator t(nullptr, nullptr);
    SharedBuffer received = packets::Jov(T::Terminator);
    WriteField(WritableBytesOf(received), jov::kSystemNumber, 0xABCD);
    t.OnRightPacket(received, jov, other);
    ASSERT_EQ(other->queued.size(), 1u);
    const auto b = packets::Bytes(other->queued[0]);
    EXPECT_EQ(ReadField(b, jov::kSystemNumber), c.want);
    EXPECT_EQ(ReadField(b, jov::kSourceId), 700u);
    EXPECT_EQ(ReadField(b, jov::kTargetId), 800u);
    EXPECT_EQ(b[22], 7);
  }
  EXPECT_TRUE(log.Contains(LogLevel_Debug, "System text \"x\" is not a decimal number"));
}
