// The emergency and privacy signalling and the call marking that the Kyx-Jov
// translator carries between the two systems, one short scene per rule: what
// the talking side's bursts set, what an unkey clears, and which built
// packets carry the flags.
#include <gtest/gtest.h>

#include <functional>

#include "LogCapture.h"
#include "TranslatorHarness.h"
#include "streaming/JovCallEndpoint.h"
#include "streaming/KyxCallEndpoint.h"
#include "streaming/KyxJovTranslator.h"

using namespace Orx::Streaming;
using namespace Orx::Message::Messages;
using T = EnumJovBurstType;
using translator::Info;
using translator::Recording;

namespace {

// The two recording endpoints and the translator between them; the test calls the translator's
// handlers itself and reads what each endpoint queued.
struct Scene {
  std::shared_ptr<Recording<KyxCallEndpoint>> kyx;
  std::shared_ptr<Recording<JovCallEndpoint>> jov;
  // The translator is built with two null arguments; every scene hands it the endpoints directly.
  KyxJovTranslator t{nullptr, nullptr};
};

// Which endpoint's queue a packet was put into: the one toward the KYX system
// or the one toward the JOV system.
enum class To { Kyx, Jov };
// Byte offset of the packet numbered packet in that queue, under mask.
struct ByteCheck {
  // Selects the recorded queue of the KYX or the JOV endpoint.
  To queue;
  std::size_t packet;
  std::size_t offset;
  uint8_t mask;
  // Compared with the byte ANDed with mask, so only the masked bits count.
  uint8_t want;
};
enum class Flag { KyxEmergency, JovEmergency, KyxPrivacy, JovPrivacy };
struct FlagCheck {
  Flag flag;
  bool want;
};

// play runs the scene; the byte checks and then the flag checks run on what it left behind.
struct Case {
  const char* name;
  EnumCallType callType;
  std::function<void(Scene&)> play;
  std::vector<ByteCheck> bytes;
  std::vector<FlagCheck> flags;
};

// A JOV burst with the given bytes 25 and 26 of its flags word (byte 25 bit
// 0x10: emergency; byte 26 bit 0x08: privacy).
SharedBuffer Jov(T type, uint8_t byte25 = 0, uint8_t byte26 = 0, uint8_t callType = jov::kCallTypeGroup) {
  // Bytes 25 and 26 are overwritten after the packet is built, so callers get exactly the flag
  // bits they pass.
  SharedBuffer p = packets::Jov(type, callType);
  GetBufferData(p)[25] = byte25;
  GetBufferData(p)[26] = byte26;
  return p;
}

SharedBuffer JovPrivacyHeader(uint8_t algorithm) {
  SharedBuffer p = Jov(T::PrivacyHeader);
  WriteField(WritableBytesOf(p), jov::kPrivacyAlgorithm, algorithm);
  return p;
}

// A KYX voice header whose link control has the given service options.
SharedBuffer KyxHeader(uint8_t serviceOptions) {
  // KYX data type 0x01 builds a voice header, whose link control sits at the header offset.
  SharedBuffer p = packets::Kyx(0x01);
  WriteField(WritableBytesOf(p), kyx::At(kyx::kHeaderLinkControlOffset, kyx::kLcServiceOptions), serviceOptions);
  return p;
}

// A KYX BurstE (burst length 34) with service options written as if its link
// control started at lcOffset.
SharedBuffer KyxBurstE(std::size_t lcOffset, uint8_t serviceOptions) {
  // Data type 0x0A with burst length 34 is a BurstE; lcOffset lets a test write the service
  // options where a BurstE's link control really is or where a header's would be.
  SharedBuffer p = packets::Kyx(0x0A, kyx::kBurstLengthE);
  WriteField(WritableBytesOf(p), kyx::At(lcOffset, kyx::kLcServiceOptions), serviceOptions);
  return p;
}

SharedBuffer KyxPiHeader(uint8_t algorithmByte) {
  // Data type 0x00 is used here for the KYX PI header.
  SharedBuffer p = packets::Kyx(0x00);
  WriteField(WritableBytesOf(p), kyx::kPiAlgorithm, algorithmByte);
  return p;
}

constexpr uint8_t kEmergencyByte25 = 0x10;
constexpr uint8_t kPrivacyByte26 = 0x08;
constexpr uint8_t kLcEmergency = kyx::kServiceOptionEmergency;
constexpr uint8_t kLcPrivacy = kyx::kServiceOptionPrivacy;
// Offsets of the link control's fields in a KYX header and in a KYX BurstE.
constexpr std::size_t kHeaderFlco = 38;
// The feature set and options follow the FLCO byte, so a header's link control covers bytes 38 to
// 40 and a BurstE's bytes 56 to 58.
constexpr std::size_t kHeaderFeatureSet = 39;
constexpr std::size_t kHeaderOptions = 40;
constexpr std::size_t kBurstEFlco = 56;
constexpr std::size_t kBurstEFeatureSet = 57;
constexpr std::size_t kBurstEOptions = 58;

bool Read(const Scene& s, Flag flag) {
  switch (flag) {
    case Flag::KyxEmergency: return s.kyx->GetEmergency();
    case Flag::JovEmergency: return s.jov->GetEmergency();
    case Flag::KyxPrivacy: return s.kyx->GetPrivacy();
    case Flag::JovPrivacy: return s.jov->GetPrivacy();
  }
  // Reached only for a value that is not one of the four enumerators.
  return false;
}

const char* Name(Flag flag) {
  switch (flag) {
    case Flag::KyxEmergency: return "KYX emergency";
    case Flag::JovEmergency: return "JOV emergency";
    case Flag::KyxPrivacy: return "KYX privacy";
    case Flag::JovPrivacy: return "JOV privacy";
  }
  return "";
}

void Play(const Case& c) {
  SCOPED_TRACE(c.name);
  Scene s;
  // Each case gets new endpoints and a new translator, so no flag or queued packet carries over
  // between cases.
  s.kyx = translator::MakeRecording<KyxCallEndpoint>(Info(1, "", 300, 400, VoiceStateNoKeying), c.callType);
  s.jov = translator::MakeRecording<JovCallEndpoint>(Info(2, "12", 500, 600), c.callType);
  c.play(s);
  for (const ByteCheck& b : c.bytes) {
    const auto& queue = b.queue == To::Kyx ? s.kyx->queued : s.jov->queued;
    SCOPED_TRACE(std::string(b.queue == To::Kyx ? "to KYX" : "to JOV") + " packet " + std::to_string(b.packet) +
                 " byte " + std::to_string(b.offset));
    // The size checks make a missing packet or short buffer fail the case instead of reading past
    // its end.
    ASSERT_LT(b.packet, queue.size());
    ASSERT_LT(b.offset, GetBufferSize(queue[b.packet]));
    EXPECT_EQ(GetBufferData(queue[b.packet])[b.offset] & b.mask, b.want);
  }
  // Flags are read after the byte checks, so they show the state the scene ended in.
  for (const FlagCheck& f : c.flags) EXPECT_EQ(Read(s, f.flag), f.want) << Name(f.flag);
}

}  // namespace

