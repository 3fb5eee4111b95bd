/*
 * Gives end-to-end tests a UDP socket on loopback that sends messages encoded with MessageCodec
 * and decodes what arrives. A single io_context drives the socket, and Receive runs it only for a
 * bounded time on each call, so the peer is synchronous for its caller and has no thread of its
 * own. WaitFor is built on Receive: it loops under one shared deadline and moves every datagram
 * that does not match into skipped_, which keeps growing for the peer's whole life. Send stamps
 * any message that has no Source with the random uuid made at construction.
 */
#include "tests/tools/support/BusPeer.h"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/uuid/random_generator.hpp>

#include <array>

#include "messages/MessageCodec.h"

namespace M = Orx::Message::Messages;
using boost::asio::ip::udp;

// Port 0 lets the system pick a free port, and Port() reports the port actually bound.
BusPeer::BusPeer(uint16_t port)
    : socket_(io_, udp::endpoint(boost::asio::ip::address_v4::loopback(), port)),
      id_(boost::uuids::random_generator()()) {}

uint16_t BusPeer::Port() const { return socket_.local_endpoint().port(); }

void BusPeer::Send(const OutgoingPtr& message, const udp::endpoint& to) {
  // The caller's message object itself is changed, so sending the same message again keeps this
  // peer's id.
  if (message->Source.empty()) message->Source.assign(id_.begin(), id_.end());
  const SharedBuffer bytes = M::MessageCodec::Encode(*message);
  socket_.send_to(boost::asio::buffer(GetBufferData(bytes), GetBufferSize(bytes)), to);
}

void BusPeer::SendRaw(const std::vector<uint8_t>& bytes, const udp::endpoint& to) {
  socket_.send_to(boost::asio::buffer(bytes), to);
}

std::optional<BusPeer::Received> BusPeer::Receive(std::chrono::milliseconds timeout) {
  // 65536 bytes is enough for any UDP datagram, so no datagram is ever cut short.
  std::array<uint8_t, 65536> buffer{};
  udp::endpoint from;
  std::optional<size_t> size;
  socket_.async_receive_from(boost::asio::buffer(buffer), from,
                             [&size](const boost::system::error_code& ec, size_t n) {
                               // size is set only when the receive succeeds; a cancelled or failed
                               // receive leaves it empty.
                               if (!ec) size = n;
                             });
  // The context may be left stopped by an earlier run_for, and restart is required before it can
  // run again.
  io_.restart();
  io_.run_for(timeout);
  if (!size) {
    // On time-out, the pending receive is cancelled and the context runs until its handler has
    // finished with an error. Without this, the handler, which refers to the locals size, buffer
    // and from, could run after this function returns.
    socket_.cancel();
    io_.restart();
    io_.run();
    return std::nullopt;
  }
  Received received;
  received.bytes = CopyToSharedBuffer(buffer.data(), *size);
  // A datagram that does not decode leaves message empty, while its raw bytes are still kept.
  received.message = M::MessageCodec::Decode(received.bytes);
  received.from = from;
  return received;
}

std::optional<BusPeer::Received> BusPeer::WaitFor(const std::function<bool(const MessagePtr&)>& match,
                                                  std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The time left is measured again on every pass, so the total wait never goes beyond the
    // time-out. A remainder under 1 ms truncates to 0 and ends the loop.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    std::optional<Received> received = Receive(left);
    if (!received) return std::nullopt;
    // Datagrams that did not decode can never match, so they always end up in skipped_.
    if (received->message && match(received->message)) return received;
    skipped_.push_back(std::move(*received));
  }
}
