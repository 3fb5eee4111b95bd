#pragma once
// The connectivity manager's vocabulary, shared by the manager, its
// connection modules and its assignment state machines: its settings, module
// types, the lists and templates it keeps, role types and timer kinds.

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "connectivity/client/routing/Silence.h"
#include "connectivity/client/socket/Service.h"

namespace Orx::Zyl {

// Internal settings of a manager; the defaults are production's.
struct ZylManagerOptions {
  struct Address {
    uint32_t ip = 0;
    uint16_t port = 0;
  };
  // Where broadcasts go. Empty: 25.255.255.255 on the local ZYL port.
  std::vector<Address> broadcastDestinations;
  // The address of the local routing service.
  uint32_t selfAddress = 0x7F000001;
  uint32_t refreshMs = static_cast<uint32_t>(kRefreshPeriod.count());
  uint32_t queueMs = 1000;
  // Makes the socket service; null makes the real one.
  std::function<Service*(QASInterface*)> serviceFactory;
  // Tells the time; null reads the steady clock (a test's moves with its timers).
  std::function<std::chrono::steady_clock::time_point()> clock;
};

// How many refresh periods in a row without news a record lasts (its miss
// limit): a device's own row (and the node's own record); a version-0 row,
// from older peers that refresh less often; a site's agent row heard in a
// list, and in a version-0 list.
namespace MissLimit {
inline constexpr uint32_t kDevice = 2;
inline constexpr uint32_t kVersion0Device = 4;
inline constexpr uint32_t kSite = 4;
inline constexpr uint32_t kVersion0Site = 8;
}  // namespace MissLimit

// How many refresh periods a module counts (its limit) before it acts on a
// silence: an application forgets the intermediary's list, and an agent
// withdraws it from its site, past four; a repeater without an agent elects
// one every third period, and a peer or standby that hears no agent falls
// back after its third; an intermediary's alternate takes over at its third.
namespace ModuleLimit {
inline constexpr uint8_t kApplication = 4;
inline constexpr uint8_t kAgent = 4;
inline constexpr uint8_t kRepeater = 2;
inline constexpr uint8_t kIntermediary = 2;
}  // namespace ModuleLimit

// Connection module types.
enum ModuleType : uint32_t {
  kModuleUnknown = 0,
  kModulePeer = 1,
  kModuleAgent = 2,
  kModuleInterm = 3,
  kModuleApplication = 4,
  kModuleRedundancy = 5,
  kModuleAlternateInterm = 6,
  // An intermediary that is also a repeater, and its alternate: no module of
  // this library has these types (a repeater never starts as an intermediary).
  kModuleRepeaterInterm = 7,
  kModuleAlternateRepeaterInterm = 8,
};

// The module types of the intermediary family.
constexpr bool IsIntermediaryModule(uint32_t type) {
  return type == kModuleInterm || type == kModuleAlternateInterm || type == kModuleRepeaterInterm ||
         type == kModuleAlternateRepeaterInterm;
}

// What the local row makes of the device.
enum class LocalKind : uint32_t {
  Intermediary = 0,
  Generic = 1,
  Wov = 2,
  VahtGateway = 3,
  Repeater = 4,
  AlternateIntermediary = 5,
  None = 0xFFFFFFFF,
};

// The lists the manager files rows in, each with the opcode of its list: the
// site list (the opcode-3 list and the opcode-9 list, which carries the same
// rows), the system list (the full opcode-4 list; the forwarded one is built
// from it) and the agents' list (opcode 5, one agent row per site).
enum class ListKind : uint32_t { Site = 3, System = 4, Agents = 5 };

// The lists the manager sends for its role, each kept as a template.
enum class TemplateId {
  Opcode3,           // the site list
  Opcode4Full,       // the system list
  Opcode4Forwarded,  // what the system list forwards to the routing service and most devices
  Opcode5,           // the agents' list
  Opcode9,           // the site list with the roles the agent hands out
};

// Role types (m_roleType of role assignments and notifications, and the role
// of a role confirmation): each stands for bits of the local row's dynamic
// configuration, or for its status (device activation). 4 is no role.
enum ZylRoleType : uint32_t {
  kRoleTypePov = 0,
  kRoleTypeTc = 1,
  kRoleTypeGuxSlot1 = 2,
  kRoleTypeGuxSlot2 = 3,
  kRoleTypeAgent = 5,
  kRoleTypeIntermediary = 6,
  kRoleTypeActivation = 7,
};
// Actions of role assignments.
enum ZylRoleAssignAction : uint32_t { kAssign = 0, kRelease = 1 };
// Actions of role notifications; a role confirmation's type is the action of
// the notification it stands for.
enum ZylRoleNoteAction : uint32_t { kNoteHeld = 2, kNoteReleased = 3 };
// The bit of a role PDU's options that asks for site trunking (clear: system).
inline constexpr int kOptionSiteTrunking = 0;

// What a timer of the manager or of an assignment state machine is for.
enum TimerKind : uint32_t { kTimerRefresh = 1, kTimerRole = 2, kTimerSite = 3, kTimerQueue = 4 };

}  // namespace Orx::Zyl
