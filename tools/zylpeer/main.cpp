// zylpeer: a stand-in node of the radio network.
//
//   zylpeer send <host> <port> <file>...   sends each file as one datagram
//   zylpeer listen <port>                  prints "<address>:<port> <hex>" per
//                                          datagram until killed
//   zylpeer role-function --base-port B --device-id ID [--drop P --dup P --delay-ms N --seed S]
//                                          the device's role functions (RoleFunction.h)
// "listen" first prints "ready <port>" once bound (port 0: one the system picks).
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "tools/zylpeer/RoleFunction.h"
#include "tools/zylpeer/ZylPeer.h"

namespace {

using udp = boost::asio::ip::udp;

int Usage() {
  std::cerr << "usage: zylpeer send <host> <port> <file>... | zylpeer listen <port> | zylpeer role-function ...\n";
  return 2;
}

bool ParsePort(const char* text, uint16_t& port) {
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (end == text || *end != '\0' || value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

int Listen(uint16_t port) {
  boost::asio::io_context io;
  boost::system::error_code ec;
  udp::socket socket(io);
  socket.open(udp::v4(), ec);
  if (!ec) socket.bind(udp::endpoint(udp::v4(), port), ec);
  if (ec) {
    std::cerr << "zylpeer: cannot listen on " << port << ": " << ec.message() << "\n";
    return 1;
  }
  std::cout << "ready " << socket.local_endpoint().port() << std::endl;
  std::vector<uint8_t> buffer(65536);
  for (;;) {
    udp::endpoint from;
    const std::size_t size = socket.receive_from(boost::asio::buffer(buffer), from, 0, ec);
    if (ec) {
      std::cerr << "zylpeer: receive failed: " << ec.message() << "\n";
      continue;
    }
    std::cout << Orx::Tools::DescribeDatagram(from.address().to_string(), from.port(), buffer.data(), size)
              << std::endl;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  uint16_t port = 0;
  if (command == "send" && argc >= 5 && ParsePort(argv[3], port)) {
    std::string error;
    if (!Orx::Tools::SendFiles(argv[2], port, std::vector<std::string>(argv + 4, argv + argc), error)) {
      std::cerr << "zylpeer: " << error << "\n";
      return 1;
    }
    return 0;
  }
  if (command == "listen" && argc == 3 && ParsePort(argv[2], port)) return Listen(port);
  if (command == "role-function") return Orx::Tools::RunRoleFunctionCommand(std::vector<std::string>(argv + 2, argv + argc));
  return Usage();
}
