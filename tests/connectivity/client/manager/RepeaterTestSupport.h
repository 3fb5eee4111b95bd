/*
 * Builds the launchers and encoded datagrams that repeater tests feed a manager, and a harness
 * holding a manager started on a recording socket service. Each PDU builder stamps its descriptor
 * through Describe with protocol 1 and its own opcode (2 for rows, 7 for role notifications, 106
 * for alarms), then encodes it with EncodeUnit. The role helpers map bit i of a 32-bit mask to
 * DynamicConfig bit i over 13 bits. RecordedRepeater owns the routing service and the manager and
 * starts the manager in its constructor, so a test can inspect sends straight away.
 */
#pragma once
// Repeater launchers and the datagrams a repeater's tests send it: rows and
// lists with chosen role bits, role notifications, alarms.

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "connectivity/client/manager/ZylManager.h"
#include "tests/connectivity/client/manager/ManagerTestSupport.h"

namespace zyl_test {

using namespace Orx::Zyl;
using Bytes = std::vector<uint8_t>;

// A repeater with every capability and no preference.
inline ZylLauncher RepeaterLauncher(uint16_t site, uint8_t peer, uint16_t base) {
  ZylLauncher launcher;
  launcher.deviceType = 0;
  launcher.ip = 0x7F000001;
  launcher.basePort = base;
  launcher.siteId = site;
  launcher.serverId = 1;
  launcher.peerId = peer;
  launcher.intermediaryIp = 0x7F000001;
  launcher.intermediaryPort = 9;  // nobody listens on 10
  launcher.tcCapable = launcher.povCapable = launcher.guxCapable = true;
  return launcher;
}

// Bit i of the mask is DynamicConfig bit i.
inline void SetRoles(DevicePropertyTablePDU& row, uint32_t mask) {
  // The bit string is sized to 13 before any bit is set; mask bits from 13 upward are ignored, so
  // a mask of 0x5 sets bits 0 and 2 only.
  auto& bits = row.m_dptPayload.m_dynamicConfig;
  bits.Allocate(13);
  for (int bit = 0; bit < 13; ++bit)
    if ((mask >> bit) & 1u) bits.SetBit(bit);
}

// The inverse of SetRoles for masks below 1 << 13: it reads back the same 13 bits in the same
// order.
inline uint32_t RolesOf(const DevicePropertyTablePDU& row) {
  uint32_t mask = 0;
  for (int bit = 0; bit < 13; ++bit)
    if (row.m_dptPayload.m_dynamicConfig.GetBit(bit)) mask |= 1u << bit;
  return mask;
}

// Unlike MakeRow, this also sets the descriptor version, allocates an 11-bit StaticConfig left all
// clear, and sets the role bits; the caller owns the row until ListBytes hands it to a list.
inline DevicePropertyTablePDU* NewRow(DeviceId id, uint32_t type, uint32_t ip, uint16_t base, uint32_t roles = 0,
                                      uint64_t version = 0x2070000) {
  auto* row = new DevicePropertyTablePDU;
  Describe(row->m_descriptor, 2, id, version);
  row->m_dptPayload.m_deviceType.setValue(type);
  row->m_dptPayload.m_wanIPAddress.setValue(ip);
  row->m_dptPayload.m_wanUDPPort.setValue(base);
  row->m_dptPayload.m_deviceStatus.setValue(1);
  row->m_dptPayload.m_staticConfig.Allocate(11);
  SetRoles(*row, roles);
  return row;
}

// The device is both the descriptor's source and the notification's quintuplet; the one option bit
// is set only when site is true.
inline Bytes NoteBytes(DeviceId device, uint32_t roleType, uint32_t action, bool site) {
  Orx::Codec::RoleNotificationPDU note;
  Describe(note.m_descriptor, 7, device);
  note.m_notifyPayload.m_quintuplet.setValue(device);
  note.m_notifyPayload.m_action.setValue(action);
  note.m_notifyPayload.m_roleType.setValue(roleType);
  note.m_notifyPayload.m_options.Allocate(1);
  if (site) note.m_notifyPayload.m_options.SetBit(0);
  return EncodeUnit(note);
}

inline Bytes AlarmBytes(DeviceId device, uint32_t repeaterState) {
  Orx::Codec::AlarmStatusPDU alarm;
  Describe(alarm.m_descriptor, 106, device);
  alarm.m_payload.m_repeaterState.setValue(repeaterState);
  return EncodeUnit(alarm);
}

struct DecodedAssignment {
  bool valid = false;
  uint32_t roleType = 0;
  uint32_t action = 0;
  bool site = false;
};

// A failed decode yields valid false with every other field zero; site is read back from option
// bit 0, as NoteBytes writes it.
inline DecodedAssignment DecodeAssignment(const Bytes& bytes) {
  auto pdu = ZylCodec::DecodeWhole<Orx::Codec::RoleAssignmentPDU>(bytes.data(), bytes.size());
  if (!pdu) return {};
  return {true, static_cast<uint32_t>(pdu->m_rolePayload.m_roleType.getValue()),
          static_cast<uint32_t>(pdu->m_rolePayload.m_action.getValue()), pdu->m_rolePayload.m_options.GetBit(0)};
}

// A manager of the launcher on a recording socket service, started.
struct RecordedRepeater {
  static constexpr uint16_t kPickedBase = 65532;  // the routing service's port: picked by the system

  // The redundancy flag passed to the routing service is 1 for any nonzero redundancy group and 0
  // otherwise.
  explicit RecordedRepeater(const ZylLauncher& launcher, ZylManagerOptions options = {})
      : routing(kPickedBase, launcher.siteId, launcher.serverId, launcher.peerId, launcher.intermediaryIp,
                launcher.intermediaryPort, launcher.redundancyGroup != 0 ? 1 : 0, false) {
    // Whatever factory the caller put in options is replaced, so that service always points to the
    // recording service the manager creates.
    options.serviceFactory = [this](QASInterface* owner) {
      service = new RecordingService(owner);
      return service;
    };
    // The manager's time is the recording service's manual clock.
    if (!options.clock) {
      options.clock = [this] {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(service != nullptr ? service->now : 0));
      };
    }
    manager = std::make_unique<ZylManagerImpl>(launcher, routing, std::move(options));
    // A failed Start does not throw; tests check started instead.
    started = manager->Start() == 1;
  }
  // The manager goes first, so the service it uses is deleted only after the manager is gone.
  ~RecordedRepeater() {
    manager.reset();
    delete service;
  }
  // The sends since the last call to one address and port.
  std::vector<Sent> SentTo(uint32_t ip, uint16_t port) {
    std::vector<Sent> out;
    // TakeSent empties the whole record, so sends to other addresses are discarded rather than
    // kept for a later call.
    for (Sent& s : service->TakeSent())
      if (s.ip == ip && s.port == port) out.push_back(std::move(s));
    return out;
  }

  RoutingServiceImpl routing;
  RecordingService* service = nullptr;
  std::unique_ptr<ZylManagerImpl> manager;
  bool started = false;
};

}  // namespace zyl_test
