/*
 * Keeps the outgoing RTP counters of one endpoint and turns a call side's address bytes and port
 * into the UDP endpoint its media is sent to; an absent or unusable address leaves that endpoint
 * unset.
 */
#include "streaming/RtpMediaState.h"

#include "foundation/Log.h"

namespace Orx::Streaming {

std::optional<uint16_t> RtpMediaState::StampNext(const SharedBuffer& packet, PacketField sequence,
                                                 PacketField timestamp) {
  const WritablePacketBytes bytes = WritableBytesOf(packet);
  // Both fields are checked before the counters move, so a packet too short for either leaves the
  // sequence and timestamp as they were.
  if (!HasField(bytes, sequence) || !HasField(bytes, timestamp)) return std::nullopt;
  ++rtpSequence_;
  rtpTimestamp_ += rtp::kTimestampStep;
  WriteField(bytes, sequence, rtpSequence_);
  WriteField(bytes, timestamp, rtpTimestamp_);
  return rtpSequence_;
}

std::optional<UdpEndpoint> MakeRemoteEndpoint(const Orx::Message::Messages::Interfaces::Call::ICallSystemInfo& info) {
  const std::vector<uint8_t> address = info.GetIpAddress();
  constexpr std::size_t kIpv4Length = 4;
  if (address.size() > kIpv4Length) {
    // The bytes are shifted into place by their position; a fifth byte would
    // need a negative shift.
    Log(LogLevel_Warning, "MakeRemoteEndpoint - Ignoring a remote address of %1% bytes; an IPv4 address has 4",
        address.size());
    return std::nullopt;
  }
  uint32_t value = 0;
  // Byte i lands at bit 24 - 8i: {10, 1, 2, 3} gives 0x0A010203, and a two-byte {10, 1} gives
  // 10.1.0.0.
  for (std::size_t i = 0; i < address.size(); ++i) value |= static_cast<uint32_t>(address[i]) << (24 - 8 * i);
  return UdpEndpoint(boost::asio::ip::address_v4(value), info.GetPort());
}

void UpdateRemoteEndpoint(RtpMediaState& media,
                          const std::shared_ptr<Orx::Message::Messages::Interfaces::Call::ICallSystemInfo>& info) {
  std::optional<UdpEndpoint> remote;
  if (info) remote = MakeRemoteEndpoint(*info);
  media.SetRemoteEndpoint(remote.value_or(UdpEndpoint(boost::asio::ip::address_v4::any(), 0)));
}

}  // namespace Orx::Streaming
