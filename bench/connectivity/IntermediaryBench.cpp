// An intermediary on the recording socket service, with N bridges (type 10)
// listed, receiving one bridge's row: each received row is answered with the
// forwarded opcode-4 list, and a changed row also puts the rebuilt list to the
// routing service. Goals: an unchanged row costs the same at 400 listed
// devices as at 10 (within 1.5x) and under 20 us; a changed row under 200 us
// at 400. The same for WOV applications (type 1), which are answered with the
// full opcode-4 list after the placement of the active ones: an unchanged
// application row re-encodes no list either (encodings_per_row 0).
//
// What each iteration does: one datagram delivered to the manager (decode,
// the module's work, the sends recorded), then the recorded sends dropped.
// The second argument says whether the recording copies each sent datagram
// as the tests' recording does (1), or only counts its octets (0): the copy
// is the recording's cost, in proportion to the list, not the manager's. The
// changed case alternates the row between two device versions, so every
// delivery is a change.
//
// The recording service is the tests' own (a header, no library): the bench
// measures the manager, not a socket. Each delivery comes a refresh period
// after the last, as a device's row does: one address gets one large answer
// a period, and every timed row is answered.
//
// Instruction counts, free of the machine's load: run one case under
//   valgrind --tool=callgrind --toggle-collect='*DeliverTimed*' intermediary_bench --benchmark_filter=...
// and divide the collected total by the "timed deliveries" the bench prints.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "connectivity/client/manager/ZylManager.h"
#include "tests/connectivity/client/manager/ManagerTestSupport.h"

