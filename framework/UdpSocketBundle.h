#pragma once

#include <boost/asio/ip/udp.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/IoServiceHelper.h"

// One transport socket with its receive buffer and the thread that receives
// on it. The transport and the thread share it, so that a transport whose
// last reference goes away on that very thread can let the thread finish on
// its own instead of joining itself.
struct socketBundle_t {
  static constexpr std::size_t kBufferSize = 65536;  // larger than any UDP payload

  // Keeps the I/O service alive for as long as the socket.
  std::shared_ptr<Orx::Common::IoServiceHelper> ioService;
  std::shared_ptr<boost::asio::ip::udp::socket> socket;
  std::vector<uint8_t> buffer;
  boost::asio::ip::udp::endpoint sender;    // written by every receive
  boost::asio::ip::udp::endpoint endpoint;  // the local endpoint it listens on
  int category = 0;                         // multicast only
  std::atomic<bool> running{true};
  std::atomic<uint64_t> receiveErrors{0};  // every failed receive, counted
  std::thread thread;
  // Wakes a receive loop that pauses after failed receives, when it is stopped.
  std::mutex pauseMutex;
  std::condition_variable pauseEnded;

  ~socketBundle_t();
};

using SocketBundlePtr = std::shared_ptr<socketBundle_t>;

// The texts a receive loop writes to standard output (they bypass the logger).
inline constexpr std::chrono::milliseconds kFirstReceivePause{1};
inline constexpr std::chrono::milliseconds kLongestReceivePause{1000};

struct ReceiveLoopTexts {
  const char* receiveError;  // followed by the error number
  const char* otherError;
};

// Starts the bundle's thread: while running, receive one datagram into the
// buffer and hand the bundle and the length to onDatagram (empty datagrams
// are skipped). A receive error is written with its number and receiving goes
// on; errors in a row pause the loop (kFirstReceivePause, doubling up to
// kLongestReceivePause) and only the first of them is written, until a
// receive succeeds. Anything onDatagram throws is written as the other error
// and receiving goes on.
void StartReceiveThread(const SocketBundlePtr& bundle, ReceiveLoopTexts texts,
                        std::function<void(socketBundle_t& bundle, std::size_t length)> onDatagram);

// Clears running, wakes the blocked receive, waits for the thread and closes
// the socket. On the bundle's own thread it only detaches: the thread then
// ends after its current datagram, and the socket closes with the bundle.
// Safe to call twice.
void StopReceiveThread(socketBundle_t& bundle);
