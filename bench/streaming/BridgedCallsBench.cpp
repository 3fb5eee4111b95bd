// Talking calls through the bridge: N group calls from a KYX side to a JOV
// side, each sending one voice burst every 60 ms, through the real connection
// managers, translator, sessions and send ticks on the one service thread.
// For each N: voice bursts lost, and how well the bridge holds the 60 ms pace
// toward the JOV side (p99 of |gap - 60 ms| between a call's packets, as the
// kernel stamped their arrival).
// Next to it, in the same run, a plain one-thread UDP relay (receive, send)
// flooded with the same packets: the ratio of the bridge's packets per second
// at the largest N that passed (no burst lost, p99 pace error under 5 ms) to
// the relay's packets per second ("passing_ratio_so_far" on each line; the
// stricter "ratio_before_first_failure" stops the ramp at the first N that
// failed). Every figure comes from three runs (see kRuns); each run's own
// figures are reported too ("run1_..." to "run3_...", in the order run).
// The processor time that the bridge's threads spent per packet bridged
// ("core_us_per_pkt") and that the relay's thread spent per packet relayed
// ("relay_core_us_per_pkt") say what each costs even when the machine is
// shared and the pace figures suffer from it.
//
// Everything stays on 127.0.0.1. One core: with ORX_BENCH_CPU=<cpu> the
// bridge's threads (and the relay's one thread) run on that core only, and
// with ORX_BENCH_PEER_CPU=<cpu>[,<cpu>...] the load generator and the
// receiver, which stand for the gateways on other machines, run on others
// (the generator with one sending thread per listed core; the receiver on a
// core of its own with ORX_BENCH_RECEIVER_CPU=<cpu>). Alternatively run
// the whole program under `taskset -c <cpu>`: the generator and the receiver
// then share the one core with the bridge, which only makes the figure
// conservative.

#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/LocalConfig.h"
#include "foundation/Logger.h"
#include "framework/PriorityScheduler.h"
#include "platform/Platform.h"
#include "streaming/IMessageSender.h"
#include "streaming/StreamingBridge.h"
#include "tests/streaming/CallFixtures.h"
#include "tools/mediagw/Transmission.h"

namespace {

using boost::asio::ip::udp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace Orx::Streaming;
namespace msgs = Orx::Message::Messages;

constexpr uint16_t kLhsPort = 42101;       // the bridge's KYX side
constexpr uint16_t kRhsPort = 42102;       // the bridge's JOV side
constexpr uint16_t kGatewayPort = 42103;   // the receiver: every call's JOV gateway
constexpr uint16_t kRelayPort = 42104;     // the plain relay
constexpr uint32_t kKyxKey = 101;
constexpr uint32_t kJovKey = 202;
constexpr uint32_t kFirstGroup = 100000;
constexpr uint32_t kFirstSource = 500000;
constexpr unsigned kBursts = 50;  // three seconds of talk per call
constexpr uint8_t kTag = 0x5A;
constexpr auto kPace = 60ms;

// A comma-separated list of processor numbers; empty when unset.
std::vector<unsigned> CpusFromEnv(const char* name) {
  std::vector<unsigned> cpus;
  const char* text = std::getenv(name);
  while (text && *text) {
    char* end = nullptr;
    cpus.push_back(static_cast<unsigned>(std::strtoul(text, &end, 10)));
    if (end == text) break;
    text = *end == ',' ? end + 1 : end;
  }
  return cpus;
}

// The first processor of the list.
std::optional<unsigned> CpuFromEnv(const char* name) {
  const std::vector<unsigned> cpus = CpusFromEnv(name);
  if (cpus.empty()) return std::nullopt;
  return cpus.front();
}

// Threads started by the calling thread afterwards inherit its core (Linux).
void PinTo(const char* envName) {
  if (const std::optional<unsigned> cpu = CpuFromEnv(envName)) {
    if (!platform::PinCurrentThreadToCpu(*cpu)) std::fprintf(stderr, "cannot pin to cpu %u\n", *cpu);
  }
}
void PinToBridgeCpu() { PinTo("ORX_BENCH_CPU"); }
void PinToPeerCpu() { PinTo("ORX_BENCH_PEER_CPU"); }
void PinToReceiverCpu() { PinTo("ORX_BENCH_RECEIVER_CPU"); }

class DroppingSender : public IMessageSender {
 public:
  std::atomic<int> sent{0};
  void Send(std::shared_ptr<msgs::IOrxMessage>) override { ++sent; }
};

// The bridge as the streaming service builds it, without the bus.
class Bridge {
  // First member: every thread of the bridge, the logger's included, starts
  // on the bridge's core.
  struct OnBridgeCpu {
    OnBridgeCpu() { PinToBridgeCpu(); }
  } onBridgeCpu_;