TEST(KyxJovSignallingTest, Emergency) {
  const Case cases[] = {
      {"JOV emergency learned from byte 25 of a burst", EnumCallType_GroupCall,
       [](Scene& s) { s.t.OnRightPacket(Jov(T::BurstA, kEmergencyByte25), s.jov, s.kyx); },
       {},
       {{Flag::JovEmergency, true}}},
      {"JOV emergency learned also from a burst that is then dropped", EnumCallType_GroupCall,
       [](Scene& s) { s.t.OnRightPacket(Jov(T::Terminator, kEmergencyByte25), s.jov, s.kyx); },
       {},
       {{Flag::JovEmergency, true}}},
      {"JOV emergency cleared by a later burst without it", EnumCallType_GroupCall,
       [](Scene& s) {
         // Each JOV burst sets the JOV emergency from its own byte 25, so the BurstE without the
         // bit clears it; the check reads the third packet queued toward KYX, the translated
         // BurstE, for a cleared emergency option.
         s.t.OnRightPacket(Jov(T::BurstA, kEmergencyByte25), s.jov, s.kyx);
         s.t.OnRightPacket(Jov(T::BurstB), s.jov, s.kyx);
         s.t.OnRightPacket(Jov(T::BurstE), s.jov, s.kyx);
       },
       {{To::Kyx, 2, kBurstEOptions, kLcEmergency, 0}},
       {{Flag::JovEmergency, false}}},
      {"KYX BurstE link control carries the JOV emergency", EnumCallType_GroupCall,
       [](Scene& s) { s.t.OnRightPacket(Jov(T::BurstE, kEmergencyByte25), s.jov, s.kyx); },
       {{To::Kyx, 0, kBurstEOptions, kLcEmergency, kLcEmergency}},
       {}},
      {"KYX voice headers carry the JOV emergency", EnumCallType_GroupCall,
       [](Scene& s) {
         // The emergency is set on the JOV endpoint directly; both KYX headers that the key-up
         // queues, at 0 and 1, carry it in their link control options.
         s.jov->SetEmergency(true);
         s.t.OnRightKeyup(Jov(T::VoiceHeader), s.jov, s.kyx);
       },
       {{To::Kyx, 0, kHeaderOptions, kLcEmergency, kLcEmergency},
        {To::Kyx, 1, kHeaderOptions, kLcEmergency, kLcEmergency}},
       {}},
      {"KYX voice terminator carries the JOV emergency, then the JOV unkey clears it", EnumCallType_GroupCall,
       [](Scene& s) {
         // The KYX terminator queued by the unkey, data type 2 at index 1, still carries the
         // emergency; only after it is built does the unkey clear the JOV flag.
         s.t.OnRightPacket(Jov(T::BurstA, kEmergencyByte25), s.jov, s.kyx);
         s.t.OnRightUnkey(s.jov, s.kyx);
       },
       {{To::Kyx, 1, kyx::kDataType.offset, 0xFF, 2}, {To::Kyx, 1, kHeaderOptions, kLcEmergency, kLcEmergency}},
       {{Flag::JovEmergency, false}}},
      {"KYX emergency learned from a voice header marks the JOV bursts", EnumCallType_GroupCall,
       [](Scene& s) {
         // The KYX header sets the KYX emergency, and both JOV packets, from the header and from
         // the BurstA, get bit 0x10 in byte 25.
         s.t.OnLeftPacket(KyxHeader(kLcEmergency), s.kyx, s.jov);
         s.t.OnLeftPacket(packets::KyxVoice(kyx::kBurstLengthA), s.kyx, s.jov);
       },
       {{To::Jov, 0, 25, kEmergencyByte25, kEmergencyByte25}, {To::Jov, 1, 25, kEmergencyByte25, kEmergencyByte25}},
       {{Flag::KyxEmergency, true}}},
      {"the JOV terminator keeps the KYX emergency", EnumCallType_GroupCall,
       [](Scene& s) {
         // The JOV terminator that the KYX unkey queues, burst type 7 at index 1, is still marked
         // before the flag is cleared.
         s.t.OnLeftPacket(KyxHeader(kLcEmergency), s.kyx, s.jov);
         s.t.OnLeftUnkey(s.kyx, s.jov);
       },
       {{To::Jov, 1, jov::kBurstType.offset, 0xFF, 7}, {To::Jov, 1, 25, kEmergencyByte25, kEmergencyByte25}},
       {}},
      {"KYX emergency cleared at the KYX unkey", EnumCallType_GroupCall,
       [](Scene& s) {
         // The unkey clears the KYX emergency, so the burst after the new key-up, at index 2, goes
         // out without bit 0x10.
         s.t.OnLeftPacket(KyxHeader(kLcEmergency), s.kyx, s.jov);
         s.t.OnLeftUnkey(s.kyx, s.jov);
         s.t.OnLeftKeyup(packets::KyxVoice(), s.kyx, s.jov);
         s.t.OnLeftPacket(packets::KyxVoice(kyx::kBurstLengthA), s.kyx, s.jov);
       },
       {{To::Jov, 2, 25, kEmergencyByte25, 0}},
       {{Flag::KyxEmergency, false}}},
  };
  for (const Case& c : cases) Play(c);
}

