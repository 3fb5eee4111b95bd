#pragma once
// A plain IPv4 UDP socket bound to a local port on all interfaces, with its
// own receive thread (blocking receives, which also take the datagrams that
// are already waiting; no I/O service thread is involved) that hands every
// datagram of one byte or more to the receive handler, in arrival order, and
// synchronous sends on the caller's thread. The owner calls Start, Stop,
// SendTo and SendBatch from one thread; the handler runs on the receive
// thread and must copy what it keeps (the bytes are valid only during the
// call).

#include <boost/asio/ip/udp.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/SharedBuffer.h"

namespace Orx::Sockets {

class UdpSocket {
 public:
  using ReceiveHandler =
      std::function<void(boost::asio::ip::udp::endpoint sender, const uint8_t* data, std::size_t length)>;

  // Opens nothing yet. Port 0 lets the system choose (see GetBoundPort).
  explicit UdpSocket(unsigned short localPort);
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // Called before Start.
  void SetReceiveHandler(ReceiveHandler handler);
  // Called before Start: the socket's receive buffer, for a socket that must
  // ride out a stall of its receive thread under a steady stream. The system
  // may grant less (Linux caps it at net.core.rmem_max); 0 keeps its default.
  void SetReceiveBufferSize(std::size_t bytes);
  // Opens and binds the socket and starts the receive thread; false when
  // already started or when that fails (logged with the port).
  bool Start();
  // Ends the receive thread and closes the socket; returns at once also when
  // the thread waits in a receive. Safe to call more than once.
  void Stop();
  // Sends the bytes as one datagram; nothing is sent before Start. A failed
  // send is written to standard output, not reported to the caller.
  void SendTo(const boost::asio::ip::udp::endpoint& target, const SharedBuffer& data);

  // One datagram of a batch.
  struct Outgoing {
    boost::asio::ip::udp::endpoint target;
    SharedBuffer data;
  };
  // Sends the datagrams in order, as SendTo would one by one, but in as few
  // system calls as the system allows. Each failed send is written to
  // standard output and the rest still go.
  void SendBatch(const std::vector<Outgoing>& datagrams);

  // The port the socket is bound to; 0 when it is not open.
  unsigned short GetBoundPort() const;

  class helper;

 private:
  std::unique_ptr<helper> helper_;
};

}  // namespace Orx::Sockets
