/*
 * Builds JOV bursts from a JOV endpoint's call information and state, and writes the system number
 * into bytes 6 and 7. The burst builder is used both for silence and for bursts translated from
 * the KYX side.
 */
#include "streaming/JovVoiceBurst.h"

#include "foundation/Log.h"
#include "streaming/CallEndpoint.h"
#include "streaming/DecimalText.h"

namespace Orx::Streaming {

namespace {
constexpr uint32_t kCallFlagJovMark = 0x400;
}

void WriteJovSystemNumber(WritablePacketBytes packet, const std::string& systemText) {
  std::string error;
  // The limit is 65,535. For example, "70000" fails and leaves the bytes as they were, while "-1"
  // wraps to 65535.
  const std::optional<uint32_t> number = ParseWrappingDecimal(systemText, 0xFFFF, &error);
  if (!number) {
    Log(LogLevel_Debug, "WriteJovSystemNumber - System text \"%1%\" is %2%; the system number is left as it was",
        systemText, error);
    return;
  }
  WriteField(packet, jov::kSystemNumber, *number);
}

SharedBuffer BuildJovVoiceBurst(const CallEndpoint& jovEndpoint, uint8_t callTypeByte, EnumJovBurstType burstType) {
  SharedBuffer packet = MakeSharedBuffer(jov::kPacketLength);
  const WritablePacketBytes bytes = WritableBytesOf(packet);
  WriteField(bytes, jov::kPacketHeader, jov::kPacketHeaderValue);

  const std::shared_ptr<ICallSystemInfo> info = jovEndpoint.GetCallInfo();
  const std::shared_ptr<ISystemInfo> system = info ? info->GetSystemInfo() : nullptr;
  // With no call information, or no system, an empty text is passed on.
  WriteJovSystemNumber(bytes, system ? system->GetText() : std::string());
  WriteField(bytes, jov::kCallType, callTypeByte);
  // Without call information, the source and target ids are not written.
  if (info) {
    WriteField(bytes, jov::kSourceId, info->GetSourceId());
    WriteField(bytes, jov::kTargetId, info->GetTargetId());
  }
  WriteField(bytes, jov::kBurstType, static_cast<uint8_t>(burstType));
  WriteField(bytes, jov::kRtpVersion, rtp::kVersionByte);
  // A Terminator gets the terminator payload type. Every other burst gets the voice payload type.
  WriteField(bytes, jov::kRtpPayloadType,
             burstType == EnumJovBurstType::Terminator ? rtp::kPayloadTypeTerminator : rtp::kPayloadTypeVoice);

  // The flags word is built fresh, so emergency is never set here; callers OR it in afterwards.
  // For example, call flags with bit 0x400 and privacy set give 0x40C.
  uint32_t flags = 0;
  if ((jovEndpoint.GetCallFlags() & kCallFlagJovMark) != 0) flags |= jov::kFlagCallFlags400;
  if (jovEndpoint.GetPrivacy()) flags |= jov::kFlagsPrivacy;
  WriteField(bytes, jov::kFlags, flags);
  return packet;
}

}  // namespace Orx::Streaming
