/*
 * Drives a JovEndpointBuffer through its JovCallEndpoint and checks what each GetNextOutbound call
 * yields: the burst that came out, or none, and the returned flag. While filling, at the start or
 * after a break, the buffer returns false and skips queued bursts that cannot begin a
 * transmission; a queued start burst makes it service the queue and return true. With under-run
 * protection on, it instead sends a six-burst silence cycle before the first audio, built from the
 * endpoint's call info, until matching audio, a break or 36 bursts end it.
 */
#include "streaming/JovEndpointBuffer.h"

#include <gtest/gtest.h>

#include "EndpointHarness.h"
#include "TestPackets.h"
#include "streaming/JovCallEndpoint.h"
#include "streaming/JovVoiceBurst.h"

using namespace Orx::Streaming;
using namespace Orx::Message::Messages;
using fixtures::Side;
using T = EnumJovBurstType;

namespace {

// One GetNextOutbound result: the burst type that came out (nothing for no
// packet) and the result.
struct Out {
  // Empty when GetNextOutbound left the packet null.
  std::optional<T> burst;
  bool result;
  bool operator==(const Out&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Out& o) {
  if (o.burst) {
    os << *o.burst;
  } else {
    os << "none";
  }
  return os << (o.result ? "/true" : "/false");
}

// The optional packet pointer lets a test inspect the bytes of what came out, such as a silence
// burst.
Out Next(BasicEndpointBuffer& buffer, SharedBuffer* packet = nullptr) {
  SharedBuffer out;
  const bool result = buffer.GetNextOutbound(out);
  if (packet) *packet = out;
  // A null packet gives no burst; otherwise the test helper reads the packet's burst type.
  return {out ? packets::BurstOf(out) : std::nullopt, result};
}

class JovEndpointBufferTest : public ::testing::Test {
 protected:
  EndpointHarness h;

