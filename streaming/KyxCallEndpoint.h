#pragma once
// The call endpoint of a KYX side: KYX packet layout, a plain outbound buffer,
// and the KYX call-message rules (once keyed it stays keyed until its session
// ends).

#include "streaming/CallEndpoint.h"
#include "streaming/RtpMediaState.h"

namespace Orx::Streaming {

class KyxCallEndpoint : public CallEndpoint {
 public:
  KyxCallEndpoint();
  ~KyxCallEndpoint() override;

  void SetCallInfo(std::shared_ptr<ICallSystemInfo> callInfo) override;
  bool HandleCallMessage(std::shared_ptr<ICall> call) override;
  void ExtractIds(CallVoiceStateChange& message, const SharedBuffer& packet) const override;
  bool ArmsPeerHangTimer() const override;
  bool IsTerminator(const SharedBuffer& packet) const override;
  std::size_t GetMinimumPacketLength() const override;
  RtpMediaState& GetMediaState() override;
  std::optional<uint16_t> StampRtpHeader(const SharedBuffer& packet) override;

 private:
  std::unique_ptr<RtpMediaState> media_;
};

}  // namespace Orx::Streaming
