// The socket service with real sockets on loopback: receive, send, life
// cycle. On Linux the program runs in a network namespace of its own.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <iostream>
#include <map>
#include <thread>
#include <vector>

#include "tests/connectivity/client/socket/SocketTestSupport.h"
#include "tests/connectivity/client/socket/SocketLines.h"

namespace zyl_test {
namespace {

using namespace std::chrono_literals;

// Sizes sent in order, and whether each must arrive.
struct SizeCase {
  std::size_t size;
  bool arrives;
};
const SizeCase kSizes[] = {{0, true}, {1, true}, {32768, true}, {32769, false}, {7, true}};

std::vector<std::size_t> ExpectedSizes(std::size_t before) {
  std::vector<std::size_t> sizes(before, 3);
  for (const SizeCase& c : kSizes) {
    if (c.arrives) sizes.push_back(c.size);
  }
  return sizes;
}

TEST(QasWinServiceTest, DeliversWholeDatagramsAndDropsOversizedOnes) {
  // Each row once with the receive posted on an idle thread and once with
  // the datagrams waiting while the owner holds the service thread.
  for (const bool waiting : {false, true}) {
    SCOPED_TRACE(waiting ? "datagrams waiting" : "receive posted on an idle thread");
    SocketLines lines;
    {
      ServiceUnderTest sut;
      Peer peer;
      std::size_t before = 0;
      if (waiting) {
        sut.owner.HoldAt(1);
        peer.SendTo(sut.Port(), Numbered(3, 99));
        ASSERT_TRUE(sut.owner.WaitForArrivals(1));
        before = 1;
      }
      std::size_t expected = before;
      uint32_t seed = 0;
      for (const SizeCase& c : kSizes) {
        peer.SendTo(sut.Port(), Numbered(c.size, ++seed));
        if (waiting) continue;
        if (c.arrives) {
          ASSERT_TRUE(sut.owner.WaitForArrivals(++expected));
        } else {
          std::this_thread::sleep_for(20ms);  // lets the loss happen before the next send; order is all it buys
        }
      }
      sut.owner.Release();
      const std::vector<std::size_t> sizes = ExpectedSizes(before);
      ASSERT_TRUE(sut.owner.WaitForArrivals(sizes.size()));
      sut.Stop();
      const auto arrivals = sut.owner.Arrivals();
      ASSERT_EQ(arrivals.size(), sizes.size());
      uint32_t want = 0;
      for (std::size_t i = before; i < arrivals.size(); ++i) {
        ++want;
        if (sizes[i] == 7) want = 5;  // the 32769 was lost
        EXPECT_EQ(arrivals[i].bytes, Numbered(sizes[i], want)) << "arrival " << i;
        EXPECT_EQ(arrivals[i].ip, kLoopback);
        EXPECT_EQ(arrivals[i].port, peer.Port());
      }
    }
    const std::string out = lines.TakeAll();
    EXPECT_EQ(CountLines(out, "procRx: rx failed: "), 1u) << out;
    EXPECT_EQ(CountLines(out, "beginRx:"), 0u) << out;
  }
}

TEST(QasWinServiceTest, SourceArrivesInHostOrder) {
  ServiceUnderTest sut;
  Peer peer;
  peer.SendTo(sut.Port(), {1, 2, 3});
  ASSERT_TRUE(sut.owner.WaitForArrivals(1));
  const Arrival got = sut.owner.Arrivals().at(0);
  EXPECT_EQ(got.ip, 0x7F000001u);
  EXPECT_EQ(got.port, peer.Port());
}

TEST(QasWinServiceTest, DeliversInOrderOneAtATimeOnTheServiceThread) {
  constexpr uint32_t kCount = 1000;
  constexpr uint32_t kBeforeStart = 20;
  constexpr uint32_t kWindow = 50;  // sent before waiting, well within the socket's buffer
  ServiceUnderTest sut(false);
  Peer peer;
  auto numbered = [](uint32_t n) { return std::vector<uint8_t>{uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)}; };
  for (uint32_t n = 0; n < kBeforeStart; ++n) peer.SendTo(sut.Port(), numbered(n));
  // Queued in the socket (a loopback send returns once it is); with no
  // service thread yet nothing can have arrived.
  EXPECT_TRUE(sut.owner.Arrivals().empty());
  ASSERT_TRUE(sut.service->startService("RtSrv"));
  for (uint32_t n = kBeforeStart; n < kCount; ++n) {
    if (n % kWindow == 0) {
      ASSERT_TRUE(sut.owner.WaitForArrivals(n));
    }
    peer.SendTo(sut.Port(), numbered(n));
  }
  ASSERT_TRUE(sut.owner.WaitForArrivals(kCount));
  const auto arrivals = sut.owner.Arrivals();
  ASSERT_EQ(arrivals.size(), kCount);
  for (uint32_t n = 0; n < kCount; ++n) {
    ASSERT_EQ(arrivals[n].bytes, numbered(n)) << n;
    ASSERT_EQ(arrivals[n].threadId, arrivals[0].threadId);
  }
  EXPECT_NE(arrivals[0].threadId, platform::CurrentThreadId());
  EXPECT_EQ(sut.owner.MostInside(), 1);
}

TEST(QasWinServiceTest, SendCopiesTheCallersBytes) {
  ServiceUnderTest sut;
  Peer peer;
  std::vector<uint8_t> bytes = Numbered(300, 5);
  ASSERT_EQ(sut.service->sendIP(kLoopback, peer.Port(), bytes.data(), bytes.size()), 0);
  std::fill(bytes.begin(), bytes.end(), 0xEE);
  std::vector<uint8_t> got;
  ASSERT_TRUE(peer.Receive(got));
  EXPECT_EQ(got, Numbered(300, 5));
}

TEST(QasWinServiceTest, SendsOfManyThreadsArriveIntactAndInOrderPerThread) {
  constexpr int kThreads = 8;
  constexpr uint32_t kEach = 200;
  ServiceUnderTest sut;
  Peer peer;
  peer.Socket().set_option(boost::asio::socket_base::receive_buffer_size(1 << 20));
  std::vector<std::thread> senders;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (uint32_t n = 0; n < kEach; ++n) {
        std::vector<uint8_t> bytes = Numbered(64, n);
        bytes[0] = static_cast<uint8_t>(t);
        bytes[1] = static_cast<uint8_t>(n >> 8);
        bytes[2] = static_cast<uint8_t>(n);
        if (sut.service->sendIP(kLoopback, peer.Port(), bytes.data(), bytes.size()) != 0) ++failures;
        if (n % 16 == 15) std::this_thread::sleep_for(1ms);  // lets the peer keep up
      }
    });
  }
  std::map<int, int> last;
  std::size_t received = 0;
  std::vector<uint8_t> got;
  while (received < kThreads * kEach && peer.Receive(got, 500ms)) {
    ++received;
    ASSERT_EQ(got.size(), 64u);
    const int t = got[0];
    const uint32_t n = (uint32_t(got[1]) << 8) | got[2];
    std::vector<uint8_t> want = Numbered(64, n);
    want[0] = got[0];
    want[1] = got[1];
    want[2] = got[2];
    ASSERT_EQ(got, want);
    ASSERT_LT(t, kThreads);
    auto it = last.find(t);
    if (it != last.end()) {
      ASSERT_GT(static_cast<int>(n), it->second) << "thread " << t;
    }
    last[t] = static_cast<int>(n);
  }
  for (auto& s : senders) s.join();
  EXPECT_EQ(failures.load(), 0);
  // Loopback may drop some when the peer falls behind; what arrives is whole.
  EXPECT_GT(received, 0u);
}

