#pragma once
// A radio network of connectivity managers on one manual clock, each node on
// an address of its own, as deployed: what a node sends reaches the node at
// that address and port (a broadcast, every other node on the port) from the
// sender's own address, a millisecond later, unless the test drops it. The
// role functions of the intermediaries and repeaters answer on the node's own
// host, an application confirms each activation it is asked for, and what a
// manager sends its routing service reaches that service. Everything runs on
// the test's thread, in time order, so a failover's timing is the code's and
// nothing else's.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "connectivity/client/manager/ZylManager.h"
#include "tests/connectivity/client/manager/RecordingService.h"
#include "tests/connectivity/client/socket/HandDatagram.h"
#include "tools/zylpeer/RoleFunction.h"

namespace zyl_test {

class SimulatedNetwork {
 public:
  static constexpr uint64_t kLatencyMs = 1;
  static constexpr uint32_t kBroadcast = 0x19FFFFFF;

  // A datagram as it arrives (or would, when dropped).
  struct Datagram {
    uint64_t at;
    std::string from;  // the sending node's name; empty for the test's own
    std::string to;
    uint32_t fromIp;
    uint16_t toPort;
    uint32_t opcode;
    DeviceId source;
    const Bytes* bytes;
  };

  struct Member {
    explicit Member(uint32_t id) : roles(id) {}
    std::string name;
    ZylLauncher launcher;
    std::unique_ptr<RecordingService> routingService;
    std::unique_ptr<RoutingServiceImpl> routing;
    std::unique_ptr<RecordingService> service;
    std::unique_ptr<ZylManagerImpl> manager;
    Orx::Tools::RoleFunctionRoles roles;
    std::vector<ZylRoleAssignmentEvent> asked;  // since the last delivery
    uint16_t Zyl() const { return ZylPort(launcher.basePort); }
  };

  ~SimulatedNetwork() {
    // Managers first: each stops its timers on its own service.
    for (auto& [name, member] : m_members) member->manager.reset();
  }

  uint64_t Now() const { return m_now; }

  // A node of the launcher starts now.
  Member& Start(const std::string& name, const ZylLauncher& launcher) {
    auto member = std::make_unique<Member>(launcher.LocalDeviceId());
    Member& m = *member;
    m.name = name;
    m.launcher = launcher;
    m.routing = std::make_unique<RoutingServiceImpl>(
        launcher.basePort, launcher.siteId, launcher.serverId, launcher.peerId, launcher.intermediaryIp,
        launcher.intermediaryPort, launcher.redundancyGroup != 0 ? 1u : 0u, true,
        [&m, this](QASInterface* owner) {
          m.routingService = std::make_unique<RecordingService>(owner);
          m.routingService->now = m_now;
          return m.routingService.get();
        },
        true, [this] { return Time(); }, launcher.ip);
    ZylManagerOptions options;
    options.serviceFactory = [&m, this](QASInterface* owner) {
      m.service = std::make_unique<RecordingService>(owner);
      m.service->now = m_now;
      return m.service.get();
    };
    options.clock = [this] { return Time(); };
    m.manager = std::make_unique<ZylManagerImpl>(launcher, *m.routing, std::move(options));
    m.manager->RegisterCallback(
        ZYL_EVENT_ROLE_ASSIGNMENT,
        [](void* user, const void* record) {
          static_cast<Member*>(user)->asked.push_back(*static_cast<const ZylRoleAssignmentEvent*>(record));
        },
        &m);
    m_members[name] = std::move(member);
    if (m.manager->Start() != 1) ADD_FAILURE() << name << " did not start";
    TakeSends(m);
    return m;
  }

  // The node's process ends: nothing more from it or to it.
  void Stop(const std::string& name) {
    const auto found = m_members.find(name);
    if (found == m_members.end()) return;
    found->second->manager.reset();
    m_members.erase(found);
  }

  Member& operator[](const std::string& name) { return *m_members.at(name); }
  bool Runs(const std::string& name) const { return m_members.count(name) != 0; }

  // Sends from the test, at the address and port given, now.
  void Send(uint32_t fromIp, uint16_t fromPort, uint32_t toIp, uint16_t toPort, const Bytes& bytes) {
    Route("", fromIp, fromPort, toIp, toPort, bytes);
  }

  // Something the test does at a time: each run of it may schedule the next.
  void At(uint64_t t, std::function<void()> action) { m_events.emplace(std::make_pair(t, m_seq++), std::move(action)); }

  void RunUntil(uint64_t end) {
    for (;;) {
      uint64_t next = end + 1;
      Member* timerOwner = nullptr;
      for (auto& [name, member] : m_members)
        for (RecordingService* service : {member->service.get()})
          if (service != nullptr)
            for (const auto* timer : service->timers)
              if (timer->m_armed && timer->m_due < next) {
                next = timer->m_due;
                timerOwner = member.get();
              }
      const bool event = !m_events.empty() && m_events.begin()->first.first <= end &&
                         (timerOwner == nullptr || m_events.begin()->first.first < next);
      if (event) {
        MoveTo(m_events.begin()->first.first);
        std::function<void()> action = std::move(m_events.begin()->second);
        m_events.erase(m_events.begin());
        action();
      } else if (timerOwner != nullptr) {
        MoveTo(next);
        timerOwner->service->Advance(0);
        TakeSends(*timerOwner);
      } else {
        MoveTo(end);
        return;
      }
    }
  }
  void RunFor(uint64_t ms) { RunUntil(m_now + ms); }

