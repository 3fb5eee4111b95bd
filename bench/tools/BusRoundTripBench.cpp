// Round trip of a request through the stand-in broker, the service's proxy,
// scheduler and handler and back, next to a plain UDP ping-pong between two
// sockets on loopback. Everything stays on 127.0.0.1; the service subscribes
// to no category, so it joins no multicast group.

#include <benchmark/benchmark.h>

#include <boost/asio/ip/address_v4.hpp>

#include <array>
#include <filesystem>
#include <fstream>
#include <thread>

#include "framework/BaseService.h"
#include "framework/ServiceLauncher.h"
#include "messages/concrete/Register.h"
#include "platform/Platform.h"
#include "tests/tools/support/BusPeer.h"
#include "tools/broker/BusRequests.h"
#include "tools/broker/StandInBroker.h"

namespace {

namespace fs = std::filesystem;
namespace M = Orx::Message::Messages;
using boost::asio::ip::udp;
using namespace std::chrono_literals;

// A service with a fixed name and type 1 that subscribes to no categories and whose Start does
// nothing. A request reaching it therefore only crosses the framework's receive, schedule and
// answer path.
class QuietService : public BaseService {
 public:
  const std::string& GetServiceName() const override { return name_; }
  int GetServiceType() const override { return 1; }
  std::vector<int> GetCategories() const override { return {}; }
  void Start() override {}

