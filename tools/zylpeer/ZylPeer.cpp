/*
 * Sends files as raw UDP datagrams to one resolved IPv4 target, and formats a received datagram as
 * one text line giving its sender and its bytes in hex.
 */
#include "tools/zylpeer/ZylPeer.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <fstream>
#include <iterator>

namespace Orx::Tools {

using udp = boost::asio::ip::udp;

// The host is resolved once, before any file is opened, and the first IPv4 result becomes the
// target. Each whole file goes out as one datagram, in list order. All of them leave from one
// socket, which the system binds to a port at the first send. The first failure returns at once,
// after the earlier files have already gone out.
bool SendFiles(const std::string& host, uint16_t port, const std::vector<std::string>& files, std::string& error) {
  boost::asio::io_context io;
  boost::system::error_code ec;
  udp::resolver resolver(io);
  const auto targets = resolver.resolve(udp::v4(), host, std::to_string(port), ec);
  if (ec || targets.empty()) {
    error = "cannot resolve " + host + ": " + ec.message();
    return false;
  }
  const udp::endpoint target = *targets.begin();
  udp::socket socket(io, udp::v4());
  for (const std::string& file : files) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      error = "cannot read " + file;
      return false;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    socket.send_to(boost::asio::buffer(bytes), target, 0, ec);
    if (ec) {
      error = "cannot send " + file + ": " + ec.message();
      return false;
    }
  }
  return true;
}

// Each byte becomes two lowercase hex digits, high nibble first, so 0xA5 prints as "a5". With size
// 0 the line ends in the space after the port.
std::string DescribeDatagram(const std::string& address, uint16_t port, const uint8_t* data, std::size_t size) {
  static const char kHex[] = "0123456789abcdef";
  std::string line = address + ":" + std::to_string(port) + " ";
  line.reserve(line.size() + 2 * size);
  for (std::size_t i = 0; i < size; ++i) {
    line += kHex[data[i] >> 4];
    line += kHex[data[i] & 0xF];
  }
  return line;
}

}  // namespace Orx::Tools
