#pragma once
// A socket service that records what its owner sends and keeps the owner's
// timers on a manual clock: expiries come only when a test moves the clock.

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "connectivity/client/socket/Service.h"
#include "tests/connectivity/client/socket/HandDatagram.h"

namespace zyl_test {

using namespace Orx::Zyl;
using Bytes = std::vector<uint8_t>;

// An openssl-written reference datagram of the folder's datagrams/*.cnf;
// empty where openssl was not found at build time.
inline Bytes ReadDer(const std::string& name) {
#ifdef ORX_ZYL_DATAGRAMS
  std::ifstream in(std::string(ORX_ZYL_DATAGRAMS) + "/" + name + ".der", std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
#else
  return {};
#endif
}

struct Sent {
  uint32_t ip;
  uint16_t port;
  Bytes bytes;
};

// A socket service that records sends and keeps timers on a manual clock.
class RecordingService final : public Service {
 public:
  class Timer final : public QASTimer {
   public:
    Timer(RecordingService& service, uint64_t due, void* context) : m_service(service), m_due(due), m_context(context) {}
    uint32_t addRef() override { return ++m_refs; }
    void release() override {
      if (--m_refs == 0) delete this;
    }
    void* getContext() const override { return m_context; }
    bool cancel() override {
      if (!m_armed) return false;
      m_armed = false;
      auto& timers = m_service.timers;
      timers.erase(std::find(timers.begin(), timers.end(), this));
      release();  // the arming's reference
      return true;
    }
    RecordingService& m_service;
    uint64_t m_due;
    void* m_context;
    bool m_armed = true;
    uint32_t m_refs = 2;  // the creator and the arming
  };

  explicit RecordingService(QASInterface* owner) : m_owner(owner) {}
  bool init() override { return !failInit; }
  bool stopService() override { return true; }
  bool startService(const char*) override { return !failStart; }
  bool openUDP(uint16_t port) override {
    openedPort = port;
    return !failOpen;
  }
  bool openTCP(uint16_t) override { return false; }
  bool openMulticastUDP(uint16_t) override { return false; }
  QASTimer* createTimer(uint32_t ms, void* context) override {
    if (failTimer) return nullptr;
    auto* timer = new Timer(*this, now + ms, context);
    timers.push_back(timer);
    return timer;
  }
  int reserved9() override { return 0; }
  int reserved10() override { return 0; }
  int sendIP(uint32_t ip, uint16_t port, const uint8_t* data, std::size_t length) override {
    sentOctets += length;
    sent.push_back({ip, port, keepSentBytes ? Bytes(data, data + length) : Bytes()});
    return 0;
  }
  int sendTCPIP(const uint8_t*, std::size_t) override { return -1; }
  uint32_t waitService() override { return kWaitEnded; }
  void destroy() override {
    destroyed = true;
    for (Timer* timer : timers)
      if (timer->m_armed) {
        timer->m_armed = false;
        timer->release();
      }
    timers.clear();
  }
  bool reserved15(int) override { return false; }
  int freeRxBuffer(QasRxBuffer*) override { return 0; }

  // Moves the clock, delivering each expiry due on the way in due order.
  void Advance(uint64_t ms) {
    const uint64_t end = now + ms;
    for (;;) {
      Timer* next = nullptr;
      for (Timer* timer : timers)
        if (timer->m_armed && timer->m_due <= end && (next == nullptr || timer->m_due < next->m_due)) next = timer;
      if (next == nullptr) break;
      now = next->m_due;
      next->m_armed = false;
      timers.erase(std::find(timers.begin(), timers.end(), next));
      m_owner->OnTimer(next);
      next->release();  // the arming's reference
    }
    now = end;
  }
  void Deliver(const Bytes& bytes, uint32_t ip = 0x7F000001, uint16_t port = 40000) {
    HandDatagram(*m_owner, bytes, ip, port);
  }
  std::vector<Sent> TakeSent() { return std::exchange(sent, {}); }

  QASInterface* m_owner;
  uint64_t now = 0;
  std::vector<Timer*> timers;
  std::vector<Sent> sent;
  // Off: sends are recorded without their octets (a benchmark that measures
  // the owner, not the copies).
  bool keepSentBytes = true;
  uint64_t sentOctets = 0;
  uint16_t openedPort = 0;
  bool failInit = false, failOpen = false, failStart = false, failTimer = false, destroyed = false;
};

}  // namespace zyl_test
