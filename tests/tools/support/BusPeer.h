#pragma once
// The other side of a service on the bus, for the end-to-end tests: a UDP
// socket on loopback that plays the broker (bound to the broker's port) or a
// peer service, sends messages as this system encodes them and receives and
// decodes what comes back.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/uuid/uuid.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/SharedBuffer.h"
#include "messages/IOrxMessage.h"
#include "messages/concrete/OrxMessage.h"

class BusPeer {
 public:
  using MessagePtr = std::shared_ptr<Orx::Message::Messages::IOrxMessage>;
  using OutgoingPtr = std::shared_ptr<Orx::Message::Messages::Concrete::OrxMessage>;

  struct Received {
    MessagePtr message;  // empty for a datagram that did not decode
    SharedBuffer bytes;
    boost::asio::ip::udp::endpoint from;
  };

  // Port 0 takes any free port.
  explicit BusPeer(uint16_t port = 0);

  const boost::uuids::uuid& Id() const { return id_; }
  uint16_t Port() const;

  // Stamps the message with this peer's id (unless it has a source) and sends it.
  void Send(const OutgoingPtr& message, const boost::asio::ip::udp::endpoint& to);
  void SendRaw(const std::vector<uint8_t>& bytes, const boost::asio::ip::udp::endpoint& to);

  // The next datagram within the time-out.
  std::optional<Received> Receive(std::chrono::milliseconds timeout);
  // Receives until a message satisfies the predicate or the time-out passes;
  // every other datagram is kept in Skipped().
  std::optional<Received> WaitFor(const std::function<bool(const MessagePtr&)>& match, std::chrono::milliseconds timeout);
  const std::vector<Received>& Skipped() const { return skipped_; }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::udp::socket socket_;
  boost::uuids::uuid id_;
  std::vector<Received> skipped_;
};