 public:
  Bridge() {
    // The program raises its priority and timer resolution before it starts
    // its threads; so does the bridge here (best effort: the raise needs the
    // privilege). The calling thread, the load generator, goes back to normal
    // once the bridge's threads run.
    const platform::ProcessTimingState timing = platform::RaiseProcessTiming();
    config_->LoadFromString(
        "<Orx><Systems>"
        "<System Type=\"KYX\"><Key>101</Key><AudioReceivePort>42101</AudioReceivePort></System>"
        "<System Type=\"JOV\"><Key>202</Key><AudioReceivePort>42102</AudioReceivePort></System>"
        "</Systems></Orx>");
    thread_ = std::thread([s = scheduler_] { s->Run(); });
    OnServiceThread([this] {
      bridge_ = std::make_unique<StreamingBridge>();
      bridge_->StartBridge(config_->GetChild("Orx"), scheduler_, sender_);
    });
    platform::RestoreProcessTiming(timing);
    PinToPeerCpu();
  }
  ~Bridge() {
    OnServiceThread([this] { bridge_.reset(); });
    scheduler_->Stop();
    thread_.join();
  }

  // The call message that puts call i in call: the KYX side talks, the JOV
  // side has joined and hears it at the receiver.
  void StartCall(uint32_t i, bool end = false) {
    const auto state = end ? msgs::EnumCallState_NormalShutdown : msgs::EnumCallState_InCall;
    auto source = fixtures::Side(kKyxKey, kFirstSource + i, kFirstGroup + i, state, 0x20 | 0x1000);
    auto target = fixtures::Side(kJovKey, kFirstSource + i, kFirstGroup + i, state, 0x20);
    for (auto* side : {source.get(), target.get()}) {
      side->ipAddress = {127, 0, 0, 1};
      side->port = kGatewayPort;
      side->callId = std::to_string(i);
    }
    auto call = fixtures::MakeCall(msgs::EnumCallType_GroupCall, source, target);
    call->callState = state;
    scheduler_->RunNowOrSchedule([this, call](State, const TaskPtr&) { bridge_->HandleCallMessage(call); });
  }

  void OnServiceThread(const std::function<void()>& work) {
    std::promise<void> done;
    scheduler_->RunNowOrSchedule([&](State, const TaskPtr&) {
      work();
      done.set_value();
    });
    done.get_future().wait();
  }

