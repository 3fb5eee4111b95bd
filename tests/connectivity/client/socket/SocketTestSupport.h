/*
 * Records what the service thread hands its owner and lets a test steer that thread.
 * RecordingOwner keeps every datagram and timer under one mutex and condition variable, and can
 * hold the service thread inside OnDatagram until the test releases it. ServiceUnderTest creates,
 * inits and opens a service on a system-picked port, optionally starts it, and tears it down once
 * in the order stop, wait, destroy. Peer is a loopback UDP socket with a bounded receive, EventLog
 * collects callback texts up to a marker, and Numbered and CountLines build payloads and count
 * output lines.
 */
#pragma once
// An owner of a socket service that records what the service thread hands
// it, a peer on loopback, and the service's life cycle for tests.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "connectivity/client/socket/QasWinService.h"
#include "platform/Platform.h"

namespace zyl_test {

using namespace Orx::Zyl;
using udp = boost::asio::ip::udp;

// A bound on waits for what must come; reaching it fails the test.
constexpr auto kPatience = std::chrono::seconds(20);

constexpr uint32_t kLoopback = 0x7F000001;

struct Arrival {
  uint32_t ip = 0;
  uint16_t port = 0;
  std::vector<uint8_t> bytes;
  uint32_t threadId = 0;
};

class RecordingOwner : public QASInterface {
 public:
  void OnDatagram(QasRxBuffer* buffer) override {
    // m_inside counts threads inside this callback at once, and m_mostInside keeps its peak so a
    // test can check that deliveries never overlapped.
    const int inside = ++m_inside;
    if (inside > m_mostInside) m_mostInside = inside;
    std::unique_lock<std::mutex> lock(m_mutex);
    // The buffer's octets are copied, so a record stays readable after the callback returns.
    m_arrivals.push_back(Arrival{buffer->srcAddr, buffer->srcPort,
                                 std::vector<uint8_t>(buffer->data, buffer->data + buffer->length),
                                 platform::CurrentThreadId()});
    // Waiters are woken before this thread may block below, so WaitForArrivals sees the arrival
    // even while the thread is held.
    m_changed.notify_all();
    // With HoldAt(1), the first arrival makes the size 1, which is not above 1, so the thread
    // waits until Release sets the count to 0; with a count of 0 nothing ever waits.
    m_changed.wait(lock, [&] { return m_holdCount == 0 || m_arrivals.size() > m_holdCount; });
    // The lock is dropped before the test's hook runs, so the hook may call Arrivals or HoldAt
    // without blocking on this non-recursive mutex.
    lock.unlock();
    if (onDatagram) onDatagram(buffer);
    --m_inside;
  }
  void OnTimer(QASTimer* timer) override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_timerContexts.push_back(timer->getContext());
      m_timerThreads.push_back(platform::CurrentThreadId());
      m_changed.notify_all();
    }
    // Like onDatagram, the hook runs outside the lock.
    if (onTimer) onTimer(timer);
  }

  // Holds the service thread inside OnDatagram from the count-th datagram
  // (1 for the first) until Release.
  void HoldAt(std::size_t count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_holdCount = count;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_holdCount = 0;
    // The notify is what wakes a thread held at the wait above; clearing the count alone would
    // leave it asleep.
    m_changed.notify_all();
  }
  bool WaitForArrivals(std::size_t count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Returns false once kPatience passes without enough arrivals; tests assert on it.
    return m_changed.wait_for(lock, kPatience, [&] { return m_arrivals.size() >= count; });
  }
  bool WaitForTimers(std::size_t count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, kPatience, [&] { return m_timerContexts.size() >= count; });
  }
  // Returns a copy taken under the lock, so the test can read it while deliveries go on.
  std::vector<Arrival> Arrivals() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_arrivals;
  }
  std::vector<void*> TimerContexts() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_timerContexts;
  }
  std::vector<uint32_t> TimerThreads() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_timerThreads;
  }
  // Read without the mutex; it is meaningful once deliveries have stopped.
  int MostInside() const { return m_mostInside; }

  std::function<void(QasRxBuffer*)> onDatagram;
  std::function<void(QASTimer*)> onTimer;

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Arrival> m_arrivals;
  std::vector<void*> m_timerContexts;
  std::vector<uint32_t> m_timerThreads;
  std::size_t m_holdCount = 0;
  std::atomic<int> m_inside{0};
  std::atomic<int> m_mostInside{0};
};

