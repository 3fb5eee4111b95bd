#pragma once
// A stand-in media gateway of one radio system: one UDP socket on which it
// sends scripted transmissions to the bridge's audio port, one packet every
// 60 ms as a gateway does, and receives (and records) what the bridge sends to
// it. Runs on the io_context it is given; not thread-safe beyond that.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "tools/mediagw/PacketRecord.h"
#include "tools/mediagw/Transmission.h"

namespace Orx::Tools {

class MediaGateway {
 public:
  using udp = boost::asio::ip::udp;
  using RecordSink = std::function<void(const PacketRecord&)>;
  using PlayDone = std::function<void(std::size_t packetsSent)>;

  static constexpr std::chrono::milliseconds kPace{60};

  MediaGateway(boost::asio::io_context& io, MediaLayout layout, udp::endpoint local, udp::endpoint bridge);
  ~MediaGateway();

  // Binds the socket and starts receiving; false with the reason on failure.
  bool Open(std::string* error);
  void Close();
  udp::endpoint LocalEndpoint() const;

  void SetRecordSink(RecordSink sink) { sink_ = std::move(sink); }

  // Queues a transmission; plays run one after the other. The first packet
  // goes out at once, each further one a pace later; the RTP sequence number
  // and timestamp run on across transmissions (+1 and +480 per packet).
  void Play(std::vector<Packet> packets, PlayDone done, std::chrono::milliseconds pace = kPace);

 private:
  struct PendingPlay {
    std::vector<Packet> packets;
    PlayDone done;
    std::chrono::milliseconds pace;
  };

  void Receive();
  void StartNextPlay();
  void SendNext();

  boost::asio::io_context& io_;
  MediaLayout layout_;
  udp::endpoint local_;
  udp::endpoint bridge_;
  udp::socket socket_;
  boost::asio::steady_timer timer_;
  std::array<uint8_t, 2048> receiveBuffer_{};
  udp::endpoint sender_;
  RecordSink sink_;
  std::deque<PendingPlay> plays_;
  bool playing_ = false;
  std::size_t next_ = 0;
  std::chrono::steady_clock::time_point due_;
  uint16_t sequence_ = 1000;
  uint32_t timestamp_ = 0;
};

}  // namespace Orx::Tools