 private:
  std::shared_ptr<Logger::Helper> logger_ = Logger::Helper::GetInstance();
  std::shared_ptr<Orx::Service::LocalConfig::LocalConfig> config_ =
      std::make_shared<Orx::Service::LocalConfig::LocalConfig>();
  std::shared_ptr<PriorityScheduler> scheduler_ = std::make_shared<PriorityScheduler>();
  std::thread thread_;
  std::shared_ptr<DroppingSender> sender_ = std::make_shared<DroppingSender>();
  std::unique_ptr<StreamingBridge> bridge_;  // made, used and let go on the service thread
};

struct Arrival {
  int64_t ns;  // the kernel's stamp where there is one
  uint32_t call;
  int32_t voiceIndex;  // -1: no voice burst of the transmission
};

// Receives on the gateway port until told to stop; keeps what came from the
// given source port.
class Receiver {
 public:
  explicit Receiver(uint16_t fromPort, std::size_t expected) : fromPort_(fromPort) {
    arrivals_.reserve(expected + expected / 4);
    socket_.open(udp::v4());
    socket_.set_option(udp::socket::reuse_address(true));
    socket_.set_option(boost::asio::socket_base::receive_buffer_size(16 << 20));
    socket_.bind(udp::endpoint(boost::asio::ip::address_v4::loopback(), kGatewayPort));
    // The pace is judged by when the sender put each packet on the loopback,
    // which the kernel stamps, not by when this thread got round to reading
    // it: on a shared core the receiver waits behind the bridge.
    platform::LastDatagramArrivalNs(socket_.native_handle());
    if (CpuFromEnv("ORX_BENCH_RECEIVER_CPU")) {
      // A core of its own: the receiver polls instead of sleeping. A sleeping
      // receiver on another core costs every sender a cross-core wake-up per
      // datagram, which a gateway on another machine never costs the bridge;
      // the arrival times are also exact.
      socket_.non_blocking(true);
      thread_ = std::thread([this] {
        PinToReceiverCpu();
        const int64_t cpuStart = platform::CurrentThreadCpuNs();
        while (!stop_.load(std::memory_order_relaxed)) {
          boost::system::error_code ec;
          const std::size_t n = socket_.receive_from(boost::asio::buffer(buffer_), from_, 0, ec);
          if (!ec) Record(n);
        }
        cpuNs_ = platform::CurrentThreadCpuNs() - cpuStart;
      });
      return;
    }
    Receive();
    thread_ = std::thread([this] {
      const int64_t cpuStart = platform::CurrentThreadCpuNs();
      io_.run();
      cpuNs_ = platform::CurrentThreadCpuNs() - cpuStart;
    });
  }
  ~Receiver() { Stop(); }

  void Stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    io_.stop();
    thread_.join();
  }
  const std::vector<Arrival>& Arrivals() const { return arrivals_; }
  // The processor time of the receiving thread, once stopped.
  int64_t CpuNs() const { return cpuNs_; }

 private:
  void Receive() {
    socket_.async_receive_from(boost::asio::buffer(buffer_), from_, [this](boost::system::error_code ec, std::size_t n) {
      if (ec) return;
      Record(n);
      Receive();
    });
  }

  void Record(std::size_t n) {
    if (from_.port() != fromPort_ || n < 17) return;
    const uint8_t* d = buffer_.data();
    const uint32_t target = (uint32_t(d[14]) << 16) | (uint32_t(d[15]) << 8) | d[16];
    const auto mark = Orx::Tools::ReadVoiceMark(Orx::Tools::MediaLayout::Jov, d, n);
    const std::optional<int64_t> stamp = platform::LastDatagramArrivalNs(socket_.native_handle());
    arrivals_.push_back({stamp ? *stamp : Clock::now().time_since_epoch().count(), target - kFirstGroup,
                         mark && mark->tag == kTag ? int32_t(mark->index) : -1});
  }

  boost::asio::io_context io_;
  udp::socket socket_{io_};
  std::array<uint8_t, 2048> buffer_{};
  udp::endpoint from_;
  uint16_t fromPort_;
  std::vector<Arrival> arrivals_;
  std::atomic<bool> stop_{false};
  int64_t cpuNs_ = 0;  // written by the thread before it ends
  std::thread thread_;
};

// Every call's KYX transmission, RTP-stamped, in sending order per call.
std::vector<std::vector<Orx::Tools::Packet>> Transmissions(uint32_t calls) {
  std::vector<std::vector<Orx::Tools::Packet>> out(calls);
  for (uint32_t i = 0; i < calls; ++i) {
    Orx::Tools::TransmissionPlan plan;
    plan.layout = Orx::Tools::MediaLayout::Kyx;
    plan.sourceId = kFirstSource + i;
    plan.targetId = kFirstGroup + i;
    plan.voiceBursts = kBursts;
    plan.tag = kTag;
    out[i] = Orx::Tools::BuildTransmission(plan);
    for (std::size_t k = 0; k < out[i].size(); ++k) {
      Orx::Tools::StampRtp(plan.layout, out[i][k], uint16_t(k + 1), uint32_t((k + 1) * 480));
    }
  }
  return out;
}

struct PlayResult {
  double worstLateMs = 0;  // the largest lateness of a send
  int64_t cpuNs = 0;       // the sending threads' processor time
};

