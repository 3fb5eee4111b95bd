/*
 * Tests UdpSocket over loopback. Datagrams must arrive whole with their sender, and a bind failure
 * must be logged with the port. The tests also cover Start and Stop called twice, sending before
 * Start, a throwing receive handler, batch sends and datagrams that queue up together. Sockets
 * bind port 0 so the system picks free ports. What arrives is read through an Inbox: its handler
 * stores copies under a mutex and wakes waiters, and WaitFor blocks until a count is reached or
 * ten seconds pass. The fixture keeps the logger held for each test and stops the shared I/O
 * service worker in TearDown.
 */
#include "foundation/UdpSocket.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/IoServiceHelper.h"
#include "foundation/Logger.h"
#include "foundation/SharedBuffer.h"
#include "tests/foundation/TestSupport.h"

namespace {

using boost::asio::ip::udp;
using Orx::Sockets::UdpSocket;


struct Datagram {
  udp::endpoint sender;
  std::vector<uint8_t> bytes;
};

// Collects what a socket's handler receives.
class Inbox {
 public:
  UdpSocket::ReceiveHandler Handler() {
    return [this](udp::endpoint sender, const uint8_t* data, std::size_t length) {
      std::lock_guard<std::mutex> lock(mutex_);
      // The bytes are copied during the call, so the stored datagram does not depend on the buffer
      // the socket passes in.
      datagrams_.push_back({sender, std::vector<uint8_t>(data, data + length)});
      // notify_all wakes WaitFor, whose predicate then checks the count again.
      arrived_.notify_all();
    };
  }
  // Waits (at most 10 s) until n datagrams have arrived.
  std::vector<Datagram> WaitFor(std::size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    // On a timeout it returns what has arrived so far, and the caller's size assertion reports the
    // shortfall.
    arrived_.wait_for(lock, std::chrono::seconds(10), [&] { return datagrams_.size() >= n; });
    return datagrams_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Datagram> datagrams_;
};

// Stops the process-wide I/O service's worker once the test's sockets are
// gone, so that no worker holds the logger when the process exits.
class UdpSocketTest : public ::testing::Test {
 protected:
  // TearDown runs after the test body's local sockets are destroyed but before logger_ is
  // released.
  void TearDown() override { Orx::Common::IoServiceHelper::GetInstance()->Stop(); }
  Logger::ScopedHolder logger_;
};

udp::endpoint LoopbackPort(unsigned short port) { return udp::endpoint(boost::asio::ip::address_v4::loopback(), port); }

TEST_F(UdpSocketTest, DatagramsArriveWholeWithTheirSender) {
  Inbox inbox;
  UdpSocket receiver(0);
  receiver.SetReceiveHandler(inbox.Handler());
  ASSERT_TRUE(receiver.Start());
  // Port 0 lets the system pick a free port; GetBoundPort reports the port picked.
  ASSERT_NE(receiver.GetBoundPort(), 0);
  UdpSocket sender(0);
  ASSERT_TRUE(sender.Start());

  // 1472 is the largest IPv4 UDP payload in a 1500-byte frame (1500 - 20 - 8), and 65507 is the
  // largest IPv4 UDP payload (65535 - 20 - 8).
  const std::size_t sizes[] = {1, 0, 1472, 65507};  // the empty one is not handed on
  for (std::size_t size : sizes) {
    std::vector<uint8_t> bytes(size);
    // The pattern i*7+size, taken modulo 256, differs for each size, so bytes from a wrong
    // datagram fail the check.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + size);
    sender.SendTo(LoopbackPort(receiver.GetBoundPort()), CopyToSharedBuffer(bytes.data(), bytes.size()));
  }
  // Waits for three datagrams, because the empty one is expected never to reach the handler.
  const std::vector<Datagram> got = inbox.WaitFor(3);
  ASSERT_EQ(got.size(), 3u);
  std::size_t i = 0;
  for (std::size_t size : sizes) {
    // Skipping size 0 keeps i in step with the three datagrams received in send order.
    if (size == 0) continue;
    SCOPED_TRACE(size);
    const Datagram& d = got[i++];
    ASSERT_EQ(d.bytes.size(), size);
    for (std::size_t k = 0; k < size; ++k) ASSERT_EQ(d.bytes[k], static_cast<uint8_t>(k * 7 + size));
    EXPECT_EQ(d.sender.port(), sender.GetBoundPort());
    EXPECT_EQ(d.sender.address().to_string(), "127.0.0.1");
  }
}

TEST_F(UdpSocketTest, BindFailureIsLoggedWithThePort) {
  orx_test::RecordCapture records;
  boost::asio::io_context io;
  // A plain asio socket holds the port, so that UdpSocket's bind to the same port fails.
  udp::socket holder(io, udp::endpoint(boost::asio::ip::address_v4::any(), 0));
  const unsigned short port = holder.local_endpoint().port();

  UdpSocket socket(port);
  EXPECT_FALSE(socket.Start());
  EXPECT_EQ(socket.GetBoundPort(), 0);
  // The message ends in ":  " and is followed by the error text, which the loop below checks is
  // not empty.
  const std::string prefix =
      "An error occurred trying to start a UdpSocket with local port " + std::to_string(port) + ":  ";
  ASSERT_EQ(records.Count(prefix), 1);
  for (const orx_test::Record& r : records.Records()) {
    if (r.message.rfind(prefix, 0) == 0) {
      EXPECT_EQ(r.level, LogLevel_Error);
      EXPECT_GT(r.message.size(), prefix.size()) << "the error's text follows";
    }
  }
  // Stop on a socket that never started must still return.
  socket.Stop();  // nothing to stop

  UdpSocket other(0);
  // A failed Start must not keep another socket from starting.
  EXPECT_TRUE(other.Start());
}

TEST_F(UdpSocketTest, StartTwiceKeepsTheRunningSocket) {
  Inbox inbox;
  UdpSocket socket(0);
  socket.SetReceiveHandler(inbox.Handler());
  ASSERT_TRUE(socket.Start());
  const unsigned short port = socket.GetBoundPort();
  // The second Start returns false, but the bound port and handler stay, as the datagram below
  // shows.
  EXPECT_FALSE(socket.Start());
  EXPECT_EQ(socket.GetBoundPort(), port);
  UdpSocket sender(0);
  ASSERT_TRUE(sender.Start());
  const uint8_t byte = 9;
  sender.SendTo(LoopbackPort(port), CopyToSharedBuffer(&byte, 1));
  EXPECT_EQ(inbox.WaitFor(1).size(), 1u);
}

TEST_F(UdpSocketTest, StopReturnsAtOnceAndTwice) {
  UdpSocket socket(0);
  socket.SetReceiveHandler([](udp::endpoint, const uint8_t*, std::size_t) {});
  ASSERT_TRUE(socket.Start());
  const auto start = std::chrono::steady_clock::now();
  socket.Stop();
  socket.Stop();
  // The test expects both Stop calls to return within two seconds, even though no datagram ever
  // arrives.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  // After Stop the bound port reads 0.
  EXPECT_EQ(socket.GetBoundPort(), 0);
}

TEST_F(UdpSocketTest, SendBeforeStartSendsNothingAndAFailingHandlerDoesNotEndTheThread) {
  Inbox inbox;
  UdpSocket receiver(0);
  int calls = 0;
  UdpSocket::ReceiveHandler record = inbox.Handler();
  receiver.SetReceiveHandler([&calls, record](udp::endpoint sender, const uint8_t* data, std::size_t length) {
    // The first call throws, and calls counts both calls.
    if (++calls == 1) throw std::runtime_error("handler failed");
    record(sender, data, length);
  });
  ASSERT_TRUE(receiver.Start());

  UdpSocket idle(0);
  const uint8_t bytes[] = {1, 2, 3};
  // Had these three bytes been sent, a three-byte datagram would arrive first.
  idle.SendTo(LoopbackPort(receiver.GetBoundPort()), CopyToSharedBuffer(bytes, 3));  // not started: nothing

  UdpSocket sender(0);
  ASSERT_TRUE(sender.Start());
  sender.SendTo(LoopbackPort(receiver.GetBoundPort()), CopyToSharedBuffer(bytes, 1));  // makes the handler throw
  sender.SendTo(LoopbackPort(receiver.GetBoundPort()), CopyToSharedBuffer(bytes, 2));
  // Waits for one datagram: the two-byte one the handler records on its second call.
  const std::vector<Datagram> got = inbox.WaitFor(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes.size(), 2u) << "the unstarted socket sent nothing";
  // A second call shows the receive thread kept running after the handler threw.
  EXPECT_EQ(calls, 2);
}

TEST_F(UdpSocketTest, ABatchLeavesInOrderAndPastADatagramThatFails) {
  Inbox first, second;
  UdpSocket a(0), b(0);
  a.SetReceiveHandler(first.Handler());
  b.SetReceiveHandler(second.Handler());
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  UdpSocket sender(0);
  const auto byte = [](uint8_t value) { return CopyToSharedBuffer(&value, 1); };
  // If this batch from the unstarted sender were sent, byte 1 would show up in first's datagrams.
  sender.SendBatch({{LoopbackPort(a.GetBoundPort()), byte(1)}});  // not started: nothing
  ASSERT_TRUE(sender.Start());

  // More than one system call's worth, over two targets; one datagram has an
  // address this IPv4 socket cannot send to.
  std::vector<UdpSocket::Outgoing> batch;
  // An IPv6 target, which this IPv4 socket cannot send to.
  const udp::endpoint unreachable(boost::asio::ip::address_v6::loopback(), a.GetBoundPort());
  for (uint8_t i = 0; i < 150; ++i) {
    // Even indexes go to a and odd ones to b, except index 70, which goes to the IPv6 address.
    batch.push_back({i == 70 ? unreachable : LoopbackPort((i % 2 ? b : a).GetBoundPort()), byte(i)});
  }
  testing::internal::CaptureStdout();
  sender.SendBatch(batch);
  const std::string out = testing::internal::GetCapturedStdout();
  // The failed datagram is reported on standard output, which is captured here.
  EXPECT_NE(out.find("error sending to target"), std::string::npos);

  // a expects the 75 even values from 0 to 148 without 70, which is 74; b expects all 75 odd
  // values.
  const std::vector<Datagram> toA = first.WaitFor(74);
  const std::vector<Datagram> toB = second.WaitFor(75);
  ASSERT_EQ(toA.size(), 74u);
  ASSERT_EQ(toB.size(), 75u);
  for (std::size_t k = 0; k < toA.size(); ++k) {
    // For example, k = 34 gives 68 and k = 35 gives 72, because 70 never arrived.
    const uint8_t expected = static_cast<uint8_t>(k < 35 ? 2 * k : 2 * k + 2);  // 70 never left
    EXPECT_EQ(toA[k].bytes, std::vector<uint8_t>{expected}) << k;
    EXPECT_EQ(toA[k].sender.port(), sender.GetBoundPort());
  }
  // b's k-th datagram holds 2k+1: k = 0 gives 1 and k = 74 gives 149.
  for (std::size_t k = 0; k < toB.size(); ++k) EXPECT_EQ(toB[k].bytes, std::vector<uint8_t>{uint8_t(2 * k + 1)}) << k;
}

TEST_F(UdpSocketTest, DatagramsWaitingTogetherArriveWholeInOrderWithTheirSenders) {
  // The handler holds the receive thread on the first datagram while the
  // rest queue up on the socket; they are then taken several at a time.
  Inbox inbox;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  UdpSocket::ReceiveHandler record = inbox.Handler();
  UdpSocket receiver(0);
  // first is the lambda's own state, made mutable, so only the first call blocks on released.
  receiver.SetReceiveHandler([&, first = true](udp::endpoint sender, const uint8_t* data, std::size_t length) mutable {
    if (first) released.wait();
    first = false;
    record(sender, data, length);
  });
  ASSERT_TRUE(receiver.Start());
  UdpSocket one(0), two(0);
  ASSERT_TRUE(one.Start());
  ASSERT_TRUE(two.Start());

  constexpr std::size_t kCount = 40;
  // Sizes run 1 + 37i up to 1444 at i = 39, except i = 21, which is the 65507-byte maximum.
  const auto sizeOf = [](std::size_t i) { return i == 21 ? std::size_t(65507) : 1 + i * 37; };
  for (std::size_t i = 0; i < kCount; ++i) {
    // Each datagram is filled with its own index, so its content shows its place in the order.
    std::vector<uint8_t> bytes(sizeOf(i), static_cast<uint8_t>(i));
    (i % 2 ? two : one).SendTo(LoopbackPort(receiver.GetBoundPort()), CopyToSharedBuffer(bytes.data(), bytes.size()));
  }
  // The pause lets all 40 datagrams queue on the receiver while its handler is blocked on the
  // first one.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  release.set_value();

  const std::vector<Datagram> got = inbox.WaitFor(kCount);
  ASSERT_EQ(got.size(), kCount);
  for (std::size_t i = 0; i < kCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].bytes, std::vector<uint8_t>(sizeOf(i), static_cast<uint8_t>(i)));
    // Even indexes came from one and odd ones from two, so each datagram must carry its own
    // sender's port.
    EXPECT_EQ(got[i].sender.port(), (i % 2 ? two : one).GetBoundPort());
  }
}

}  // namespace
