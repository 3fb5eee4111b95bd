#pragma once
// The media state of one call endpoint that its connection manager needs to
// send to the remote side: the remote UDP endpoint and the outgoing RTP
// counters. The counters live as long as the endpoint (one bridged call) and
// are never reset, also not when the call information changes.

#include <boost/asio/ip/udp.hpp>

#include <cstdint>
#include <memory>
#include <optional>

#include "foundation/SharedBuffer.h"
#include "messages/interfaces/Call.h"
#include "streaming/PacketField.h"

namespace Orx::Streaming {

using UdpEndpoint = boost::asio::ip::udp::endpoint;

class RtpMediaState {
 public:
  // Unset until the first call information arrives: 0.0.0.0, port 0.
  const UdpEndpoint& GetRemoteEndpoint() const { return remote_; }
  void SetRemoteEndpoint(const UdpEndpoint& remote) { remote_ = remote; }
  bool HasRemoteEndpoint() const { return remote_.port() != 0 || !remote_.address().is_unspecified(); }

  uint16_t GetRtpSequence() const { return rtpSequence_; }
  uint32_t GetRtpTimestamp() const { return rtpTimestamp_; }
  // Position in the JOV six-burst cycle of the last KYX voice burst mapped
  // from this endpoint (used for KYX endpoints only).
  uint8_t& JovBurstPosition() { return jovBurstPosition_; }

  // Advances the counters (sequence + 1, timestamp + 480, both wrapping) and
  // writes them into the packet at the given fields, so the first packet
  // carries 1 and 480. A packet too short for the fields is left alone and the
  // counters do not move; gives the new sequence number otherwise.
  std::optional<uint16_t> StampNext(const SharedBuffer& packet, PacketField sequence, PacketField timestamp);

 private:
  UdpEndpoint remote_{boost::asio::ip::address_v4::any(), 0};
  uint16_t rtpSequence_ = 0;
  uint32_t rtpTimestamp_ = 0;
  uint8_t jovBurstPosition_ = 0;
};

// The remote UDP endpoint of a call side: its IPv4 address bytes (most
// significant first; missing bytes count as 0) and its port. Nothing, with a
// Warning, for an address of more than four bytes.
std::optional<UdpEndpoint> MakeRemoteEndpoint(const Orx::Message::Messages::Interfaces::Call::ICallSystemInfo& info);

// Sets the remote endpoint from the call information; unsets it when the
// information is absent or holds no usable address.
void UpdateRemoteEndpoint(RtpMediaState& media,
                          const std::shared_ptr<Orx::Message::Messages::Interfaces::Call::ICallSystemInfo>& info);

}  // namespace Orx::Streaming
