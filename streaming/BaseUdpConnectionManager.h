#pragma once
// A connection manager whose side's media arrive on one UDP port of its own
// ("AudioReceivePort") and leave from that same port. The socket's receive
// thread only copies each datagram and queues it on the service thread at the
// most urgent priority (datagrams that arrive while one such task waits join
// it); the lookup, the endpoint's handling and all sending happen there.

#include <memory>
#include <optional>

#include "streaming/BaseConnectionManager.h"
#include "streaming/PacketField.h"
#include "streaming/RtpMediaState.h"

namespace Orx::Streaming {

class BaseUdpConnectionManager : public BaseConnectionManager,
                                 public std::enable_shared_from_this<BaseUdpConnectionManager> {
 public:
  // Received media are queued ahead of everything else on the service thread.
  static constexpr int kReceivePriority = 0;
  // Received packets that wait for the service thread, at most: over a
  // second of a thousand talking calls. Past it, arriving packets are dropped
  // (and counted in Warning lines) until the service thread catches up.
  static constexpr std::size_t kMaxWaitingPackets = 20000;

  BaseUdpConnectionManager();
  // Stops the socket: closes it and ends its receive thread.
  ~BaseUdpConnectionManager() override;

  // Opens the side's "AudioReceivePort" (bound to all interfaces) and starts
  // receiving; false, with an Error line, when the port setting is missing or
  // unreadable, when there is no scheduler yet, or when the socket cannot be
  // opened (the socket logs why). Must be held by a shared pointer.
  bool Start() override;

  // The port the socket is bound to; 0 before a successful Start.
  unsigned short GetLocalPort() const;

  struct Helper;

 protected:
  // Advances the endpoint's RTP counters into the packet at this layout's
  // positions; nothing (with a Debug line, counters unchanged) for a packet
  // too short for them.
  std::optional<uint16_t> StampRtpHeader(const SharedBuffer& packet, CallEndpoint& endpoint, PacketField sequence,
                                         PacketField timestamp);
  // Sends from this side's own port; nothing before Start. On the service
  // thread the packet joins the manager's outbox, which leaves as soon as
  // the work already due has run (or when it is full, or when the manager is
  // destroyed), in order; elsewhere it leaves at once.
  void SendTo(const UdpEndpoint& remote, const SharedBuffer& packet);

 private:
  std::unique_ptr<Helper> helper_;
};

}  // namespace Orx::Streaming
