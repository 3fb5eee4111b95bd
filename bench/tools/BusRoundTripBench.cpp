// Round trip of a request through the stand-in broker, the service's proxy,
// scheduler and handler and back, next to a plain UDP ping-pong between two
// sockets on loopback. Everything stays on 127.0.0.1; the service subscribes
// to no category, so it joins no multicast group.

#include <benchmark/benchmark.h>

#include <boost/asio/ip/address_v4.hpp>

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

class QuietService : public BaseService {
 public:
  const std::string& GetServiceName() const override { return name_; }
  int GetServiceType() const override { return 1; }
  std::vector<int> GetCategories() const override { return {}; }
  void Start() override {}

 private:
  std::string name_ = "bench_service";
};

void PlainUdpPingPong(benchmark::State& state) {
  boost::asio::io_context io;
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
    a.receive(boost::asio::buffer(reply));
  }
  a.send_to(boost::asio::buffer(message.data(), 1), b.local_endpoint());
  echo.join();
}
BENCHMARK(PlainUdpPingPong)->UseRealTime();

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
  peer.Send(reg, brokerAt);
  peer.WaitFor([](const BusPeer::MessagePtr& m) { return m->GetType() == M::ORX_ACKMESSAGE; }, 2s);

  uint32_t tid = 10;
  for (auto _ : state) {
    auto hello = std::make_shared<BusRequests::Hello>();
    hello->TransactionId = ++tid;
    hello->BridgeId = 7;
    hello->Target.assign(serviceId.begin(), serviceId.end());
    peer.Send(hello, brokerAt);
    const auto answer = peer.WaitFor(
        [tid](const BusPeer::MessagePtr& m) { return m->IsResponse() && m->GetTransactionId() == tid; }, 2s);
    if (!answer) state.SkipWithError("no answer");
  }
  running->Stop(true);
  serviceThread.join();
  broker.Stop();
  brokerThread.join();
}
BENCHMARK(BrokerServiceRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
