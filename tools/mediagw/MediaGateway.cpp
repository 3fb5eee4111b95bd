#include "tools/mediagw/MediaGateway.h"

#include <boost/asio/buffer.hpp>

#include "platform/Platform.h"
#include "streaming/PacketField.h"

namespace Orx::Tools {

using namespace Orx::Streaming;

MediaGateway::MediaGateway(boost::asio::io_context& io, MediaLayout layout, udp::endpoint local,
                           udp::endpoint bridge)
    : io_(io), layout_(layout), local_(local), bridge_(bridge), socket_(io), timer_(io) {}

MediaGateway::~MediaGateway() { Close(); }

bool MediaGateway::Open(std::string* error) {
  boost::system::error_code ec;
  socket_.open(udp::v4(), ec);
  if (!ec) socket_.bind(local_, ec);
  if (ec) {
    if (error) *error = ec.message();
    // A failed bind closes the socket again, so no receive is armed and a later Open starts from a
    // closed socket.
    socket_.close(ec);
    return false;
  }
  Receive();
  return true;
}

void MediaGateway::Close() {
  boost::system::error_code ec;
  timer_.cancel();
  socket_.close(ec);
}

MediaGateway::udp::endpoint MediaGateway::LocalEndpoint() const {
  boost::system::error_code ec;
  // The error_code overload returns a default endpoint with port 0 on failure instead of throwing.
  return socket_.local_endpoint(ec);
}

void MediaGateway::Receive() {
  socket_.async_receive_from(boost::asio::buffer(receiveBuffer_), sender_,
                             [this](const boost::system::error_code& ec, std::size_t size) {
                               // Close makes the pending receive end with operation_aborted, and
                               // returning here without re-arming ends the loop.
                               if (ec == boost::asio::error::operation_aborted || !socket_.is_open()) return;
                               if (!ec && sink_) {
                                 // The sink runs before Receive re-arms, because the next receive
                                 // overwrites receiveBuffer_ and sender_.
                                 PacketRecord record = DescribePacket(layout_, receiveBuffer_.data(), size);
                                 record.arrivalUs = platform::SteadyNowNs() / 1000;
                                 record.from = sender_.address().to_string() + ":" + std::to_string(sender_.port());
                                 sink_(record);
                               }
                               // A refused earlier send shows up here on some systems; keep receiving.
                               Receive();
                             });
}

void MediaGateway::Play(std::vector<Packet> packets, PlayDone done, std::chrono::milliseconds pace) {
  plays_.push_back({std::move(packets), std::move(done), pace});
  if (!playing_) StartNextPlay();
}

void MediaGateway::StartNextPlay() {
  if (plays_.empty()) {
    playing_ = false;
    return;
  }
  playing_ = true;
  next_ = 0;
  // due_ restarts with each play, so a pause between plays does not push later deadlines back.
  due_ = std::chrono::steady_clock::now();
  SendNext();
}

void MediaGateway::SendNext() {
  PendingPlay& play = plays_.front();
  if (next_ < play.packets.size()) {
    Packet& packet = play.packets[next_++];
    // Pre-increment: from 1000, the first packet ever sent carries sequence 1001 and one timestamp
    // step.
    StampRtp(layout_, packet, ++sequence_, timestamp_ += rtp::kTimestampStep);
    boost::system::error_code ec;
    socket_.send_to(boost::asio::buffer(packet), bridge_, 0, ec);
  }
  if (next_ >= play.packets.size()) {
    // The play is moved out before pop_front destroys it, so done may itself call Play, which only
    // queues because playing_ is still true.
    PendingPlay finished = std::move(play);
    plays_.pop_front();
    // An empty play sends nothing and reports 0 at once; the count is the play's size, whether or
    // not the sends succeeded.
    if (finished.done) finished.done(finished.packets.size());
    StartNextPlay();
    return;
  }
  // Deadlines on an absolute grid, so the pace does not drift with the time a
  // send takes.
  due_ += play.pace;
  // At 60 ms the deadlines are t0+60, t0+120 and so on; a deadline already past fires at once.
  timer_.expires_at(due_);
  timer_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec && !plays_.empty()) SendNext();
  });
}

}  // namespace Orx::Tools
