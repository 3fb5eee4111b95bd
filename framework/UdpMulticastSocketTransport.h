#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "framework/BaseTransport.h"

class IMessage;
class IServe;
struct socketBundle_t;

// Receives the messages the bus delivers by category over UDP multicast: one
// group, and one port, socket and receive thread per category the service
// subscribes to (category c on starting port + c - 1). It never sends; it
// marks the service's Register message as coming from a multicast listener.
//
// Configuration ("Transports" node): "udp_multicast_address" (default
// "239.254.42.96") and "multicast_starting_port" (default 8000).
class UdpMulticastSocketTransport : public BaseTransport,
                                   public std::enable_shared_from_this<UdpMulticastSocketTransport> {
 public:
  UdpMulticastSocketTransport(std::weak_ptr<IMessage> proxy, std::weak_ptr<IServe> service, std::string name);
  // Stops and waits for every receive thread, except the calling one.
  ~UdpMulticastSocketTransport() override;

  // Opens a socket per category; a category whose socket cannot be set up is
  // logged and skipped. Throws when the group is not an IP address or the
  // proxy or the service is already gone.
  void Start() override;
  void PrepareRegister(const RegisterPtr& message) override;

 private:
  void HandleDatagram(socketBundle_t& bundle, std::size_t length);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};