// Sends every call's packets at the 60 ms pace, the calls spread evenly over
// the period. With
// several peer cores the calls are dealt out to one sending thread per core,
// so that the generator keeps time at loads one core cannot send alone.
PlayResult Play(const std::vector<std::vector<Orx::Tools::Packet>>& tx, uint16_t toPort) {
  const std::vector<unsigned> cpus = CpusFromEnv("ORX_BENCH_PEER_CPU");
  const std::size_t lanes = std::max<std::size_t>(1, cpus.size());
  const std::size_t calls = tx.size();
  const std::size_t rounds = tx.empty() ? 0 : tx[0].size();
  const auto start = Clock::now() + 20ms;
  std::vector<double> worstLateMs(lanes, 0.0);
  std::vector<int64_t> cpuNs(lanes, 0);
  auto lane = [&](std::size_t l) {
    if (l > 0) platform::PinCurrentThreadToCpu(cpus[l]);
    const int64_t cpuStart = platform::CurrentThreadCpuNs();
    boost::asio::io_context io;
    udp::socket socket(io, udp::endpoint(udp::v4(), 0));
    socket.set_option(boost::asio::socket_base::send_buffer_size(16 << 20));
    const udp::endpoint to(boost::asio::ip::address_v4::loopback(), toPort);
    for (std::size_t k = 0; k < rounds; ++k) {
      for (std::size_t i = l; i < calls; i += lanes) {
        const auto due = start + int64_t(k) * kPace + (kPace * int64_t(i)) / int64_t(calls);
        const auto now = Clock::now();
        if (due > now + 200us) std::this_thread::sleep_until(due);
        else worstLateMs[l] = std::max(worstLateMs[l], std::chrono::duration<double, std::milli>(now - due).count());
        boost::system::error_code ec;
        socket.send_to(boost::asio::buffer(tx[i][k]), to, 0, ec);
      }
    }
    cpuNs[l] = platform::CurrentThreadCpuNs() - cpuStart;
  };
  std::vector<std::thread> others;
  for (std::size_t l = 1; l < lanes; ++l) others.emplace_back(lane, l);
  lane(0);  // on the calling thread, already on the first peer core
  for (std::thread& t : others) t.join();
  PlayResult result;
  result.worstLateMs = *std::max_element(worstLateMs.begin(), worstLateMs.end());
  for (int64_t ns : cpuNs) result.cpuNs += ns;
  return result;
}

// Each figure is taken over three runs, as a busy moment of the machine
// (a shared virtual core, for one) can spoil any single run: a number of
// calls passes when at least two of its runs pass, with the median run's
// figures reported. The relay runs again just before each of the bridge's
// runs, so that each ratio compares the two at the same moment; its rate is
// the median of those runs.
constexpr int kRuns = 3;

// The ratio (bridge over relay) at the largest number of calls so far that
// passed (no voice burst lost, p99 pace error under 5 ms), and at the
// largest one before the first that failed (the ramp stopped at the first
// loss or missed pace).
double bestPassingRatio = 0;
double ratioBeforeFirstFailure = 0;
bool failedYet = false;

// A plain one-thread relay: receive a datagram, send it on. Flooded with the
// same KYX packets, with a window so that the flood itself loses nothing.
struct RelayRun {
  double pps = 0;
  double coreUsPerPacket = 0;  // the relay thread's processor time per packet relayed
};