 private:
  std::string name_ = "bench_service";
};

// The echo thread returns every datagram to its sender. A one-byte datagram is the stop signal
// instead, so the timed 100-byte message must never be one byte long.
void PlainUdpPingPong(benchmark::State& state) {
  boost::asio::io_context io;
  // Binding to port 0 lets the system pick a free port. local_endpoint() then gives the port
  // actually bound.
  udp::socket a(io, udp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  udp::socket b(io, udp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  std::thread echo([&] {
    std::array<uint8_t, 2048> buffer{};
    udp::endpoint from;
    for (;;) {
      const size_t n = b.receive_from(boost::asio::buffer(buffer), from);
      if (n == 1) return;
      b.send_to(boost::asio::buffer(buffer.data(), n), from);
    }
  });
  std::array<uint8_t, 100> message{};
  std::array<uint8_t, 2048> reply{};
  for (auto _ : state) {
    a.send_to(boost::asio::buffer(message), b.local_endpoint());
    // The receive blocks until the echo has come back, so each iteration is one full round trip.
    // The case uses real time because nearly all of it is spent waiting, not on the CPU.
    a.receive(boost::asio::buffer(reply));
  }
  a.send_to(boost::asio::buffer(message.data(), 1), b.local_endpoint());
  echo.join();
}
BENCHMARK(PlainUdpPingPong)->UseRealTime();

// The same four hops as a request through the broker (client, relay, echo,
// relay, client) with nothing but UDP in between: the floor that thread
// wake-ups alone set for the bus round trip on this machine.
void PlainUdpRelayRoundTrip(benchmark::State& state) {
  boost::asio::io_context io;
  const auto loopback = boost::asio::ip::address_v4::loopback();
  udp::socket client(io, udp::endpoint(loopback, 0));
  udp::socket relay(io, udp::endpoint(loopback, 0));
  udp::socket echo(io, udp::endpoint(loopback, 0));
  std::thread echoThread([&] {
    std::array<uint8_t, 2048> buffer{};
    udp::endpoint from;
    for (;;) {
      const size_t n = echo.receive_from(boost::asio::buffer(buffer), from);
      if (n == 1) return;
      echo.send_to(boost::asio::buffer(buffer.data(), n), from);
    }
  });
  // The relay sends whatever comes from the echo socket to the client, and everything else to the
  // echo socket. That gives the path client, relay, echo, relay, client.
  std::thread relayThread([&] {
    std::array<uint8_t, 2048> buffer{};
    udp::endpoint from;
    for (;;) {
      const size_t n = relay.receive_from(boost::asio::buffer(buffer), from);
      const bool last = n == 1;
      relay.send_to(boost::asio::buffer(buffer.data(), n),
                    from == echo.local_endpoint() ? client.local_endpoint() : echo.local_endpoint());
      // The one-byte stop datagram is forwarded before the relay returns, so the echo thread
      // receives it too and both joins finish.
      if (last) return;
    }
  });
  std::array<uint8_t, 100> message{};
  std::array<uint8_t, 2048> reply{};
  for (auto _ : state) {
    client.send_to(boost::asio::buffer(message), relay.local_endpoint());
    client.receive(boost::asio::buffer(reply));
  }
  client.send_to(boost::asio::buffer(message.data(), 1), relay.local_endpoint());
  relayThread.join();
  echoThread.join();
}
BENCHMARK(PlainUdpRelayRoundTrip)->UseRealTime();

// Settings and program data go under a folder in the system temp directory. The broker binds
// loopback port 0, and its actual port is written into the settings file.
void BrokerServiceRoundTrip(benchmark::State& state) {
  const fs::path folder = fs::temp_directory_path() / "orx-bus-bench";
  fs::create_directories(folder);
  platform::SetEnv("ORX_PROGRAMDATA", (folder / "programdata").string().c_str());
  BusSettings settings;
  settings.unicastAddress = "127.0.0.1";
  settings.unicastPort = 0;
  settings.multicastAddress = "239.255.77.9";
  StandInBroker broker(settings);
  broker.SetObserver({});
  const uint16_t port = broker.LocalEndpoint().port();
  // The file can only be written once LocalEndpoint has given the port. It must exist before the
  // service thread starts and reads it through argv.
  std::ofstream(folder / "orx.xml") << "<Orx><OrxId>7</OrxId><Transports><unicast_server_address>127.0.0.1"
                                       "</unicast_server_address><unicast_udp_port>"
                                    << port << "</unicast_udp_port></Transports></Orx>\n";
  std::thread brokerThread([&] { broker.Run(); });

  std::shared_ptr<IServe> running;
  std::string settingsPath = (folder / "orx.xml").string();
  char program[] = "bench";
  char* argv[] = {program, settingsPath.data(), nullptr};
  std::thread serviceThread([&] {
    LaunchServiceWith(2, argv, [] { return std::make_shared<QuietService>(); },
                      [&](const std::shared_ptr<IServe>& service) {
                        running = service;
                        service->Wait();
                      });
  });
  while (broker.RegisteredServices().empty()) std::this_thread::sleep_for(10ms);
  const boost::uuids::uuid serviceId = broker.RegisteredServices().front();

  BusPeer peer;
  const udp::endpoint brokerAt(boost::asio::ip::address_v4::loopback(), port);
  auto reg = std::make_shared<M::Concrete::Service::Register>();
  reg->ServiceName = "peer";
  reg->Target.assign(16, 0);
  reg->TransactionId = 1;
  reg->BridgeId = 7;
  // The peer registers itself and waits up to 2 s for an acknowledgement, so registration stays
  // out of the timed loop.
  peer.Send(reg, brokerAt);
  peer.WaitFor([](const BusPeer::MessagePtr& m) { return m->GetType() == M::ORX_ACKMESSAGE; }, 2s);

  uint32_t tid = 10;
  for (auto _ : state) {
    // Each iteration builds a fresh Hello with the next transaction id. Only a response carrying
    // that id ends the wait, so a late answer to an earlier request is not counted.
    auto hello = std::make_shared<BusRequests::Hello>();
    hello->TransactionId = ++tid;
    hello->BridgeId = 7;
    hello->Target.assign(serviceId.begin(), serviceId.end());
    peer.Send(hello, brokerAt);
    const auto answer = peer.WaitFor(
        [tid](const BusPeer::MessagePtr& m) { return m->IsResponse() && m->GetTransactionId() == tid; }, 2s);
    // SkipWithError marks the case as failed, and the loop ends at its next check.
    if (!answer) state.SkipWithError("no answer");
  }
  // The service is stopped and its thread joined before the broker stops.
  running->Stop(true);
  serviceThread.join();
  broker.Stop();
  brokerThread.join();
}
BENCHMARK(BrokerServiceRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