  std::shared_ptr<JovCallEndpoint> Endpoint(EnumCallType type, bool underRun) {
    // Under-run protection must be set before the endpoint is made, because the buffer picks
    // silence mode when it is built.
    h.manager->underRunProtection = underRun;
    auto info = Side(2, 100, 200);
    auto system = std::make_shared<Orx::Message::Messages::Concrete::Call::SystemInfo>();
    system->SystemId = 2;
    // The system text "12" is what appears as system number 12 in the silence bursts.
    system->Text = "12";
    info->systemInfo = system;
    return h.Make<JovCallEndpoint>(type, info);
  }
  // Assumes the endpoint's buffer is a JovEndpointBuffer; a null cast here would be dereferenced.
  static JovEndpointBuffer& BufferOf(const std::shared_ptr<JovCallEndpoint>& e) {
    return *dynamic_cast<JovEndpointBuffer*>(e->GetEndpointBuffer());
  }
};

}  // namespace

TEST_F(JovEndpointBufferTest, StartBursts) {
  auto e = Endpoint(EnumCallType_GroupCall, false);
  JovEndpointBuffer& buffer = BufferOf(e);
  for (int t = 0; t <= 10; ++t) {
    SCOPED_TRACE(t);
    // The start bursts are 1, 7, 8 and 9: BurstA, Terminator, PrivacyHeader and VoiceHeader.
    const bool start = t == 1 || t == 7 || t == 8 || t == 9;
    EXPECT_EQ(buffer.IsNotStartBurst(packets::Jov(static_cast<T>(t))), !start);
  }
  // 0x81 is past every named burst type, so it cannot start a transmission.
  EXPECT_TRUE(buffer.IsNotStartBurst(packets::Jov(static_cast<T>(0x81))));
  EXPECT_TRUE(buffer.IsNotStartBurst(MakeSharedBuffer(10)));
}

TEST_F(JovEndpointBufferTest, WaitsForAStartBurstAfterABreak) {
  auto e = Endpoint(EnumCallType_GroupCall, false);
  JovEndpointBuffer& buffer = BufferOf(e);
  // A new buffer begins in filling, so an empty queue gives no packet and false.
  EXPECT_EQ(Next(buffer), (Out{std::nullopt, false}));
  EXPECT_TRUE(h.log.Contains(LogLevel_Trace, "Filling jitter buffer..."));

  // Bursts that cannot start a transmission do not end the filling ...
  e->AddOutbound(packets::Jov(T::BurstC));
  e->AddOutbound(packets::Jov(T::BurstD));
  EXPECT_EQ(Next(buffer), (Out{std::nullopt, false}));
  EXPECT_TRUE(buffer.IsFilling());
  // ... and are skipped once a start burst is queued.
  e->AddOutbound(packets::Jov(T::BurstA));
  e->AddOutbound(packets::Jov(T::BurstB));
  // BurstA ends the filling; the C and D queued before it are dropped, each with one skip trace
  // line.
  EXPECT_EQ(Next(buffer), (Out{T::BurstA, true}));
  EXPECT_TRUE(h.log.Contains(LogLevel_Debug, "Jitter buffer full, begin servicing..."));
  EXPECT_EQ(h.log.Count(LogLevel_Trace, "BasicEndpointBuffer::GetNextOutbound - Skipping packet"), 2);
  EXPECT_EQ(Next(buffer), (Out{T::BurstB, true}));
  // Once servicing, an empty queue still returns true, unlike while filling.
  EXPECT_EQ(Next(buffer), (Out{std::nullopt, true}));

  // A break returns the buffer to filling.
  e->AddOutbound(packets::Jov(T::BurstC));
  buffer.InsertDelimiter();
  // The delimiter after C sends C with false and puts the buffer back to filling, so the BurstE
  // that follows is skipped like any non-start burst.
  EXPECT_EQ(Next(buffer), (Out{T::BurstC, false}));
  EXPECT_TRUE(buffer.IsFilling());
  e->AddOutbound(packets::Jov(T::BurstE));
  EXPECT_EQ(Next(buffer), (Out{std::nullopt, false}));
  e->AddOutbound(packets::Jov(T::VoiceHeader));
  // VoiceHeader is a start burst, so it ends this second filling at once.
  EXPECT_EQ(Next(buffer), (Out{T::VoiceHeader, true}));
}

TEST_F(JovEndpointBufferTest, DelimiterWhileFillingStartsServicing) {
  auto e = Endpoint(EnumCallType_GroupCall, false);
  JovEndpointBuffer& buffer = BufferOf(e);
  buffer.InsertDelimiter();
  // With nothing queued the delimiter alone ends the filling, though this call still returns no
  // packet and false.
  EXPECT_EQ(Next(buffer), (Out{std::nullopt, false}));
  EXPECT_TRUE(h.log.Contains(LogLevel_Debug, "Delimiter reached while filling the jitter buffer, begin servicing..."));
}

TEST_F(JovEndpointBufferTest, SilenceBeforeTheFirstAudio) {
  struct Case {
    EnumCallType type;
    uint8_t callTypeByte;
  };
  for (const Case& c : {Case{EnumCallType_GroupCall, 1}, Case{EnumCallType_PrivateCall, 3}}) {
    SCOPED_TRACE(c.type);
    auto e = Endpoint(c.type, true);
    // The call message supplies the call flags 0x400 that every silence burst is checked to carry.
    e->HandleCallMessage(fixtures::MakeCall(c.type, e->GetCallInfo(), Side(3, 1, 2), 0x400));
    JovEndpointBuffer& buffer = BufferOf(e);
    T expected = T::BurstA;
    // 36 bursts are six full A-to-F cycles; each one comes out with true and the expected type
    // moves one step through the cycle.
    for (int i = 0; i < 36; ++i) {
      SCOPED_TRACE(i);
      SharedBuffer silence;
      ASSERT_EQ(Next(buffer, &silence), (Out{expected, true}));
      const auto bytes = packets::Bytes(silence);
      ASSERT_EQ(bytes.size(), 67u);
      // Byte 8 holds the call type: 1 for group calls, 3 for private calls.
      EXPECT_EQ(bytes[8], c.callTypeByte);
      // The system number 12 comes from the system text set in Endpoint, and the source 100 and
      // target 200 from Side(2, 100, 200).
      EXPECT_EQ(ReadField(bytes, jov::kSystemNumber), 12u);
      EXPECT_EQ(ReadField(bytes, jov::kSourceId), 100u);
      EXPECT_EQ(ReadField(bytes, jov::kTargetId), 200u);
      EXPECT_EQ(ReadField(bytes, jov::kFlags), jov::kFlagCallFlags400);
      EXPECT_EQ(bytes[36], 0x5D);
      expected = NextInJovCycle(expected);
    }
    EXPECT_EQ(buffer.GetSilenceCount(), 36u);
    // After the 36th burst the silence ends: this call returns nothing with true and turns silence
    // mode off.
    EXPECT_EQ(Next(buffer), (Out{std::nullopt, true}));
    EXPECT_FALSE(buffer.IsSilenceMode());
    h.log.Clear();
    // With silence over, the buffer is filling again and the next empty call returns false.
    EXPECT_EQ(Next(buffer), (Out{std::nullopt, false}));
    EXPECT_TRUE(h.log.Contains(LogLevel_Trace, "Filling jitter buffer..."));
  }
}

TEST_F(JovEndpointBufferTest, MatchingAudioEndsSilenceForGood) {
  auto e = Endpoint(EnumCallType_GroupCall, true);
  JovEndpointBuffer& buffer = BufferOf(e);
  EXPECT_EQ(Next(buffer), (Out{T::BurstA, true}));
  EXPECT_EQ(Next(buffer), (Out{T::BurstB, true}));
  // A queued burst that is not the expected one is silenced over.
  e->AddOutbound(packets::Jov(T::BurstA));
  // The queued BurstA does not match the expected BurstC, so a silence BurstC goes out and the
  // count reaches 3.
  EXPECT_EQ(Next(buffer), (Out{T::BurstC, true}));
  EXPECT_TRUE(h.log.Contains(
      LogLevel_Trace, "Found audio, but it doesn't match the next expected audio burst:  EnumJovBurstType::BurstC  Will build silence."));
  EXPECT_EQ(buffer.GetSilenceCount(), 3u);

  auto fresh = Endpoint(EnumCallType_GroupCall, true);
  JovEndpointBuffer& freshBuffer = BufferOf(fresh);
  fresh->AddOutbound(packets::Jov(T::BurstA));
  fresh->AddOutbound(packets::Jov(T::BurstB));
  h.log.Clear();
  // A queued BurstA matches the first expected burst, so it is sent instead of silence and silence
  // mode ends with a count of 0.
  EXPECT_EQ(Next(freshBuffer), (Out{T::BurstA, true}));
  EXPECT_TRUE(h.log.Contains(LogLevel_Debug, "Jitter buffer full, begin servicing..."));
  EXPECT_TRUE(h.log.Contains(LogLevel_Trace,
                             "Found audio.  It matches what comes next.  We'll use it instead of generating silence.  "
                             "Burst type:  EnumJovBurstType::BurstA"));
  EXPECT_FALSE(freshBuffer.IsSilenceMode());
  EXPECT_EQ(freshBuffer.GetSilenceCount(), 0u);
  EXPECT_EQ(Next(freshBuffer), (Out{T::BurstB, true}));
  EXPECT_EQ(Next(freshBuffer), (Out{std::nullopt, true}));
}

TEST_F(JovEndpointBufferTest, VoiceHeaderAtTheFrontKeepsTheSilenceGoing) {
  auto e = Endpoint(EnumCallType_GroupCall, true);
  JovEndpointBuffer& buffer = BufferOf(e);
  e->AddOutbound(packets::Jov(T::VoiceHeader));
  // A VoiceHeader at the front never matches the expected burst, so all 36 silence bursts go out
  // before it.
  for (int i = 0; i < 36; ++i) ASSERT_TRUE(Next(buffer).result);
  EXPECT_EQ(buffer.GetSilenceCount(), 36u);
  // Once silence ends, the VoiceHeader, a start burst, is served in the normal way.
  EXPECT_EQ(Next(buffer), (Out{T::VoiceHeader, true}));
}

TEST_F(JovEndpointBufferTest, BreakAtTheFrontEndsSilence) {
  auto e = Endpoint(EnumCallType_PrivateCall, true);
  JovEndpointBuffer& buffer = BufferOf(e);
  EXPECT_EQ(Next(buffer), (Out{T::BurstA, true}));
  buffer.InsertDelimiter();
  // A break at the front of a private call ends the silence at once: no packet, false, silence off
  // and the count back to 0.
  EXPECT_EQ(Next(buffer), (Out{std::nullopt, false}));
  EXPECT_TRUE(h.log.Contains(LogLevel_Debug, "Reached the end of a JOV-targeted private call without ever receiving audio."));
  EXPECT_FALSE(buffer.IsSilenceMode());
  EXPECT_EQ(buffer.GetSilenceCount(), 0u);
}

TEST_F(JovEndpointBufferTest, UnexpectedCallTypeGetsNoSilence) {
  auto e = Endpoint(EnumCallType_EmergencyAlert, true);
  JovEndpointBuffer& buffer = BufferOf(e);
  // Only group and private calls get silence; any other call type logs a warning and returns
  // nothing with true.
  EXPECT_EQ(Next(buffer), (Out{std::nullopt, true}));
  EXPECT_TRUE(h.log.Contains(LogLevel_Warning,
                             "Unexpected call type at JovEndpointBuffer::GetNextOutbound:  EnumCallType_EmergencyAlert"));
}

TEST_F(JovEndpointBufferTest, NothingOnceTheEndpointIsGone) {
  // The endpoint pointer is empty, so even a queued start burst yields nothing and false.
  JovEndpointBuffer buffer(12, std::weak_ptr<CallEndpoint>(), true);
  buffer.AddOutbound(packets::Jov(T::BurstA));
  EXPECT_EQ(Next(buffer), (Out{std::nullopt, false}));
}

TEST_F(JovEndpointBufferTest, SilenceBurstBytes) {
  auto e = Endpoint(EnumCallType_GroupCall, false);
  e->SetPrivacy(true);
  // Built with privacy on, system number 12, call type 3, source 100 and target 200; byte 22 holds
  // the terminator's type 7.
  const auto terminator = packets::Bytes(BuildJovVoiceBurst(*e, 3, T::Terminator));
  std::vector<uint8_t> want(67, 0);
  want[0] = 0x01;
  want[1] = 0x6F;
  want[7] = 12;
  want[8] = 3;
  want[12] = 100;
  want[16] = 200;
  want[22] = 7;
  want[26] = 0x0C;
  want[35] = 0x80;
  want[36] = 0x5E;
  EXPECT_EQ(terminator, want);

  e->SetPrivacy(false);
  auto bad = Side(2, 1, 2);
  bad->systemInfo = fixtures::System(2, "70000");
  e->SetCallInfo(bad);
  // "70000" is too large for the system number field, so BuildJovVoiceBurst writes 0 and logs a
  // debug line.
  const auto burst = packets::Bytes(BuildJovVoiceBurst(*e, 1, T::BurstA));
  EXPECT_EQ(ReadField(burst, jov::kSystemNumber), 0u);
  EXPECT_EQ(burst[36], 0x5D);
  // No call message was handled, so the flags field stays 0.
  EXPECT_EQ(ReadField(burst, jov::kFlags), 0u);
  EXPECT_TRUE(h.log.Contains(LogLevel_Debug, "System text \"70000\" is out of range"));
}

TEST_F(JovEndpointBufferTest, SilenceModeKeepsTheExpectedBurstWhileWaitingForAStart) {
  struct Case {
    const char* name;
    bool underRun;
    T burst;
    bool skipped;
  };
  // After one silence BurstA the silence cycle expects BurstB; the buffer still
  // waits for the start of a transmission.
  const Case cases[] = {
      {"expected burst in silence mode", true, T::BurstB, false},
      {"other burst in silence mode", true, T::BurstC, true},
      {"same burst without silence mode", false, T::BurstB, true},
      {"start burst", true, T::BurstA, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = Endpoint(EnumCallType_GroupCall, c.underRun);
    JovEndpointBuffer& buffer = BufferOf(e);
    // One silence BurstA in silence mode leaves BurstB as the expected burst, while the buffer
    // stays in filling.
    Next(buffer);
    // In silence mode the expected burst is kept even though it cannot start a transmission; any
    // other non-start burst, or any non-start burst without silence mode, is skipped.
    EXPECT_EQ(buffer.ShouldSkip(packets::Jov(c.burst)), c.skipped);
  }
}