RelayRun RelayOnce(const std::vector<const Orx::Tools::Packet*>& flat) {
  boost::asio::io_context io;
  udp::socket relay(io, udp::endpoint(boost::asio::ip::address_v4::loopback(), kRelayPort));
  relay.set_option(boost::asio::socket_base::receive_buffer_size(16 << 20));
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> relayed{0};
  int64_t relayCpuNs = 0;
  std::thread relayThread([&] {
    PinToBridgeCpu();
    const int64_t cpuStart = platform::CurrentThreadCpuNs();
    std::array<uint8_t, 2048> buf{};
    udp::endpoint from;
    const udp::endpoint to(boost::asio::ip::address_v4::loopback(), kGatewayPort);
    boost::system::error_code ec;
    while (!stop) {
      const std::size_t n = relay.receive_from(boost::asio::buffer(buf), from, 0, ec);
      if (ec || n == 0) continue;
      relay.send_to(boost::asio::buffer(buf.data(), n), to, 0, ec);
      ++relayed;
    }
    relayCpuNs = platform::CurrentThreadCpuNs() - cpuStart;
  });
  double pps = 0;
  {
    // The receiver counts what came from the relay, which sends from its own port.
    Receiver receiver(kRelayPort, flat.size());
    udp::socket sender(io, udp::endpoint(udp::v4(), 0));
    const udp::endpoint to(boost::asio::ip::address_v4::loopback(), kRelayPort);
    const auto t0 = Clock::now();
    std::size_t sent = 0;
    for (const auto* p : flat) {
      while (sent - relayed.load() > 256) std::this_thread::yield();
      sender.send_to(boost::asio::buffer(*p), to);
      ++sent;
    }
    while (relayed.load() < sent && Clock::now() - t0 < 10s) std::this_thread::yield();
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    std::this_thread::sleep_for(100ms);
    receiver.Stop();
    pps = double(receiver.Arrivals().size()) / seconds;
    stop = true;
    sender.send_to(boost::asio::buffer("x", 1), to);  // wakes the relay's receive
  }
  relayThread.join();
  RelayRun run;
  run.pps = pps;
  // The last receive is the wake-up datagram, which is not relayed.
  if (relayed.load() > 0) run.coreUsPerPacket = double(relayCpuNs) / 1e3 / double(relayed.load());
  return run;
}

