#pragma once
// The call endpoint of a JOV or QOM side: JOV packet layout, the jitter buffer,
// and the call id written into every packet just before it is sent.

#include "streaming/CallEndpoint.h"
#include "streaming/RtpMediaState.h"

namespace Orx::Streaming {

class JovCallEndpoint : public CallEndpoint {
 public:
  // A private call keeps more audio queued.
  static constexpr uint64_t kPrivateCallCapacity = 24;

  JovCallEndpoint();
  ~JovCallEndpoint() override;

  void SetCallInfo(std::shared_ptr<ICallSystemInfo> callInfo) override;
  void ExtractIds(CallVoiceStateChange& message, const SharedBuffer& packet) const override;
  bool IsTerminator(const SharedBuffer& packet) const override;
  std::unique_ptr<BasicEndpointBuffer> CreateEndpointBuffer() override;
  void PrepareOutbound(const SharedBuffer& packet) override;
  std::size_t GetMinimumPacketLength() const override;
  RtpMediaState& GetMediaState() override;
  std::optional<uint16_t> StampRtpHeader(const SharedBuffer& packet) override;

 private:
  std::unique_ptr<RtpMediaState> media_;
};

}  // namespace Orx::Streaming