TEST(KyxJovSignallingTest, Privacy) {
  // JOV byte 26 bit 0x08 makes the KYX side private: headers get the privacy feature set ID and
  // the privacy service option; bit 0x04 alone does not.
  const Case cases[] = {
      {"JOV key-up with privacy bit 3 makes private KYX headers", EnumCallType_GroupCall,
       [](Scene& s) { s.t.OnRightKeyup(Jov(T::VoiceHeader, 0, kPrivacyByte26), s.jov, s.kyx); },
       {{To::Kyx, 0, kHeaderFeatureSet, 0xFF, kyx::kFeatureSetIdPrivacy},
        {To::Kyx, 0, kHeaderOptions, kLcPrivacy, kLcPrivacy},
        {To::Kyx, 1, kHeaderOptions, kLcPrivacy, kLcPrivacy}},
       {{Flag::KyxPrivacy, true}}},
      {"JOV key-up with bit 2 alone is not private", EnumCallType_GroupCall,
       [](Scene& s) { s.t.OnRightKeyup(Jov(T::VoiceHeader, 0, 0x04), s.jov, s.kyx); },
       {{To::Kyx, 0, kHeaderFeatureSet, 0xFF, 0}, {To::Kyx, 0, kHeaderOptions, kLcPrivacy, 0}},
       {{Flag::KyxPrivacy, false}}},
      {"KYX privacy cleared at the JOV unkey, after its terminator", EnumCallType_GroupCall,
       [](Scene& s) {
         // The unkey's terminator at index 2 still carries privacy; the KYX flag is cleared only
         // afterwards, so the later BurstA queued at index 5 lacks the privacy marker.
         s.t.OnRightKeyup(Jov(T::VoiceHeader, 0, kPrivacyByte26), s.jov, s.kyx);
         s.t.OnRightUnkey(s.jov, s.kyx);
         s.t.OnRightKeyup(Jov(T::VoiceHeader), s.jov, s.kyx);
         s.t.OnRightPacket(Jov(T::BurstA), s.jov, s.kyx);
       },
       {{To::Kyx, 2, kHeaderOptions, kLcPrivacy, kLcPrivacy},
        {To::Kyx, 5, kyx::kVoicePrivacyMarker.offset, 0xFF, 0}},
       {{Flag::KyxPrivacy, false}}},
      {"KYX BurstE marks privacy in byte 17 and its link control", EnumCallType_GroupCall,
       [](Scene& s) {
         // Privacy set on the KYX endpoint marks the translated BurstE three ways: the voice
         // privacy marker, the privacy feature set ID and the link control privacy option.
         s.kyx->SetPrivacy(true);
         s.t.OnRightPacket(Jov(T::BurstE), s.jov, s.kyx);
       },
       {{To::Kyx, 0, kyx::kVoicePrivacyMarker.offset, 0xFF, kyx::kVoicePrivacyMarkerValue},
        {To::Kyx, 0, kBurstEFeatureSet, 0xFF, kyx::kFeatureSetIdPrivacy},
        {To::Kyx, 0, kBurstEOptions, kLcPrivacy, kLcPrivacy}},
       {}},
      {"KYX BurstE of a clear call has no byte 17 mark", EnumCallType_GroupCall,
       [](Scene& s) { s.t.OnRightPacket(Jov(T::BurstE), s.jov, s.kyx); },
       {{To::Kyx, 0, kyx::kVoicePrivacyMarker.offset, 0xFF, 0}},
       {}},
      {"JOV privacy header algorithm masked to 3 bits in the KYX PI header", EnumCallType_GroupCall,
       [](Scene& s) { s.t.OnRightPacket(JovPrivacyHeader(0x0D), s.jov, s.kyx); },
       {{To::Kyx, 0, kyx::kPiAlgorithm.offset, 0xFF, kyx::kPiAlgorithmBase | 0x05}},
       {{Flag::KyxPrivacy, true}}},
      {"KYX PI header algorithm masked to 3 bits in the JOV privacy header", EnumCallType_GroupCall,
       [](Scene& s) { s.t.OnLeftPacket(KyxPiHeader(0xFD), s.kyx, s.jov); },
       {{To::Jov, 0, jov::kPrivacyAlgorithm.offset, 0xFF, 0x05}},
       {{Flag::JovPrivacy, true}}},
      {"KYX key-up clears the JOV side's privacy", EnumCallType_GroupCall,
       [](Scene& s) {
         // Privacy set on the JOV endpoint before a KYX key-up does not survive it.
         s.jov->SetPrivacy(true);
         s.t.OnLeftKeyup(packets::KyxVoice(), s.kyx, s.jov);
       },
       {},
       {{Flag::JovPrivacy, false}}},
  };
  for (const Case& c : cases) Play(c);
}

