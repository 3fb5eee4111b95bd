#include "framework/UdpSocketBundle.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/udp.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace {

using udp = boost::asio::ip::udp;

// Linux reports each port-unreachable answer to a connected socket as one
// failed receive (ECONNREFUSED); the socket stays usable.
TEST(LinuxUdpSocketBundleTest, ABurstOfErrorsIsOneLineAndAReceiveEndsIt) {
  const auto loopback = boost::asio::ip::make_address("127.0.0.1");
  // One round: false when another process took the silent port before the
  // peer could (tests run side by side), and the round proves nothing.
  const auto round = [&](std::string& out, uint64_t& errors, int& delivered) {
    auto bundle = std::make_shared<socketBundle_t>();
    bundle->ioService = Orx::Common::IoServiceHelper::GetInstance();
    boost::asio::io_context& io = bundle->ioService->GetIoService();
    bundle->socket = std::make_shared<udp::socket>(io, udp::endpoint(loopback, 0));
    bundle->buffer.resize(socketBundle_t::kBufferSize);
    // A port that was free a moment ago: nothing listens there.
    udp::endpoint silent;
    {
      udp::socket probe(io, udp::endpoint(loopback, 0));
      silent = probe.local_endpoint();
    }
    bundle->socket->connect(silent);
    std::atomic<int> arrived{0};
    ::testing::internal::CaptureStdout();
    StartReceiveThread(bundle, {"receive failed:", "other error"},
                       [&arrived](socketBundle_t&, std::size_t) { ++arrived; });
    const char ping[] = "x";
    for (int i = 0; i < 4; ++i) {
      bundle->socket->send(boost::asio::buffer(ping, 1));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (int i = 0; i < 200 && bundle->receiveErrors.load() < 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The peer comes up and answers.
    udp::socket peer(io);
    peer.open(udp::v4());
    boost::system::error_code taken;
    peer.bind(silent, taken);
    if (!taken) {
      peer.send_to(boost::asio::buffer(ping, 1), bundle->socket->local_endpoint());
      for (int i = 0; i < 500 && arrived.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    StopReceiveThread(*bundle);
    out = ::testing::internal::GetCapturedStdout();
    errors = bundle->receiveErrors.load();
    delivered = arrived.load();
    return !taken;
  };
  std::string out;
  uint64_t errors = 0;
  int delivered = 0;
  bool measured = false;
  for (int attempt = 0; attempt < 5 && !measured; ++attempt) measured = round(out, errors, delivered);
  ASSERT_TRUE(measured) << "the silent port was taken by another process in every round";
  ASSERT_GE(errors, 2u) << out;
  EXPECT_EQ(delivered, 1);
  // The burst's first error, then one line when it ends.
  std::size_t lines = 0;
  for (std::size_t at = out.find("receive failed:"); at != std::string::npos; at = out.find("receive failed:", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 2u) << out;
  EXPECT_NE(out.find("receive failed:111\n"), std::string::npos) << out;
  EXPECT_NE(out.find("receive failed: repeated " + std::to_string(errors) + " times in a row, now receiving again\n"),
            std::string::npos)
      << out;
}

}  // namespace