TEST(QasWinServiceTest, RefusedSendsGiveMinusOneAndSendNothing) {
  SocketLines lines;
  {
    ServiceUnderTest sut;
    Peer peer;
    const std::vector<uint8_t> small = Numbered(10, 1);
    const std::vector<uint8_t> huge = Numbered(65508, 2);
    EXPECT_EQ(sut.service->sendIP(0, peer.Port(), small.data(), small.size()), -1);
    EXPECT_EQ(sut.service->sendIP(kLoopback, 0, small.data(), small.size()), -1);
    EXPECT_EQ(sut.service->sendIP(kLoopback, peer.Port(), huge.data(), huge.size()), -1);
    const std::vector<uint8_t> marker = {42};
    EXPECT_EQ(sut.service->sendIP(kLoopback, peer.Port(), marker.data(), marker.size()), 0);
    std::vector<uint8_t> got;
    ASSERT_TRUE(peer.Receive(got));
    EXPECT_EQ(got, marker);
  }
  const std::string out = lines.TakeAll();
  EXPECT_EQ(CountLines(out, "sendIP: tx failed: err: "), 3u) << out;
}

// A send that keeps failing, or a flood of datagrams too long to receive, is
// reported once a minute per destination or error, not once per try.
TEST(QasWinServiceTest, RepeatedFailuresAreReportedOncePerDestinationOrError) {
  SocketLines lines;
  {
    ServiceUnderTest sut;
    Peer peer;
    const std::vector<uint8_t> small = Numbered(10, 1);
    for (int n = 0; n < 20; ++n) {
      EXPECT_EQ(sut.service->sendIP(kLoopback, 0, small.data(), small.size()), -1);
      EXPECT_EQ(sut.service->sendIP(0, peer.Port(), small.data(), small.size()), -1);
      peer.SendTo(sut.Port(), Numbered(32769, n));
    }
    peer.SendTo(sut.Port(), {42});
    ASSERT_TRUE(sut.owner.WaitForArrivals(1));
    EXPECT_EQ(sut.owner.Arrivals().at(0).bytes, std::vector<uint8_t>{42});
  }
  const std::string out = lines.TakeAll();
  EXPECT_EQ(CountLines(out, "sendIP: tx failed: err: "), 2u) << out;
  EXPECT_EQ(CountLines(out, "procRx: rx failed: "), 1u) << out;
}

