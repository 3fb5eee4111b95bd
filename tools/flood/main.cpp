// orx_flood <settings file> <kind> <seconds> [rate per second]
// Plays the broker for one service (the stand-in broker, in this process),
// waits for the service to register, floods one kind of datagram at it for
// the given time and then pings it every 50 ms, reporting how long after the
// flood's end the first answer came. The flood goes to the multicast port of
// the System category, where anyone may send; the pings and their answers use
// the broker's unicast socket. Kinds: register-request, hello, log, own-log,
// garbage, and media: RTP-shaped datagrams to the media port 127.0.0.1:40010
// (or ORX_FLOOD_MEDIA_PORT) instead of the bus. Sends to the configured group
// with a time-to-live of 0, so use it only inside a private network namespace
// (flood.sh makes one).

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/uuid/random_generator.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/SharedBuffer.h"
#include "framework/ServiceLauncher.h"
#include "messages/Category.h"
#include "messages/MessageCodec.h"
#include "messages/concrete/LogMessage.h"
#include "tools/broker/BusRequests.h"
#include "tools/broker/StandInBroker.h"

namespace {

namespace M = Orx::Message::Messages;
using Clock = std::chrono::steady_clock;
using boost::asio::ip::udp;

constexpr uint32_t kFirstPingId = 0x70000000;

std::vector<uint8_t> Bytes(const boost::uuids::uuid& id) { return std::vector<uint8_t>(id.begin(), id.end()); }

// The datagram of one kind, without a target (for every service) on the service's bridge.
std::vector<uint8_t> Datagram(const std::string& kind, uint32_t bridgeId, const boost::uuids::uuid& service) {
  std::shared_ptr<M::Concrete::OrxMessage> message;
  boost::uuids::uuid source = boost::uuids::random_generator()();
  if (kind == "register-request") {
    message = std::make_shared<BusRequests::RegisterRequest>();
  } else if (kind == "hello") {
    message = std::make_shared<BusRequests::Hello>();
  } else if (kind == "log" || kind == "own-log") {
    auto log = std::make_shared<M::Concrete::Logging::LogMessage>();
    log->Text = "flood";
    log->Level = LogLevel_Warning;
    message = log;
    if (kind == "own-log") source = service;
  } else if (kind == "media") {
    // RTP version 2, payload type 96, sequence 1, a 33-byte voice frame.
    std::vector<uint8_t> bytes(12 + 33, 0);
    bytes[0] = 0x80;
    bytes[1] = 96;
    bytes[3] = 1;
    return bytes;
  } else if (kind == "garbage") {
    std::vector<uint8_t> bytes(64);
    std::mt19937 random(7);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
  } else {
    return {};
  }
  message->BridgeId = bridgeId;
  message->Source = Bytes(source);
  message->TransactionId = 1;
  const SharedBuffer encoded = M::MessageCodec::Encode(*message);
  const uint8_t* data = GetBufferData(encoded);
  return std::vector<uint8_t>(data, data + GetBufferSize(encoded));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: orx_flood <settings file> <kind> <seconds> [rate per second]\n");
    return 2;
  }
  const std::string kind = argv[2];
  const double seconds = std::atof(argv[3]);
  const double rate = argc > 4 ? std::atof(argv[4]) : 100000.0;
  const BusSettings settings = LoadBusSettings(Utf8ToWide(argv[1]).value_or(L""));
  StandInBroker::Options options;
  options.pingPeriod = std::chrono::milliseconds(1000);
  StandInBroker broker(settings, options);

  std::mutex mutex;
  std::vector<Clock::time_point> answered(1 << 16);
  std::atomic<int> registers{0};
  std::atomic<uint32_t> bridgeId{0};
  broker.SetObserver([&](const StandInBroker::Passed& passed, const StandInBroker::MessagePtr& message) {
    if (message->GetType() == M::ORX_REGISTER) {
      ++registers;
      bridgeId = message->GetBridgeId();
    }
    const uint32_t tid = message->GetTransactionId();
    if (message->GetType() == M::ORX_ACKMESSAGE && tid >= kFirstPingId && tid < kFirstPingId + answered.size()) {
      std::lock_guard<std::mutex> lock(mutex);
      answered[tid - kFirstPingId] = Clock::now();
    }
  });
  std::thread brokerThread([&broker] { broker.Run(); });