  // True: the datagram is lost.
  std::function<bool(const Datagram&)> drop;
  // Every datagram that arrives at a node.
  std::function<void(const Datagram&)> watch;
  // How long an application takes to confirm an activation.
  uint64_t confirmMs = 2;

 private:
  using TimePoint = std::chrono::steady_clock::time_point;

  TimePoint Time() const { return TimePoint(std::chrono::milliseconds(m_now)); }

  void MoveTo(uint64_t t) {
    if (t < m_now) return;
    m_now = t;
    for (auto& [name, member] : m_members) {
      if (member->service) member->service->now = t;
      if (member->routingService) member->routingService->now = t;
    }
  }

  void TakeSends(Member& from) {
    if (!from.service) return;
    for (const Sent& sent : from.service->TakeSent()) {
      if (sent.ip == LoopbackAddress() || sent.ip == from.launcher.ip) {
        OnOwnHost(from, sent);
        continue;
      }
      Route(from.name, from.launcher.ip, from.Zyl(), sent.ip, sent.port, sent.bytes);
    }
  }

  // A send to the node's own host: its routing service, or its role functions.
  void OnOwnHost(Member& from, const Sent& sent) {
    const std::string name = from.name;
    const uint16_t base = from.launcher.basePort;
    if (sent.port == RoutingServicePort(base)) {
      At(m_now + kLatencyMs, [this, name, bytes = sent.bytes, port = from.Zyl()] {
        if (Runs(name)) HandDatagram(*(*this)[name].routing, bytes, LoopbackAddress(), port);
      });
      return;
    }
    const uint16_t offset = static_cast<uint16_t>(sent.port - base);
    if (sent.port == from.Zyl()) {
      At(m_now + kLatencyMs, [this, name, bytes = sent.bytes, port = from.Zyl()] {
        Deliver(name, name, LoopbackAddress(), port, bytes);
      });
      return;
    }
    if (offset != 2 && offset != 3 && offset != 8 && offset != 9) return;
    const Bytes note = from.roles.OnAssignment(sent.bytes.data(), sent.bytes.size());
    if (note.empty()) return;
    At(m_now + kLatencyMs, [this, name, note] { Deliver(name, "", LoopbackAddress(), 40000, note); });
  }

  void Route(const std::string& from, uint32_t fromIp, uint16_t fromPort, uint32_t toIp, uint16_t toPort,
             const Bytes& bytes) {
    const uint32_t segment = m_members.count(from) != 0 ? m_members.at(from)->launcher.siteId : 0;
    for (auto& [name, member] : m_members) {
      if (member->Zyl() != toPort || name == from) continue;
      // A broadcast stays on the sender's site segment.
      if (toIp == kBroadcast ? segment == 0 || member->launcher.siteId != segment : toIp != member->launcher.ip)
        continue;
      const std::string to = name;
      At(m_now + kLatencyMs,
         [this, from, to, fromIp, fromPort, bytes] { Deliver(to, from, fromIp, fromPort, bytes); });
    }
  }

  void Deliver(const std::string& to, const std::string& from, uint32_t fromIp, uint16_t fromPort, const Bytes& bytes) {
    if (!Runs(to)) return;
    Member& member = (*this)[to];
    uint32_t opcode = 0;
    DeviceId source = 0;
    ZylCodec::DecodeDescriptor(bytes.data(), bytes.size(), opcode, source);
    const Datagram datagram{m_now, from, to, fromIp, member.Zyl(), opcode, source, &bytes};
    if (drop && !from.empty() && drop(datagram)) return;
    if (watch) watch(datagram);
    member.service->Deliver(bytes, fromIp, fromPort);
    TakeSends(member);
    // The application confirms each activation it was asked for.
    for (const ZylRoleAssignmentEvent& event : std::exchange(member.asked, {})) {
      if (event.role_type != kRoleTypeActivation) continue;
      const uint32_t confirm = event.action == kAssign ? kNoteHeld : kNoteReleased;
      At(m_now + confirmMs, [this, to, confirm] {
        if (!Runs(to)) return;
        (*this)[to].manager->ConfirmRole(confirm, kRoleTypeActivation);
        TakeSends((*this)[to]);
      });
    }
  }

  std::map<std::string, std::unique_ptr<Member>> m_members;
  std::multimap<std::pair<uint64_t, uint64_t>, std::function<void()>> m_events;
  uint64_t m_seq = 0;
  uint64_t m_now = 0;
};

}  // namespace zyl_test
