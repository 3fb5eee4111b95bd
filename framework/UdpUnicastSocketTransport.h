#pragma once

// Brings in windows.h on Windows, whose SendMessage macro is undone below so
// that every file sees the member's own name.
#include <boost/asio/ip/udp.hpp>

#include <cstddef>
#include <memory>
#include <string>

#include "framework/BaseTransport.h"

#ifdef SendMessage
#undef SendMessage
#endif

class IMessage;
class IServe;
struct socketBundle_t;

// The service's line to the broker: one UDP socket connected to the broker's
// address. Every message the service sends leaves through it (it registers
// itself with the proxy as the sender for the nil id), and it receives what
// the broker sends to the service directly.
//
// Configuration ("Transports" node): "unicast_server_address" (default
// "localhost") and "unicast_udp_port" (default 7999).
class UdpUnicastSocketTransport : public BaseTransport,
                                  public std::enable_shared_from_this<UdpUnicastSocketTransport> {
 public:
  UdpUnicastSocketTransport(std::weak_ptr<IMessage> proxy, std::weak_ptr<IServe> service, std::string name);
  // Stops and waits for the receive thread, unless called on that thread.
  ~UdpUnicastSocketTransport() override;

  // Resolves the broker, connects, starts receiving and registers the send
  // function. Throws when no IPv4 address of the broker can be connected:
  // without this transport a service can neither register nor send.
  void Start() override;
  // Adds "MessageSender", "LocalIP" and "RemoteIP" before the base version.
  void OnMessageReceived(const MessagePtr& message) override;

  // One message, one datagram, to the broker, on the calling thread. Safe
  // from several threads at once (the service thread and the logger thread
  // both send). A failure is written to standard output; the message is lost.
  void SendMessage(const MessagePtr& message);

 private:
  void HandleDatagram(socketBundle_t& bundle, std::size_t length);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};