TEST(QasWinServiceTest, LifeCycleMisuseIsReported) {
  SocketLines lines;
  Peer other;
  {
    ServiceUnderTest sut(false);
    const uint16_t first = sut.Port();
    // A second open closes the first socket and binds the new port.
    ASSERT_TRUE(sut.service->openUDP(0));
    const uint16_t second = sut.Port();
    EXPECT_NE(second, 0);
    // A port in use.
    EXPECT_FALSE(sut.service->openUDP(other.Port()));
    ASSERT_TRUE(sut.service->openUDP(second));
    EXPECT_EQ(sut.service->waitService(), Service::kWaitFailed);  // not started
    ASSERT_TRUE(sut.service->startService("RtSrv"));
    EXPECT_FALSE(sut.service->startService("RtSrv"));
    Peer peer;
    peer.SendTo(second, {9});
    ASSERT_TRUE(sut.owner.WaitForArrivals(1));
    EXPECT_EQ(sut.owner.Arrivals().at(0).bytes, std::vector<uint8_t>{9});
    // The first port is free again.
    EXPECT_NO_THROW(Peer again(first));
  }
  const std::string out = lines.TakeAll();
  EXPECT_EQ(CountLines(out, "attaching to an open m_svcSock"), 3u) << out;
  EXPECT_EQ(CountLines(out, "failed to bind m_svcSock: err: "), 1u) << out;
  EXPECT_EQ(CountLines(out, "startService(): m_svcThread is not NULL!"), 1u) << out;
  EXPECT_EQ(CountLines(out, "entered QasWinService::main"), 1u) << out;
  EXPECT_EQ(CountLines(out, "exiting QasWinService::main"), 1u) << out;
}

TEST(QasWinServiceTest, StopBeforeStartEndsTheThreadAtOnce) {
  ServiceUnderTest sut(false);
  EXPECT_TRUE(sut.service->stopService());
  ASSERT_TRUE(sut.service->startService("ZYL"));
  EXPECT_EQ(sut.service->waitService(), Service::kWaitEnded);
  EXPECT_EQ(sut.service->waitService(), Service::kWaitEnded);
}

TEST(QasWinServiceTest, WaitOnTheServiceThreadFailsAtOnce) {
  SocketLines lines;
  {
    ServiceUnderTest sut;
    std::atomic<uint32_t> result{1};
    std::atomic<bool> onThread{false};
    sut.owner.onDatagram = [&](QasRxBuffer*) {
      onThread = sut.service->isServiceThread();
      result = sut.service->waitService();
    };
    Peer peer;
    peer.SendTo(sut.Port(), {1});
    ASSERT_TRUE(sut.owner.WaitForArrivals(1));
    sut.Stop();
    EXPECT_TRUE(onThread.load());
    EXPECT_EQ(result.load(), Service::kWaitFailed);
    EXPECT_FALSE(sut.owner.Arrivals().empty());
  }
  const std::string out = lines.TakeAll();
  EXPECT_EQ(CountLines(out, "waitService(): called on the service thread"), 1u) << out;
}

