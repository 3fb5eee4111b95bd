#pragma once
// The numbers of a device's row that the client tells apart: the device type
// and model, the device status, and the bits of the static configuration
// (what the device can do) and of the dynamic configuration (the roles it
// holds). Plain values, like the ids and ports of DeviceId.h: the device
// table, the manager and its modules read every row through these names.

#include <cstdint>

namespace Orx::Zyl {

// Device types (a row's m_deviceType). The gateways, types 2, 3, 4, 8 and 9,
// carry a gateway attribute record and differ only in what the intermediary
// does with them: it activates the mains and standbys of 2, 3, 4 and 8, and
// chooses the replicator among 8 and 9. Types 5 and 6 are listed like
// applications and named by their number alone.
enum DeviceTypeValue : uint32_t {
  kTypeRepeater = 0,
  kTypeWovApplication = 1,
  kTypeGateway2 = 2,
  kTypeGateway3 = 3,
  kTypeGateway4 = 4,
  kTypeDevice5 = 5,
  kTypeDevice6 = 6,
  kTypeIntermediary = 7,  // with device model kModelIntermediary
  kTypeGateway8 = 8,
  kTypeGateway9 = 9,
  kTypeBridge = 10,
};

// The device model that, with kTypeIntermediary, marks an intermediary.
inline constexpr uint32_t kModelIntermediary = 2;

constexpr bool IsGatewayType(uint32_t type) {
  return type == kTypeGateway2 || type == kTypeGateway3 || type == kTypeGateway4 || type == kTypeGateway8 ||
         type == kTypeGateway9;
}

// Device statuses (a row's m_deviceStatus). Applications and gateways are told
// to be inactive or active; 2 and 3 are what a repeater reports after the
// repeater states 5 (with which it goes to standby) and 6 (with which it
// keeps its site roles but is no trunk controller), named for that alone.
enum DeviceStatusValue : uint32_t {
  kStatusInactive = 0,
  kStatusActive = 1,
  kStatusStandby = 2,
  kStatusDegraded = 3,
};

// Bits of a row's static configuration: the device's capabilities.
enum StaticConfigBit : int {
  kStaticPrimaryIntermediary = 0,
  kStaticAlternateIntermediary = 1,
  kStaticDataRevert = 2,
  kStaticVotingReceiver = 3,
  kStaticNoRf = 4,
  kStaticPhoneGateway = 5,
  kStaticTcCapable = 6,
  kStaticTcPreferred = 7,
  kStaticPovCapable = 8,
  kStaticPovPreferred = 9,
  kStaticGuxCapable = 10,
};
// The bits the local row allocates.
inline constexpr int kStaticConfigBits = 11;

// Bits of a row's dynamic configuration: the roles the device holds (5 and 8
// are never set).
enum DynamicRoleBit : uint32_t {
  kRoleActiveIntermediary = 0,
  kRoleAgent = 1,
  kRoleSystemTc = 2,
  kRoleSiteTc = 3,
  kRolePov = 4,
  kRoleGuxSlot1 = 6,
  kRoleGuxSlot2 = 7,
  kRoleSlot1Site = 9,
  kRoleSlot1System = 10,
  kRoleSlot2Site = 11,
  kRoleSlot2System = 12,
};
// The bits the local row, and every row of the agent's role list, allocates.
inline constexpr int kDynamicRoleBits = 13;

}  // namespace Orx::Zyl