// Link control must be read at the BurstE's own offset; the same bytes at the header's offset are
// voice, so they set no flag and mark no JOV byte.
TEST(KyxJovSignallingTest, KyxBurstELinkControl) {
  const Case cases[] = {
      {"BurstE link control read at its own offset", EnumCallType_GroupCall,
       [](Scene& s) { s.t.OnLeftPacket(KyxBurstE(kyx::kBurstELinkControlOffset, kLcEmergency | kLcPrivacy), s.kyx, s.jov); },
       {{To::Jov, 0, 25, kEmergencyByte25, kEmergencyByte25}, {To::Jov, 0, 26, 0x0C, 0x0C}},
       {{Flag::KyxEmergency, true}, {Flag::JovPrivacy, true}}},
      {"BurstE bytes at the header's link-control offset are voice", EnumCallType_GroupCall,
       [](Scene& s) { s.t.OnLeftPacket(KyxBurstE(kyx::kHeaderLinkControlOffset, kLcEmergency | kLcPrivacy), s.kyx, s.jov); },
       {{To::Jov, 0, 25, kEmergencyByte25, 0}, {To::Jov, 0, 26, 0x0C, 0}},
       {{Flag::KyxEmergency, false}, {Flag::JovPrivacy, false}}},
  };
  for (const Case& c : cases) Play(c);
}

