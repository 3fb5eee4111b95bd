/*
 * Checks that a receive thread whose socket fails on every call backs off instead of spinning, and
 * prints its failure line only once. A bundle with a never-opened socket is started, left for 300
 * ms with stdout captured, and then stopped.
 */
#include "framework/UdpSocketBundle.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace {

using udp = boost::asio::ip::udp;

std::size_t CountOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  // The search resumes one past each hit, so overlapping occurrences are counted too.
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(UdpSocketBundleTest, AReceiveThatKeepsFailingPausesAndWritesOneLine) {
  auto bundle = std::make_shared<socketBundle_t>();
  bundle->ioService = Orx::Common::IoServiceHelper::GetInstance();
  bundle->socket = std::make_shared<udp::socket>(bundle->ioService->GetIoService());
  bundle->buffer.resize(socketBundle_t::kBufferSize);
  // Never opened: every receive fails at once.
  ::testing::internal::CaptureStdout();
  // The handler does nothing, and with every receive failing it should not be reached.
  StartReceiveThread(bundle, {"receive failed:", "other error"}, [](socketBundle_t&, std::size_t) {});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  StopReceiveThread(*bundle);
  const std::string out = ::testing::internal::GetCapturedStdout();
  // Pauses of 1, 2, 4, ... ms: about nine failures in 300 ms, not millions.
  EXPECT_GE(bundle->receiveErrors.load(), 1u);
  // After eight failures the pauses sum to 1+2+...+128 = 255 ms, so about nine fit in 300 ms. The
  // bound of 16 allows for timing slack.
  EXPECT_LE(bundle->receiveErrors.load(), 16u);
  EXPECT_EQ(CountOf(out, "receive failed:"), 1u) << out;
}

}  // namespace
