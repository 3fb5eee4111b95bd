/*
 * Adds a state machine on top of the basic outbound queue. filling_ holds output back until
 * something is queued or a delimiter is reached. waitingForStart_ makes ShouldSkip drop bursts
 * until a start burst arrives. silenceMode_ sends made-up bursts that follow expectedBurst_
 * through the A to F cycle until queued audio matches the expected burst. When the basic queue
 * runs dry, all of this state returns to its start values, so the next transmission goes through
 * the same steps.
 */
#include "streaming/JovEndpointBuffer.h"

#include "foundation/Log.h"
#include "streaming/CallEndpoint.h"
#include "streaming/JovVoiceBurst.h"

namespace Orx::Streaming {

using namespace Orx::Message::Messages;

namespace {

bool IsStartBurst(std::optional<EnumJovBurstType> burstType) {
  // A packet too short to hold a burst type is never a start burst.
  if (!burstType) return false;
  switch (*burstType) {
    case EnumJovBurstType::BurstA:
    case EnumJovBurstType::Terminator:
    case EnumJovBurstType::PrivacyHeader:
    case EnumJovBurstType::VoiceHeader:
      return true;
    default:
      return false;
  }
}

std::optional<EnumJovBurstType> BurstTypeOf(const SharedBuffer& packet) { return ReadJovBurstType(BytesOf(packet)); }

}  // namespace

JovEndpointBuffer::JovEndpointBuffer(uint64_t capacity, std::weak_ptr<CallEndpoint> endpoint,
                                     bool underRunProtection)
    : BasicEndpointBuffer(capacity), silenceMode_(underRunProtection), endpoint_(std::move(endpoint)) {}

JovEndpointBuffer::~JovEndpointBuffer() = default;

bool JovEndpointBuffer::IsNotStartBurst(const SharedBuffer& packet) { return !IsStartBurst(BurstTypeOf(packet)); }

// A null packet is never skipped.
bool JovEndpointBuffer::ShouldSkip(const SharedBuffer& packet) {
  if (!packet) return false;
  const std::optional<EnumJovBurstType> burstType = BurstTypeOf(packet);
  // In silence mode, a burst equal to the one the silence cycle expects passes even while waiting
  // for a start. For example, after silence A and B, a real BurstC is kept.
  if (silenceMode_ && burstType == expectedBurst_) return false;
  if (waitingForStart_) {
    if (!IsStartBurst(burstType)) return true;
    // The first start burst lets every later burst through until the next reset.
    waitingForStart_ = false;
  }
  return false;
}

bool JovEndpointBuffer::GetNextOutbound(SharedBuffer& out) {
  out.reset();
  const std::shared_ptr<CallEndpoint> endpoint = endpoint_.lock();
  if (!endpoint) return false;

  // Filling ends as soon as anything is queued. With an empty queue, a delimiter also ends it.
  if (filling_) {
    if (Size() != 0) {
      Log(LogLevel_Debug, "Jitter buffer full, begin servicing...");
      filling_ = false;
    } else if (HasDelimiter()) {
      Log(LogLevel_Debug, "Delimiter reached while filling the jitter buffer, begin servicing...");
      filling_ = false;
    }
  }

  if (silenceMode_) {
    SharedBuffer front;
    const bool peeked = PeekNextOutbound(front);
    bool buildSilence = true;
    if (front) {
      // Real audio replaces silence only when it fits the cycle. For example, if silence A and B
      // have gone out and the front is BurstC, silence mode ends and the base queue supplies
      // BurstC.
      if (BurstTypeOf(front) == expectedBurst_ && !filling_) {
        Log(LogLevel_Trace,
            "Found audio.  It matches what comes next.  We'll use it instead of generating silence.  Burst type:  %1%",
            expectedBurst_);
        waitingForStart_ = false;
        silenceMode_ = false;
        buildSilence = false;
      } else {
        Log(LogLevel_Trace, "Found audio, but it doesn't match the next expected audio burst:  %1%  Will build silence.",
            expectedBurst_);
      }
    } else if (peeked) {
      Log(LogLevel_Trace, "Still pending audio.  Will build silence.  Burst type:  %1%", expectedBurst_);
    }

    // silenceCount_ is cleared only when the base queue runs dry, so at most 36 silence bursts go
    // out before that happens.
    if (buildSilence && silenceCount_ < kMaxSilenceBursts) {
      ++silenceCount_;
      if (peeked) {
        uint8_t callTypeByte = 0;
        switch (endpoint->GetCallType()) {
          case EnumCallType_GroupCall:
            callTypeByte = jov::kCallTypeGroup;
            break;
          case EnumCallType_PrivateCall:
            callTypeByte = jov::kCallTypePrivate;
            break;
          default:
            Log(LogLevel_Warning, "Unexpected call type at JovEndpointBuffer::GetNextOutbound:  %1%",
                endpoint->GetCallType());
            break;
        }
        // For a call type other than group or private, no silence is built, and the base queue is
        // read instead.
        if (callTypeByte != 0) {
          out = BuildJovVoiceBurst(*endpoint, callTypeByte, expectedBurst_);
          // Advancing the cycle here makes the next silence burst, and the match test above,
          // expect the following burst.
          expectedBurst_ = NextInJovCycle(expectedBurst_);
          return true;
        }
      } else {
        // The front is a break, or the last packet of a transmission.
        silenceMode_ = false;
        Log(LogLevel_Debug, "Reached the end of a JOV-targeted private call without ever receiving audio.");
      }
    } else if (buildSilence) {
      // Once 36 silence bursts are used up, silence mode ends and the queue is served normally.
      silenceMode_ = false;
    }
  } else if (filling_) {
    Log(LogLevel_Trace, "Filling jitter buffer...");
    return false;
  }

  const bool result = BasicEndpointBuffer::GetNextOutbound(out);
  // An empty base queue returns the buffer to its start state. silenceMode_ becomes true only in
  // the constructor, so silence can fill only the gap before the first time the queue runs dry.
  if (!result) {
    filling_ = true;
    waitingForStart_ = true;
    expectedBurst_ = EnumJovBurstType::BurstA;
    silenceMode_ = false;
    silenceCount_ = 0;
  }
  return result;
}

}  // namespace Orx::Streaming
