#pragma once
// Device ids of the radio network and the port plan of its nodes: plain
// arithmetic without state.
//
// A device id packs, in 32 bits: site id (bits 24..15), server id, also
// called receiver site id (bits 14..9), peer id (bits 8..4) and the
// redundancy bit (bit 0); all other bits are 0, and 0 means no device.
// Addresses are IPv4 numbers in host order (adding n is 32-bit unsigned
// addition); ports are 16-bit and b + n wraps modulo 65536.

#include <cstdint>

#include "connectivity/client/routing/DeviceValues.h"

namespace Orx::Zyl {

using DeviceId = uint32_t;

constexpr DeviceId MakeDeviceId(uint32_t siteId, uint32_t serverId, uint32_t peerId, uint32_t redundancy) {
  return ((siteId & 0x3FFu) << 15) | ((serverId & 0x3Fu) << 9) | ((peerId & 0x1Fu) << 4) | (redundancy & 1u);
}
constexpr uint32_t SiteIdOf(DeviceId id) { return (id >> 15) & 0x3FFu; }
constexpr uint32_t ServerIdOf(DeviceId id) { return (id >> 9) & 0x3Fu; }
constexpr uint32_t PeerIdOf(DeviceId id) { return (id >> 4) & 0x1Fu; }
constexpr uint32_t RedundancyBitOf(DeviceId id) { return id & 1u; }
constexpr uint32_t SiteBitsOf(DeviceId id) { return id & 0x1FF8000u; }

// The two devices of a redundant pair share site and peer id (the server
// field is not compared) and differ in the redundancy bit.
constexpr bool IsZeroOnePair(DeviceId a, DeviceId b) {
  return RedundancyBitOf(a) == 0 && RedundancyBitOf(b) == 1 && SiteIdOf(a) == SiteIdOf(b) && PeerIdOf(a) == PeerIdOf(b);
}
constexpr bool IsOneZeroPair(DeviceId a, DeviceId b) { return IsZeroOnePair(b, a); }

// Addresses.
constexpr uint32_t LoopbackAddress() { return 0x7F000001u; }
// A repeater of a site: from the address its site's rows carry and its own id.
constexpr uint32_t RepeaterAddress(uint32_t rowAddress, DeviceId id) {
  return rowAddress + RedundancyBitOf(id) + 3u * PeerIdOf(id) + 21u;
}
// Whether a datagram from the address may be a device's whose row gives
// rowAddress: a repeater sends from the repeater address its id derives, any
// other device from the address itself. Every rule that asks where a
// repeater speaks from asks this.
constexpr bool SendsFrom(uint32_t rowAddress, DeviceId id, uint32_t from) {
  return rowAddress != 0 && (from == rowAddress || from == RepeaterAddress(rowAddress, id));
}
constexpr uint32_t SiteControllerAddress(uint32_t rowAddress) { return rowAddress + 3u; }
constexpr uint32_t NextAddress(uint32_t rowAddress) { return rowAddress + 1u; }

// The port plan from a node's base port.
constexpr uint16_t PortAt(uint16_t base, uint16_t offset) { return static_cast<uint16_t>(base + offset); }
constexpr uint16_t ZylPort(uint16_t base) { return PortAt(base, 1); }
constexpr uint16_t PovPort(uint16_t base) { return PortAt(base, 2); }
constexpr uint16_t ApplicationPort(uint16_t base) { return PortAt(base, 2); }
constexpr uint16_t TcPort(uint16_t base) { return PortAt(base, 3); }
constexpr uint16_t RoutingServicePort(uint16_t base) { return PortAt(base, 4); }
constexpr uint16_t GuxSlot1Port(uint16_t base) { return PortAt(base, 8); }
constexpr uint16_t GuxSlot2Port(uint16_t base) { return PortAt(base, 9); }
constexpr uint16_t kVuzOffset = 14;  // the last port of the plan
constexpr uint16_t VuzPort(uint16_t base) { return PortAt(base, kVuzOffset); }
// True when every port of the plan lies above the base port, none wrapped
// past 65535.
constexpr bool PortPlanFits(uint32_t base) { return base + kVuzOffset <= 0xFFFFu; }
constexpr uint16_t SnmpPort1 = 161;
constexpr uint16_t SnmpPort2 = 162;
constexpr uint16_t kDefaultBasePort = 65000;

// The port of a service kind at a base port; 0 for a kind without one.
uint16_t ServicePort(uint32_t kind, uint16_t base);

// The ports of one device, as the device snapshot reports them.
struct DevicePorts {
  bool found = false;
  uint16_t pov = 0;
  uint16_t guxSlot1 = 0;
  uint16_t guxSlot2 = 0;
  uint16_t tc = 0;
  uint16_t snmp1 = 0;
  uint16_t snmp2 = 0;
  uint16_t yorb1 = 0;
  uint16_t yorb2 = 0;
  uint16_t repeaterWireline = 0;
  uint16_t digitalVoting = 0;
  uint16_t hyq = 0;
  uint16_t application = 0;
  uint16_t vuz = 0;

  bool operator==(const DevicePorts&) const = default;
};

// The port record of a device whose row was found: its device type, base
// port and held roles (bit n of heldRoles is bit n of the dynamic
// configuration).
DevicePorts DevicePortsOf(uint32_t deviceType, uint16_t base, uint32_t heldRoles);

}  // namespace Orx::Zyl