namespace {

using namespace zyl_test;
using Orx::Codec::OrxAttributes;

constexpr uint16_t kBase = 61100;
constexpr uint32_t kOwnAddress = 0x7F000001;
constexpr uint32_t kBridgeType = 10;
constexpr uint32_t kApplicationType = 1;

ZylLauncher Intermediary() {
  ZylLauncher launcher;
  launcher.deviceType = 7;
  launcher.deviceModel = 2;
  launcher.primaryIntermediary = true;
  launcher.ip = kOwnAddress;
  launcher.basePort = kBase;
  launcher.serverId = 1;
  launcher.intermediaryIp = kOwnAddress;
  launcher.intermediaryPort = kBase;
  return launcher;
}

// A bridge of site n on server 2, as a bridge reports itself.
DeviceId BridgeId(int n) { return MakeDeviceId(static_cast<uint32_t>(n), 2, 1, 0); }
uint32_t BridgeAddress(int n) { return 0x7F010000u + static_cast<uint32_t>(n); }

Bytes BridgeRow(int n, uint32_t version) {
  DevicePropertyTablePDU* row = MakeRow(BridgeId(n), kBridgeType, BridgeAddress(n), kBase);
  auto& p = row->m_dptPayload;
  p.m_deviceModel.setValue(1);
  p.m_deviceVersion.setValue(version);
  p.m_systemID.setValue(7);
  p.m_serialNumber.setValue(("BRG-" + std::to_string(100000 + n)).c_str());
  p.m_staticConfig.Allocate(8);
  p.m_dynamicConfig.Allocate(16);
  auto orx = std::make_unique<OrxAttributes>();
  orx->m_orxOperationalStatus.setValue(true);
  orx->m_kyxConnectionStatus.setValue(true);
  p.m_orxAttributes.addMember(orx.release());
  const std::unique_ptr<DevicePropertyTablePDU> owned(row);
  return EncodeUnit(*owned);
}

// A WOV application of site n, on one of eight servers (two of them active).
DeviceId ApplicationId(int n) { return MakeDeviceId(static_cast<uint32_t>(n), 2 + static_cast<uint32_t>(n % 8), 2, 0); }
uint32_t ApplicationAddress(int n) { return 0x7F020000u + static_cast<uint32_t>(n); }

Bytes ApplicationRow(int n) {
  DevicePropertyTablePDU* row = MakeRow(ApplicationId(n), kApplicationType, ApplicationAddress(n), kBase);
  auto& p = row->m_dptPayload;
  p.m_deviceVersion.setValue(1);
  p.m_systemID.setValue(7);
  p.m_serialNumber.setValue(("WOV-" + std::to_string(100000 + n)).c_str());
  p.m_staticConfig.Allocate(8);
  p.m_dynamicConfig.Allocate(16);
  const std::unique_ptr<DevicePropertyTablePDU> owned(row);
  return EncodeUnit(*owned);
}

uint64_t g_timedDeliveries = 0;

// Out of line, so that callgrind can collect it alone.
__attribute__((noinline)) void DeliverTimed(RecordingService& service, const Bytes& row, uint32_t ip) {
  ++g_timedDeliveries;
  service.Deliver(row, ip, ZylPort(kBase));
}

// The clock moved on by a period, no timer run: nothing expires.
void NextPeriod(RecordingService& service) { service.now += static_cast<uint64_t>(Orx::Zyl::kRefreshPeriod.count()); }

// A started intermediary with `listed` bridges known; the start's and the
// admissions' sends dropped.
struct ListedIntermediary : Node {
  explicit ListedIntermediary(int listed) : Node(Intermediary()) {
    manager->Start();
    for (int n = 1; n <= listed; ++n) service->Deliver(BridgeRow(n, 1), BridgeAddress(n), ZylPort(kBase));
    service->TakeSent();
    service->sentOctets = 0;
  }
};

void BM_UnchangedRow(benchmark::State& state) {
  const int listed = static_cast<int>(state.range(0));
  ListedIntermediary node(listed);
  node.service->keepSentBytes = state.range(1) != 0;
  const Bytes row = BridgeRow(1, 1);
  const uint64_t encodings = node.manager->SystemListEncodings();
  for (auto _ : state) {
    NextPeriod(*node.service);
    DeliverTimed(*node.service, row, BridgeAddress(1));
    node.service->sent.clear();
  }
  state.counters["listed"] = static_cast<double>(node.manager->Template(TemplateId::Opcode4Full)->m_dptList.count());
  state.counters["octets_per_row"] = benchmark::Counter(static_cast<double>(node.service->sentOctets),
                                                        benchmark::Counter::kAvgIterations);
  state.counters["encodings_per_row"] = benchmark::Counter(
      static_cast<double>(node.manager->SystemListEncodings() - encodings), benchmark::Counter::kAvgIterations);
}

void BM_ChangedRow(benchmark::State& state) {
  const int listed = static_cast<int>(state.range(0));
  ListedIntermediary node(listed);
  node.service->keepSentBytes = state.range(1) != 0;
  const Bytes rows[2] = {BridgeRow(1, 2), BridgeRow(1, 1)};
  std::size_t next = 0;
  const uint64_t encodings = node.manager->SystemListEncodings();
  for (auto _ : state) {
    NextPeriod(*node.service);
    DeliverTimed(*node.service, rows[next], BridgeAddress(1));
    next ^= 1;
    node.service->sent.clear();
  }
  state.counters["listed"] = static_cast<double>(node.manager->Template(TemplateId::Opcode4Full)->m_dptList.count());
  state.counters["octets_per_row"] = benchmark::Counter(static_cast<double>(node.service->sentOctets),
                                                        benchmark::Counter::kAvgIterations);
  state.counters["encodings_per_row"] = benchmark::Counter(
      static_cast<double>(node.manager->SystemListEncodings() - encodings), benchmark::Counter::kAvgIterations);
}

// A started intermediary with `listed` WOV applications known; the row of
// the first is delivered once more, so that the timed deliveries find its
// placement settled.
struct ListedApplications : Node {
  explicit ListedApplications(int listed) : Node(Intermediary()) {
    manager->Start();
    for (int n = 1; n <= listed; ++n)
      service->Deliver(ApplicationRow(n), ApplicationAddress(n), ZylPort(kBase));
    service->Deliver(ApplicationRow(1), ApplicationAddress(1), ZylPort(kBase));
    service->TakeSent();
    service->sentOctets = 0;
  }
};

void BM_UnchangedApplicationRow(benchmark::State& state) {
  const int listed = static_cast<int>(state.range(0));
  ListedApplications node(listed);
  node.service->keepSentBytes = state.range(1) != 0;
  const Bytes row = ApplicationRow(1);
  const uint64_t encodings = node.manager->SystemListEncodings();
  for (auto _ : state) {
    NextPeriod(*node.service);
    DeliverTimed(*node.service, row, ApplicationAddress(1));
    node.service->sent.clear();
  }
  state.counters["listed"] = static_cast<double>(node.manager->Template(TemplateId::Opcode4Full)->m_dptList.count());
  state.counters["octets_per_row"] = benchmark::Counter(static_cast<double>(node.service->sentOctets),
                                                        benchmark::Counter::kAvgIterations);
  state.counters["encodings_per_row"] = benchmark::Counter(
      static_cast<double>(node.manager->SystemListEncodings() - encodings), benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_UnchangedRow)->ArgsProduct({{10, 100, 400}, {1, 0}})->ArgNames({"listed", "copied"});
BENCHMARK(BM_ChangedRow)->ArgsProduct({{10, 100, 400}, {1, 0}})->ArgNames({"listed", "copied"});
BENCHMARK(BM_UnchangedApplicationRow)->ArgsProduct({{10, 100, 250}, {1, 0}})->ArgNames({"listed", "copied"});

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::fprintf(stderr, "timed deliveries: %llu\n", static_cast<unsigned long long>(g_timedDeliveries));
  return 0;
}