  boost::uuids::uuid service{};
  for (int i = 0; i < 300 && broker.RegisteredServices().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (broker.RegisteredServices().empty()) {
    std::fprintf(stderr, "orx_flood: no service registered within 30 s\n");
    broker.Stop();
    brokerThread.join();
    return 1;
  }
  service = broker.RegisteredServices().front();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let the service start

  uint32_t nextPing = kFirstPingId;
  // Pings every 50 ms from `from` until one is answered or `limit` passes; the
  // time from `from` to the first answer, or a negative value.
  const auto pingUntilAnswered = [&](Clock::time_point from, std::chrono::seconds limit) {
    const uint32_t first = nextPing;
    while (Clock::now() - from < limit) {
      auto ping = std::make_shared<BusRequests::Ping>();
      ping->TransactionId = nextPing++;
      broker.SendToService(service, ping);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::lock_guard<std::mutex> lock(mutex);
      for (uint32_t id = first; id < nextPing; ++id) {
        if (answered[id - kFirstPingId] != Clock::time_point()) {
          return std::chrono::duration<double>(answered[id - kFirstPingId] - from).count();
        }
      }
    }
    return -1.0;
  };
  const double before = pingUntilAnswered(Clock::now(), std::chrono::seconds(10));
  const int registersBefore = registers.load();

  const std::vector<uint8_t> datagram = Datagram(kind, bridgeId.load(), service);
  if (datagram.empty()) {
    std::fprintf(stderr, "orx_flood: unknown kind %s\n", kind.c_str());
    broker.Stop();
    brokerThread.join();
    return 2;
  }
  boost::asio::io_context io;
  udp::socket sender(io, udp::endpoint(udp::v4(), 0));
  const auto loopback = boost::asio::ip::make_address_v4("127.0.0.1");
  sender.set_option(boost::asio::ip::multicast::outbound_interface(loopback));
  sender.set_option(boost::asio::ip::multicast::hops(0));
  sender.set_option(boost::asio::ip::multicast::enable_loopback(true));
  udp::endpoint group(boost::asio::ip::make_address(settings.multicastAddress), settings.MulticastPort(M::CAT_SYSTEM));
  if (kind == "media") {
    const char* port = std::getenv("ORX_FLOOD_MEDIA_PORT");
    group = udp::endpoint(loopback, static_cast<unsigned short>(port != nullptr ? std::atoi(port) : 40010));
  }
  const Clock::time_point start = Clock::now();
  const auto length = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  uint64_t sent = 0;
  while (Clock::now() - start < length) {
    // Paced in batches of 100 to the requested rate.
    const double due = static_cast<double>(sent) / rate;
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (elapsed < due) std::this_thread::sleep_for(std::chrono::duration<double>(due - elapsed));
    for (int i = 0; i < 100; ++i) {
      boost::system::error_code ignored;
      sender.send_to(boost::asio::buffer(datagram), group, 0, ignored);
    }
    sent += 100;
  }
  const Clock::time_point end = Clock::now();
  const double after = pingUntilAnswered(end, std::chrono::seconds(60));
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // a registration that waits for a pause
  std::printf("kind %s: %llu datagrams in %.1f s (%.0f/s); ping answered %.3f s before, %.3f s after the flood's end; "
              "%d Register messages during and after it\n",
              kind.c_str(), static_cast<unsigned long long>(sent), std::chrono::duration<double>(end - start).count(),
              static_cast<double>(sent) / std::chrono::duration<double>(end - start).count(), before, after,
              registers.load() - registersBefore);
  broker.Stop();
  brokerThread.join();
  return after >= 0 && after <= 2.0 ? 0 : 1;
}
