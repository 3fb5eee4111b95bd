/*
 * Maps service kinds and device types to the ports of the plan at a base port, and gates a
 * repeater's role ports on the roles it holds.
 */
#include "connectivity/client/routing/DeviceId.h"

namespace Orx::Zyl {

// Kinds 5 and 9 share the first slot port, and 6 and 10 share the second. Kinds 3, 7 and any above
// 11 get 0.
uint16_t ServicePort(uint32_t kind, uint16_t base) {
  switch (kind) {
    case 0: return SnmpPort1;
    case 1: return PovPort(base);
    case 2: return TcPort(base);
    case 4: return ZylPort(base);
    case 5:
    case 9: return GuxSlot1Port(base);
    case 6:
    case 10: return GuxSlot2Port(base);
    case 8: return ApplicationPort(base);
    case 11: return VuzPort(base);
    default: return 0;
  }
}

DevicePorts DevicePortsOf(uint32_t deviceType, uint16_t base, uint32_t heldRoles) {
  auto holds = [heldRoles](DynamicRoleBit bit) { return (heldRoles >> bit) & 1u; };
  DevicePorts ports;
  ports.found = true;
  // found is set for every type. A repeater always gets its vuz port and both SNMP ports, so base
  // 65000 gives vuz 65014.
  if (deviceType == kTypeRepeater) {
    ports.pov = holds(kRolePov) ? PovPort(base) : 0;
    ports.guxSlot1 = holds(kRoleGuxSlot1) ? GuxSlot1Port(base) : 0;
    ports.guxSlot2 = holds(kRoleGuxSlot2) ? GuxSlot2Port(base) : 0;
    ports.tc = holds(kRoleSiteTc) ? TcPort(base) : 0;
    ports.vuz = VuzPort(base);
    ports.snmp1 = SnmpPort1;
    ports.snmp2 = SnmpPort2;
  } else if (deviceType == kTypeIntermediary) {
    ports.tc = holds(kRoleSystemTc) ? TcPort(base) : 0;
  } else {
    ports.application = ApplicationPort(base);
  }
  return ports;
}

}  // namespace Orx::Zyl
