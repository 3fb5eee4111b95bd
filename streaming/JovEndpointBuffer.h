#pragma once
// The outbound buffer of a JOV or QOM endpoint, with a jitter buffer on top:
// after each break it waits until the start of the next transmission is
// queued, skips bursts that cannot start one, and, with under-run protection,
// fills the time before a call's first audio with up to 36 silence bursts in
// the JOV burst cycle.

#include <memory>

#include "streaming/BasicEndpointBuffer.h"
#include "streaming/JovPacket.h"

namespace Orx::Streaming {

class CallEndpoint;

class JovEndpointBuffer : public BasicEndpointBuffer {
 public:
  // 36 bursts of 60 ms: 2.16 s of silence at most, once per call.
  static constexpr uint64_t kMaxSilenceBursts = 36;

  JovEndpointBuffer(uint64_t capacity, std::weak_ptr<CallEndpoint> endpoint, bool underRunProtection);
  ~JovEndpointBuffer() override;

  bool GetNextOutbound(SharedBuffer& out) override;
  bool ShouldSkip(const SharedBuffer& packet) override;
  // Start bursts are BurstA, Terminator, PrivacyHeader and VoiceHeader.
  bool IsNotStartBurst(const SharedBuffer& packet) override;

  bool IsFilling() const { return filling_; }
  bool IsSilenceMode() const { return silenceMode_; }
  uint64_t GetSilenceCount() const { return silenceCount_; }

 private:
  bool filling_ = true;
  bool waitingForStart_ = true;
  bool silenceMode_;
  EnumJovBurstType expectedBurst_ = EnumJovBurstType::BurstA;
  uint64_t silenceCount_ = 0;
  std::weak_ptr<CallEndpoint> endpoint_;
};

}  // namespace Orx::Streaming