TEST(QasWinServiceTest, ReceivePostsThatKeepFailingAreGivenUp) {
  SocketLines lines;
  {
    platform::io::FailReceivePostsForTest(10055);
    RecordingOwner owner;
    QasWinService* service = QasWinService::Create(&owner);
    service->init();
    service->openUDP(0);
    platform::io::FailReceivePostsForTest(0);
    ASSERT_TRUE(service->startService("ZYL"));
    // Timers and stop go on.
    QASTimer* timer = service->createTimer(0, &owner);
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(owner.WaitForTimers(1));
    timer->release();
    service->stopService();
    EXPECT_EQ(service->waitService(), Service::kWaitEnded);
    service->destroy();
  }
  const std::string out = lines.TakeAll();
  const std::size_t failed = CountLines(out, "beginRx: WSARecvFrom failed: err: 10055");
  EXPECT_GE(failed, 1u) << out;
  EXPECT_LE(failed, 16u) << out;
  EXPECT_EQ(CountLines(out, "beginRx: no receive posted after "), 1u) << out;
}

TEST(QasWinServiceTest, AfterFailedReceivePostsTheServiceAlonePostsAgain) {
  // The service has no timer and sends nothing, as the routing service: only
  // its own retries can post the receive again. Every post after the first
  // datagram fails, the given number of times (connection reset, as after an
  // unreachable peer); rounds of 16 attempts are 10 ms, then 20 ms apart.
  struct Case {
    const char* name;
    uint32_t failures;
    std::size_t failureLines;  // every attempt of the first round, the first of each later one
  };
  const Case cases[] = {{"one round", 16, 16}, {"two more rounds", 40, 18}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No assertion returns early while the output is captured; the failures
    // reported into the capture are shown below.
    SocketLines lines;
    {
      ServiceUnderTest sut;
      Peer peer;
      platform::io::FailReceivePostsForTest(10054, c.failures);
      peer.SendTo(sut.Port(), {1});
      EXPECT_TRUE(sut.owner.WaitForArrivals(1));
      peer.SendTo(sut.Port(), {2});
      EXPECT_TRUE(sut.owner.WaitForArrivals(2)) << "still deaf";
      const auto arrivals = sut.owner.Arrivals();
      if (arrivals.size() == 2) {
        EXPECT_EQ(arrivals[1].bytes, std::vector<uint8_t>{2});
      }
      platform::io::FailReceivePostsForTest(0);
    }
    const std::string out = lines.TakeAll();
    if (HasFailure()) std::cout << out;
    EXPECT_EQ(CountLines(out, "beginRx: WSARecvFrom failed: err: 10054"), c.failureLines) << out;
    EXPECT_EQ(CountLines(out, "beginRx: no receive posted after "), 1u) << out;
  }
}

TEST(QasWinServiceTest, DestroyReleasesSendsTimersAndQueuedExpiries) {
  Peer peer;
  RecordingOwner owner;
  QasWinService* service = QasWinService::Create(&owner);
  service->init();
  service->openUDP(0);
  ASSERT_TRUE(service->startService("ZYL"));
  owner.HoldAt(1);
  Peer sender;
  sender.SendTo(service->boundPort(), {1});
  ASSERT_TRUE(owner.WaitForArrivals(1));
  // Queued behind the stop key, so never taken by the thread.
  service->stopService();
  int contexts[3];
  QASTimer* queued = service->createTimer(0, &contexts[0]);
  QASTimer* armed = service->createTimer(600000, &contexts[1]);
  QASTimer* released = service->createTimer(600000, &contexts[2]);
  ASSERT_NE(queued, nullptr);
  ASSERT_NE(armed, nullptr);
  released->release();
  // Wait for the expiry to be posted: it then holds a reference of its own.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (queued->addRef() != 4 && std::chrono::steady_clock::now() < deadline) {
    queued->release();
    std::this_thread::sleep_for(1ms);
  }
  queued->release();
  const std::vector<uint8_t> bytes = Numbered(1000, 3);
  for (int i = 0; i < 200; ++i) service->sendIP(kLoopback, peer.Port(), bytes.data(), bytes.size());
  owner.Release();
  EXPECT_EQ(service->waitService(), Service::kWaitEnded);
  service->destroy();
  EXPECT_TRUE(owner.TimerContexts().empty());
  EXPECT_FALSE(armed->cancel());
  EXPECT_FALSE(queued->cancel());
  armed->release();
  queued->release();
  // LeakSanitizer, at the end of the run, finds nothing left of the records,
  // timers and buffers.
}

}  // namespace
}  // namespace zyl_test