// The relay's flood: 1000 calls' KYX packets, round by round.
const std::vector<const Orx::Tools::Packet*>& RelayFlood() {
  static const auto tx = Transmissions(1000);
  static const std::vector<const Orx::Tools::Packet*> flat = [] {
    std::vector<const Orx::Tools::Packet*> packets;
    for (std::size_t k = 0; k < tx[0].size(); ++k)
      for (const auto& call : tx) packets.push_back(&call[k]);
    return packets;
  }();
  return flat;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The relay alone, first in the run.
void BM_PlainUdpRelay(benchmark::State& state) {
  PinToPeerCpu();
  std::vector<double> runs;
  std::vector<double> costs;
  for (auto _ : state) {
    const RelayRun run = RelayOnce(RelayFlood());
    runs.push_back(run.pps);
    costs.push_back(run.coreUsPerPacket);
    state.counters["run" + std::to_string(runs.size()) + "_relay_pps"] = run.pps;
  }
  state.counters["relay_pps"] = Median(runs);
  state.counters["relay_pps_min"] = *std::min_element(runs.begin(), runs.end());
  state.counters["relay_pps_max"] = *std::max_element(runs.begin(), runs.end());
  state.counters["relay_core_us_per_pkt"] = Median(costs);
}
BENCHMARK(BM_PlainUdpRelay)->Iterations(kRuns)->Unit(benchmark::kMillisecond)->UseRealTime();

struct CallsRun {
  double lost = 0;
  double p99 = 0;  // ms
  double received = 0;
  double late = 0;  // the generator's worst lateness, ms
  double coreUsPerPacket = 0;  // the bridge's processor time per packet sent to it
  bool Passed() const { return lost == 0 && p99 < 5.0; }
};

CallsRun CallsOnce(uint32_t calls, const std::vector<std::vector<Orx::Tools::Packet>>& tx) {
  CallsRun run;
  Bridge bridge;
  for (uint32_t i = 0; i < calls; ++i) bridge.StartCall(i);
  bridge.OnServiceThread([] {});
  // The bridge's threads are all that runs in this process besides the
  // generator and the receiver, which count their own time.
  const int64_t processCpuStart = platform::ProcessCpuNs();
  Receiver receiver(kRhsPort, std::size_t(calls) * tx[0].size());
  const PlayResult play = Play(tx, kLhsPort);
  run.late = play.worstLateMs;
  std::this_thread::sleep_for(1500ms);  // the jitter buffer and the last ticks drain
  receiver.Stop();
  const int64_t bridgeCpuNs = platform::ProcessCpuNs() - processCpuStart - play.cpuNs - receiver.CpuNs();
  run.coreUsPerPacket = double(bridgeCpuNs) / 1e3 / double(std::size_t(calls) * tx[0].size());

  std::vector<std::vector<int64_t>> times(calls);
  std::vector<std::vector<bool>> seen(calls, std::vector<bool>(kBursts, false));
  for (const Arrival& a : receiver.Arrivals()) {
    if (a.call >= calls) continue;
    times[a.call].push_back(a.ns);
    if (a.voiceIndex >= 0 && a.voiceIndex < int32_t(kBursts)) seen[a.call][a.voiceIndex] = true;
  }
  std::vector<double> errors;
  for (uint32_t i = 0; i < calls; ++i) {
    run.lost += double(std::count(seen[i].begin(), seen[i].end(), false));
    for (std::size_t k = 1; k < times[i].size(); ++k) {
      errors.push_back(std::abs(double(times[i][k] - times[i][k - 1]) / 1e6 - 60.0));
    }
  }
  std::sort(errors.begin(), errors.end());
  run.p99 = errors.empty() ? 0 : errors[std::min(errors.size() - 1, errors.size() * 99 / 100)];
  run.received = double(receiver.Arrivals().size());
  for (uint32_t i = 0; i < calls; ++i) bridge.StartCall(i, true);
  bridge.OnServiceThread([] {});
  return run;
}

void BM_BridgedTalkingCalls(benchmark::State& state) {
  PinToPeerCpu();
  const auto calls = static_cast<uint32_t>(state.range(0));
  const auto tx = Transmissions(calls);
  std::vector<CallsRun> runs;
  std::vector<double> relayRuns;
  std::vector<double> relayCosts;
  for (auto _ : state) {
    const RelayRun relay = RelayOnce(RelayFlood());
    relayRuns.push_back(relay.pps);
    relayCosts.push_back(relay.coreUsPerPacket);
    runs.push_back(CallsOnce(calls, tx));
    // Every run as it was, next to the median figures below.
    const std::string run = "run" + std::to_string(runs.size()) + "_";
    state.counters[run + "lost"] = runs.back().lost;
    state.counters[run + "p99_ms"] = runs.back().p99;
    state.counters[run + "ok"] = runs.back().Passed() ? 1 : 0;
    state.counters[run + "core_us_per_pkt"] = runs.back().coreUsPerPacket;
    state.counters[run + "relay_pps"] = relay.pps;
  }
  std::vector<double> costs;
  for (const CallsRun& r : runs) costs.push_back(r.coreUsPerPacket);
  const auto passing = std::count_if(runs.begin(), runs.end(), [](const CallsRun& r) { return r.Passed(); });
  const bool passed = 2 * passing > int64_t(runs.size());
  // The median run: by loss first, then by pace.
  std::sort(runs.begin(), runs.end(), [](const CallsRun& a, const CallsRun& b) {
    return a.lost != b.lost ? a.lost < b.lost : a.p99 < b.p99;
  });
  const CallsRun& median = runs[runs.size() / 2];
  const double sustainedPps = double(calls) * 1000.0 / 60.0;
  const double relayPps = Median(relayRuns);
  const double ratio = sustainedPps / relayPps;
  if (passed) {
    bestPassingRatio = std::max(bestPassingRatio, ratio);
    if (!failedYet) ratioBeforeFirstFailure = ratio;
  } else {
    failedYet = true;
  }
  state.counters["lost_bursts"] = median.lost;
  state.counters["p99_pace_err_ms"] = median.p99;
  state.counters["packets_out"] = median.received;
  state.counters["sustained_pps"] = sustainedPps;
  state.counters["generator_late_ms"] = median.late;
  state.counters["runs_passed"] = double(passing);
  state.counters["ok"] = passed ? 1 : 0;
  state.counters["relay_pps"] = relayPps;
  state.counters["core_us_per_pkt"] = Median(costs);
  state.counters["relay_core_us_per_pkt"] = Median(relayCosts);
  state.counters["ratio_vs_relay"] = ratio;
  state.counters["passing_ratio_so_far"] = bestPassingRatio;
  state.counters["ratio_before_first_failure"] = ratioBeforeFirstFailure;
}
BENCHMARK(BM_BridgedTalkingCalls)->Arg(250)->Arg(500)->Arg(1000)->Arg(1500)->Arg(2000)->Arg(2500)->Arg(3000)->Arg(3500)->Arg(4000)->Arg(5000)->Arg(6000)->Arg(7000)->Arg(8000)->Arg(9000)->Arg(10000)->Iterations(kRuns)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
