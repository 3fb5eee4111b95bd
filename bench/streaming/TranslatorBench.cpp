// Per-packet cost of the translators on the service thread: every form that
// the Kyx-Jov translator maps or builds, and the two pass-through translators.
// Each benchmark reports the time per call and, as "allocs_per_packet", the
// heap allocations per packet that comes out (counted by the replaced global
// operator new below). The destination endpoints keep only the latest packet,
// so the outbound buffers' own work is not part of the numbers.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "messages/concrete/SystemInfo.h"
#include "streaming/JovCallEndpoint.h"
#include "streaming/JovPacket.h"
#include "streaming/KyxCallEndpoint.h"
#include "streaming/KyxJovTranslator.h"
#include "streaming/KyxPacket.h"
#include "streaming/PassThroughTranslator.h"

namespace {
// Counts every call of the replaced operator new and new[] on any thread. Measure reads it before
// and after its loop and divides the difference by the packets produced.
std::atomic<uint64_t> g_allocations{0};

// Both replaced allocators share this. A zero-byte request is raised to one byte, because
// std::malloc(0) may return null, which here would be taken as failure and thrown as
// std::bad_alloc.
void* CountedAllocate(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
}  // namespace

// With the global operators replaced, every heap allocation in the program goes through the
// counter, including those inside the translators, endpoints and shared buffers. The matching
// deletes use std::free because all of this memory comes from std::malloc.
void* operator new(std::size_t size) { return CountedAllocate(size); }
void* operator new[](std::size_t size) { return CountedAllocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace Orx::Streaming;
using namespace Orx::Message::Messages;

class Side : public ICallSystemInfo {
 public:
  // The system info (id 1, with the given text) is built once here. GetSystemInfo then hands out
  // the same shared object on every call instead of building a new one.
  Side(uint32_t source, uint32_t target, std::string systemText, uint32_t voiceState) : source_(source), target_(target), voiceState_(voiceState) {
    auto system = std::make_shared<Concrete::Call::SystemInfo>();
    system->SystemId = 1;
    system->Text = std::move(systemText);
    system_ = system;
  }
  std::shared_ptr<ISystemInfo> GetSystemInfo() const override { return system_; }
  EnumCallState GetCallState() const override { return EnumCallState_InCall; }
  std::vector<uint8_t> GetIpAddress() const override { return {127, 0, 0, 1}; }
  uint16_t GetField3() const override { return 0; }
  uint16_t GetPort() const override { return 40000; }
  std::string GetCallId() const override { return ""; }
  uint32_t GetSourceId() const override { return source_; }
  uint32_t GetTargetId() const override { return target_; }
  uint32_t GetVoiceState() const override { return voiceState_; }

 private:
  std::shared_ptr<ISystemInfo> system_;
  uint32_t source_;
  uint32_t target_;
  uint32_t voiceState_;
};

// Keeps the latest packet queued for it; the previous one is freed then.
template <class Endpoint>
class Sink : public Endpoint {
 public:
  // Queueing an outbound packet costs one move-assignment. The reference that is dropped frees the
  // previous packet only if nothing else still holds it.
  void AddOutbound(SharedBuffer packet) override { last = std::move(packet); }
  SharedBuffer last;
};

constexpr uint32_t kVoiceStateNoKeying = 0x1000;

// Builds a sink endpoint for a group call whose call information is a Side with these values. It
// is initialized only after the call type and call info are set, so it is ready to be passed to a
// translator.
template <class Endpoint>
std::shared_ptr<Sink<Endpoint>> MakeEndpoint(uint32_t source, uint32_t target, const char* text, uint32_t voiceState) {
  auto e = std::make_shared<Sink<Endpoint>>();
  e->SetCallType(EnumCallType_GroupCall);
  e->SetCallInfo(std::make_shared<Side>(source, target, text, voiceState));
  e->Initialize();
  return e;
}

// Builds a KYX group-voice packet of length bytes, from source 100 to target 200. The data-type
// byte and burst length select which form the translator sees.
SharedBuffer KyxPacket(uint8_t dataTypeByte, uint8_t burstLength, std::size_t length) {
  SharedBuffer p = MakeSharedBuffer(length);
  const WritablePacketBytes b = WritableBytesOf(p);
  WriteField(b, kyx::kPacketType, kyx::kPacketTypeGroupVoice);
  WriteField(b, kyx::kSourceId, 100);
  WriteField(b, kyx::kTargetId, 200);
  WriteField(b, kyx::kDataType, dataTypeByte);
  WriteField(b, kyx::kBurstLength, burstLength);
  // Each voice byte holds its own offset cut to 8 bits, so the payload is not all zero. For
  // example, offset 300 holds 44.
  for (std::size_t i = kyx::kVoiceBitsOffset; i < kyx::kVoiceBitsOffset + kyx::kVoiceBitsLength; ++i) {
    b[i] = static_cast<uint8_t>(i);
  }
  return p;
}

// Builds a JOV group packet of the full JOV length, from 100 to 200, with the burst type and flags
// given. Its privacy fields are set to algorithm 1, key id 5 and a fixed IV. Like KyxPacket, it
// fills each voice byte with its offset.
SharedBuffer JovPacket(EnumJovBurstType burstType, uint32_t flags = 0) {
  SharedBuffer p = MakeSharedBuffer(jov::kPacketLength);
  const WritablePacketBytes b = WritableBytesOf(p);
  WriteField(b, jov::kPacketHeader, jov::kPacketHeaderValue);
  WriteField(b, jov::kCallType, jov::kCallTypeGroup);
  WriteField(b, jov::kSourceId, 100);
  WriteField(b, jov::kTargetId, 200);
  WriteField(b, jov::kBurstType, static_cast<uint8_t>(burstType));
  WriteField(b, jov::kFlags, flags);
  WriteField(b, jov::kPrivacyAlgorithm, 1);
  WriteField(b, jov::kPrivacyKeyId, 5);
  WriteField(b, jov::kPrivacyIv, 0x11223344);
  for (std::size_t i = jov::kVoiceBitsOffset; i < jov::kPacketLength; ++i) b[i] = static_cast<uint8_t>(i);
  return p;
}

// The endpoints of one bridged call with the Kyx-Jov translator.
struct KyxJovCall {
  // The translator gets two null arguments. Nothing here depends on what they would be.
  KyxJovTranslator translator{nullptr, nullptr};
  // The two endpoints carry ids 300/400 and 500/600. These differ from each other and from the
  // 100/200 written into every test packet.
  std::shared_ptr<Sink<KyxCallEndpoint>> kyx = MakeEndpoint<KyxCallEndpoint>(300, 400, "", kVoiceStateNoKeying);
  std::shared_ptr<Sink<JovCallEndpoint>> jov = MakeEndpoint<JovCallEndpoint>(500, 600, "12", 0);
};

// Runs op once per iteration; op gives the number of packets it produced.
template <class Op>
void Measure(benchmark::State& state, Op op) {
  // Any allocation on any thread between the two loads is counted, not only those made by op. For
  // example, 3000 allocations over 1000 iterations of an op returning 1 report 3.0.
  uint64_t packets = 0;
  const uint64_t before = g_allocations.load(std::memory_order_relaxed);
  for (auto _ : state) packets += op();
  const uint64_t allocations = g_allocations.load(std::memory_order_relaxed) - before;
  state.SetItemsProcessed(static_cast<int64_t>(packets));
  // A run that produced no packets reports 0 instead of dividing by zero.
  state.counters["allocs_per_packet"] = packets == 0 ? 0.0 : static_cast<double>(allocations) / packets;
}

// Privacy is set on the JOV endpoint once, before timing. The input packet is built once and
// reused, so every call sees the same bytes and building the packet is not timed.
void BM_KyxToJov(benchmark::State& state, uint8_t dataTypeByte, uint8_t burstLength, std::size_t length,
                 bool privacy) {
  KyxJovCall call;
  call.jov->SetPrivacy(privacy);
  const SharedBuffer packet = KyxPacket(dataTypeByte, burstLength, length);
  Measure(state, [&] {
    // The KYX endpoint is the left side. The translator is given the source endpoint first and the
    // destination second.
    call.translator.OnLeftPacket(packet, call.kyx, call.jov);
    return 1;
  });
}

void BM_JovToKyx(benchmark::State& state, EnumJovBurstType burstType, bool privacy) {
  KyxJovCall call;
  const SharedBuffer packet = JovPacket(burstType);
  Measure(state, [&] {
    // Here the privacy setting is applied inside the loop, so its cost is part of each measured
    // call.
    call.kyx->SetPrivacy(privacy);
    call.translator.OnRightPacket(packet, call.jov, call.kyx);
    return 1;
  });
}

// A JOV key-up queues two KYX Voice Headers.
void BM_JovKeyup(benchmark::State& state) {
  KyxJovCall call;
  const SharedBuffer packet = JovPacket(EnumJovBurstType::VoiceHeader);
  Measure(state, [&] {
    call.translator.OnRightKeyup(packet, call.jov, call.kyx);
    // Returning 2 makes allocs_per_packet count per queued header rather than per key-up.
    return 2;
  });
}

void BM_KyxUnkeyJovTerminator(benchmark::State& state) {
  KyxJovCall call;
  Measure(state, [&] {
    // An unkey takes no input packet. The terminator is built only from what the two endpoints
    // hold.
    call.translator.OnLeftUnkey(call.kyx, call.jov);
    return 1;
  });
}

void BM_JovUnkeyKyxTerminator(benchmark::State& state) {
  KyxJovCall call;
  Measure(state, [&] {
    call.translator.OnRightUnkey(call.jov, call.kyx);
    return 1;
  });
}

void BM_PassThroughKyxKyx(benchmark::State& state) {
  // Both KYX endpoints have an empty system text and voice state 0. Only their ids differ.
  KyxKyxTranslator translator(nullptr, nullptr);
  auto lhs = MakeEndpoint<KyxCallEndpoint>(100, 200, "", 0);
  auto rhs = MakeEndpoint<KyxCallEndpoint>(300, 400, "", 0);
  // The same plain-burst packet form as the BurstBCD case of BM_KyxToJov.
  const SharedBuffer packet = KyxPacket(0x0A, kyx::kBurstLengthPlain, kyx::kPlainBurstPacketLength);
  Measure(state, [&] {
    translator.OnLeftPacket(packet, lhs, rhs);
    return 1;
  });
}

void BM_PassThroughJovJov(benchmark::State& state) {
  JovJovTranslator translator(nullptr, nullptr);
  // The two JOV endpoints are given different system texts ("7" and "12").
  auto lhs = MakeEndpoint<JovCallEndpoint>(100, 200, "7", 0);
  auto rhs = MakeEndpoint<JovCallEndpoint>(300, 400, "12", 0);
  const SharedBuffer packet = JovPacket(EnumJovBurstType::BurstB);
  Measure(state, [&] {
    translator.OnLeftPacket(packet, lhs, rhs);
    return 1;
  });
}

// Each BENCHMARK_CAPTURE registers one case, named by the function and the label, whose trailing
// arguments are passed after state. Among the KYX-to-JOV cases, only BurstFPrivacy turns privacy
// on, with data-type byte 0x4A.
BENCHMARK_CAPTURE(BM_KyxToJov, VoiceHeader, 0x01, 0, kyx::kHeaderPacketLength, false);
BENCHMARK_CAPTURE(BM_KyxToJov, PiHeader, 0x00, 0, kyx::kHeaderPacketLength, false);
BENCHMARK_CAPTURE(BM_KyxToJov, BurstA, 0x0A, kyx::kBurstLengthA, kyx::kBurstAPacketLength, false);
BENCHMARK_CAPTURE(BM_KyxToJov, BurstBCD, 0x0A, kyx::kBurstLengthPlain, kyx::kPlainBurstPacketLength, false);
BENCHMARK_CAPTURE(BM_KyxToJov, BurstE, 0x0A, kyx::kBurstLengthE, kyx::kBurstEPacketLength, false);
BENCHMARK_CAPTURE(BM_KyxToJov, BurstFPrivacy, 0x4A, kyx::kBurstLengthPrivacyF, kyx::kPrivacyFPacketLength, true);
// In the JOV-to-KYX cases, privacy on the KYX endpoint is on only for BurstF.
BENCHMARK_CAPTURE(BM_JovToKyx, BurstA, EnumJovBurstType::BurstA, false);
BENCHMARK_CAPTURE(BM_JovToKyx, BurstBCD, EnumJovBurstType::BurstB, false);
BENCHMARK_CAPTURE(BM_JovToKyx, BurstE, EnumJovBurstType::BurstE, false);
BENCHMARK_CAPTURE(BM_JovToKyx, BurstFPrivacy, EnumJovBurstType::BurstF, true);
BENCHMARK_CAPTURE(BM_JovToKyx, PrivacyHeader, EnumJovBurstType::PrivacyHeader, false);
BENCHMARK(BM_JovKeyup);
BENCHMARK(BM_KyxUnkeyJovTerminator);
BENCHMARK(BM_JovUnkeyKyxTerminator);
BENCHMARK(BM_PassThroughKyxKyx);
BENCHMARK(BM_PassThroughJovJov);

}  // namespace

// Defines main, which parses the benchmark flags and runs every registered case.
BENCHMARK_MAIN();