// Call type reaches the KYX side as FLCO 3 for private and 0 for group calls, plus the private
// voice packet type in headers, and reaches JOV as call type 3 on a terminator built from a KYX
// unkey.
TEST(KyxJovSignallingTest, CallMarking) {
  const Case cases[] = {
      {"private call: FLCO 3 and packet type 0x81 in the KYX headers", EnumCallType_PrivateCall,
       [](Scene& s) { s.t.OnRightKeyup(Jov(T::VoiceHeader, 0, 0, jov::kCallTypePrivate), s.jov, s.kyx); },
       {{To::Kyx, 0, kHeaderFlco, 0xFF, kyx::kFlcoPrivate},
        {To::Kyx, 0, kyx::kPacketType.offset, 0xFF, kyx::kPacketTypePrivateVoice}},
       {}},
      {"private call: FLCO 3 in the KYX BurstE and terminator", EnumCallType_PrivateCall,
       [](Scene& s) {
         // The BurstE is queued at 0 and the unkey's terminator at 1, and both carry FLCO 3.
         s.t.OnRightPacket(Jov(T::BurstE, 0, 0, jov::kCallTypePrivate), s.jov, s.kyx);
         s.t.OnRightUnkey(s.jov, s.kyx);
       },
       {{To::Kyx, 0, kBurstEFlco, 0xFF, kyx::kFlcoPrivate}, {To::Kyx, 1, kHeaderFlco, 0xFF, kyx::kFlcoPrivate}},
       {}},
      {"group call: FLCO 0", EnumCallType_GroupCall,
       [](Scene& s) {
         // The key-up queues headers at 0 and 1, so the BurstE that follows lands at index 2.
         s.t.OnRightKeyup(Jov(T::VoiceHeader), s.jov, s.kyx);
         s.t.OnRightPacket(Jov(T::BurstE), s.jov, s.kyx);
       },
       {{To::Kyx, 0, kHeaderFlco, 0xFF, kyx::kFlcoGroup}, {To::Kyx, 2, kBurstEFlco, 0xFF, kyx::kFlcoGroup}},
       {}},
      {"private call: the JOV terminator of a KYX unkey has call type 3", EnumCallType_PrivateCall,
       [](Scene& s) { s.t.OnLeftUnkey(s.kyx, s.jov); },
       {{To::Jov, 0, jov::kCallType.offset, 0xFF, jov::kCallTypePrivate}},
       {}},
  };
  for (const Case& c : cases) Play(c);
}

TEST(KyxJovSignallingTest, KyxVoiceBurstOfUnknownLengthIsNotMapped) {
  LogCapture log;
  // None of these lengths is one the JOV burst mapping knows, 20, 25, 31 and 34, so each burst is
  // dropped.
  for (const uint8_t length : {uint8_t{0}, uint8_t{21}, uint8_t{24}, uint8_t{26}, uint8_t{33}, uint8_t{35}}) {
    SCOPED_TRACE(static_cast<int>(length));
    Scene s;
    s.kyx = translator::MakeRecording<KyxCallEndpoint>(Info(1, "", 300, 400, VoiceStateNoKeying));
    s.jov = translator::MakeRecording<JovCallEndpoint>(Info(2, "12", 500, 600));
    // Long enough for any burst form: only the length decides.
    SharedBuffer burst = MakeSharedBuffer(kyx::kBurstEPacketLength);
    WriteField(WritableBytesOf(burst), kyx::kPacketType, kyx::kPacketTypeGroupVoice);
    // Data type 0x0A marks voice, the value 10 named in the expected log line.
    WriteField(WritableBytesOf(burst), kyx::kDataType, 0x0A);
    WriteField(WritableBytesOf(burst), kyx::kBurstLength, length);
    // The log is cleared per length so that each pass must log its own ignore line.
    log.Clear();
    s.t.OnLeftPacket(burst, s.kyx, s.jov);
    // An unmapped burst queues nothing toward JOV and logs the voice data type it ignored.
    EXPECT_TRUE(s.jov->queued.empty());
    EXPECT_TRUE(log.Contains(LogLevel_Debug, "KyxJovTranslator::MapPacketLtoR - Ignoring RepeaterBurstDt: Voice (10)"));
  }
}
