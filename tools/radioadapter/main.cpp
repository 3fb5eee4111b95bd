// orx_radio_adapter: a stand-in for the radio systems' adapters.
//
//   orx_radio_adapter --settings FILE
//
// Commands on standard input, one a line:
//   call <words>   (see RadioCall.h) sends one call message to the broker
//   quit
// Standard output: "ready" once listening, "sent call N" per call message, and
// one line per bus message heard on the BaseCall multicast port other than
// call messages (the bridge's voice-state messages: "voice ..."). Its own call
// message N, heard back from the broker, is "heard call N": every message the
// broker passed before it has been reported by then.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>

#include <array>
#include <iostream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "messages/MessageCodec.h"
#include "messages/MessageType.h"
#include "tools/radioadapter/BusSettings.h"
#include "tools/radioadapter/RadioCall.h"

namespace {

using udp = boost::asio::ip::udp;
namespace msgs = Orx::Message::Messages;

// The registration category of call messages and voice-state messages.
constexpr unsigned kBaseCallCategory = 3;

std::mutex outputMutex;

void Say(const std::string& line) {
  std::lock_guard lock(outputMutex);
  std::cout << line << std::endl;
}

class BusListener {
 public:
  BusListener(boost::asio::io_context& io, std::vector<uint8_t> ownId) : socket_(io), ownId_(std::move(ownId)) {}

  bool Open(const Orx::Tools::BusSettings& settings, std::string& error) {
    boost::system::error_code ec;
    const auto group = boost::asio::ip::make_address_v4(settings.multicastGroup, ec);
    if (ec) {
      error = "bad multicast group " + settings.multicastGroup;
      return false;
    }
    socket_.open(udp::v4(), ec);
    // The bridge's multicast transport binds the same port on this host.
    if (!ec) socket_.set_option(udp::socket::reuse_address(true), ec);
    if (!ec) socket_.bind(udp::endpoint(boost::asio::ip::address_v4::any(), settings.CategoryPort(kBaseCallCategory)), ec);
    if (!ec) socket_.set_option(boost::asio::ip::multicast::join_group(group), ec);
    if (ec) {
      error = "multicast port " + std::to_string(settings.CategoryPort(kBaseCallCategory)) + ": " + ec.message();
      return false;
    }
    Receive();
    return true;
  }
  void Close() {
    boost::system::error_code ec;
    socket_.close(ec);
  }

 private:
  void Receive() {
    socket_.async_receive_from(boost::asio::buffer(buffer_), sender_, [this](const boost::system::error_code& ec, std::size_t n) {
      if (ec == boost::asio::error::operation_aborted || !socket_.is_open()) return;
      if (!ec) {
        const auto message = msgs::MessageCodec::Decode(CopyToSharedBuffer(buffer_.data(), n));
        if (!message) Say("corrupt datagram of " + std::to_string(n) + " bytes");
        else if (message->GetType() != msgs::ORX_CALL) Say(Orx::Tools::DescribeBusMessage(*message));
        else if (message->GetSource() == ownId_) Say("heard call " + std::to_string(message->GetTransactionId()));
      }
      Receive();
    });
  }

  udp::socket socket_;
  const std::vector<uint8_t> ownId_;
  std::array<uint8_t, 65536> buffer_{};
  udp::endpoint sender_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string settingsPath;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--settings") settingsPath = argv[i + 1];
  }
  if (settingsPath.empty()) {
    std::cerr << "usage: orx_radio_adapter --settings FILE\n";
    return 2;
  }
  std::string error;
  const auto settings = Orx::Tools::ReadBusSettings(settingsPath, &error);
  if (!settings) {
    std::cerr << error << "\n";
    return 1;
  }

  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  udp::socket sender(io);
  udp::endpoint broker;
  try {
    udp::resolver resolver(io);
    broker = *resolver.resolve(udp::v4(), settings->brokerAddress, std::to_string(settings->brokerPort)).begin();
    sender.open(udp::v4());
  } catch (const std::exception& e) {
    std::cerr << "broker " << settings->brokerAddress << ": " << e.what() << "\n";
    return 1;
  }
  // A service id of its own, as a version-4 id, so that the broker and the
  // services tell it apart from every registered service.
  std::random_device entropy;
  std::vector<uint8_t> source(16);
  for (uint8_t& b : source) b = static_cast<uint8_t>(entropy());
  source[6] = static_cast<uint8_t>((source[6] & 0x0F) | 0x40);
  source[8] = static_cast<uint8_t>((source[8] & 0x3F) | 0x80);
  BusListener listener(io, source);
  if (!listener.Open(*settings, error)) {
    std::cerr << error << "\n";
    return 1;
  }
  std::thread ioThread([&io] { io.run(); });
  Say("ready");
  uint32_t transactionId = 0;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "quit") break;
    if (line.rfind("call", 0) != 0) {
      if (!line.empty()) Say("error unknown command");
      continue;
    }
    auto call = Orx::Tools::ParseCallCommand(line.substr(4), &error);
    if (!call) {
      Say("error " + error);
      continue;
    }
    call->BridgeId = settings->bridgeId;
    call->Source = source;
    call->TransactionId = ++transactionId;
    const SharedBuffer bytes = msgs::MessageCodec::Encode(*call);
    boost::system::error_code ec;
    sender.send_to(boost::asio::buffer(GetBufferData(bytes), GetBufferSize(bytes)), broker, 0, ec);
    Say(ec ? "error sending: " + ec.message() : "sent call " + std::to_string(transactionId));
  }
  boost::asio::post(io, [&listener] { listener.Close(); });
  work.reset();
  ioThread.join();
  return 0;
}