// A service of a RecordingOwner, bound to a port the system picks.
class ServiceUnderTest {
 public:
  // owner is declared before service, so it is fully built before Create is handed its address.
  explicit ServiceUnderTest(bool start = true) : service(QasWinService::Create(&owner)) {
    service->init();
    // Port 0 lets the system pick; Port() reports the choice.
    service->openUDP(0);
    // start false leaves the service opened but not running, for tests that start it themselves.
    if (start) service->startService("RtSrv");
  }
  ~ServiceUnderTest() { Stop(); }
  void Stop() {
    // service is nulled after teardown, so an explicit Stop followed by the destructor tears down
    // only once.
    if (service == nullptr) return;
    service->stopService();
    // Waiting before destroy means the service thread has ended before the object goes away.
    service->waitService();
    service->destroy();
    service = nullptr;
  }
  // Only valid before Stop, which nulls service.
  uint16_t Port() const { return service->boundPort(); }

  RecordingOwner owner;
  QasWinService* service;
};

// A UDP socket on loopback (Boost.Asio), blocking; bound to 127.0.0.1 unless
// another loopback address is given.
class Peer {
 public:
  explicit Peer(uint16_t port = 0, uint32_t address = 0x7F000001)
      : m_socket(m_io, udp::endpoint(boost::asio::ip::address_v4(address), port)) {}
  uint16_t Port() const { return m_socket.local_endpoint().port(); }
  void SendTo(uint16_t port, const std::vector<uint8_t>& bytes) {
    m_socket.send_to(boost::asio::buffer(bytes), udp::endpoint(boost::asio::ip::address_v4::loopback(), port));
  }
  // The next datagram, or false when none came within the wait.
  bool Receive(std::vector<uint8_t>& bytes, std::chrono::milliseconds wait = kPatience) {
    // 65536 octets hold any UDP datagram; the vector is trimmed to the received size below.
    bytes.resize(65536);
    bool got = false;
    std::size_t size = 0;
    udp::endpoint from;
    m_socket.async_receive_from(boost::asio::buffer(bytes), from,
                                [&](const boost::system::error_code& error, std::size_t n) {
                                  if (!error) {
                                    got = true;
                                    size = n;
                                  }
                                });
    // restart is needed because run_for left the context stopped after the previous call.
    m_io.restart();
    m_io.run_for(wait);
    if (!got) {
      // On timeout the pending receive is cancelled and run to completion, so its handler, which
      // holds references to these locals, has finished before they go out of scope.
      m_socket.cancel();
      m_io.restart();
      m_io.run();
      return false;
    }
    bytes.resize(size);
    return true;
  }
  udp::socket& Socket() { return m_socket; }

 private:
  boost::asio::io_context m_io;
  udp::socket m_socket;
};

// Events as texts, in the order callbacks wrote them.
class EventLog {
 public:
  void Add(std::string event) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back(std::move(event));
    m_changed.notify_all();
  }
  // Waits for the marker event, then gives what came before it and forgets all.
  std::vector<std::string> Until(const std::string& marker) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Stops waiting after kPatience even when the marker never came.
    m_changed.wait_for(lock, kPatience, [&] { return !m_events.empty() && m_events.back() == marker; });
    // The last event is dropped whether or not it is the marker: on a timeout with events a and b,
    // only a is returned.
    std::vector<std::string> before(m_events.begin(), m_events.end() - (m_events.empty() ? 0 : 1));
    m_events.clear();
    return before;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_events;
};

inline std::vector<uint8_t> Numbered(std::size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  // Octet i is seed times 31 plus i times 7, modulo 256: for seed 2 the bytes run 62, 69, 76 and
  // so on.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed * 31 + i * 7);
  return bytes;
}

inline std::size_t CountLines(const std::string& text, const std::string& prefix) {
  std::size_t count = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    // Only a prefix at the very start of a line counts; a trailing '\n' adds no empty line,
    // because the loop ends at the text's end.
    if (text.compare(start, prefix.size(), prefix) == 0) ++count;
    start = end + 1;
  }
  return count;
}

}  // namespace zyl_test
