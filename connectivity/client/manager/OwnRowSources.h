#pragma once
// Which lists say what this node's own row holds. A node's row travels in
// the lists of others: a site's agent gives each repeater of the site its
// roles in the site and role lists, an intermediary lists every node it
// serves in its system list. Only the source the node answers to says what
// that row holds:
//   - a repeater in a peer or standby role: its site's agent (the site list,
//     the role list as a peer, and the agent's copy of the system list);
//   - an agent and an application: the intermediary they follow (the system
//     list, whose source the module checks before it uses one; the node's
//     SpeakerCheck let an intermediary's id in only from that intermediary's
//     address);
//   - an intermediary: another intermediary's system list lists it as that
//     one serves it; its rows are not taken, and the row is no fault there.
// A row with the node's id in any other list (another site's list, a list an
// intermediary is sent by a site) is left out before anything uses the list:
// filed, forwarded to the routing service or answered, it would replace what
// the node knows of itself. The routing service takes the own row only from
// the node's own manager, so what the manager forwards is all it sees.

#include <cstdint>

#include "connectivity/client/manager/ZylManagerTypes.h"
#include "connectivity/codec/Descriptor.h"

namespace Orx::Zyl {

struct OwnRowSources {
  enum class Say : uint8_t {
    kNo,
    kYes,
    // Only in a list under an intermediary's id (the door took it only from
    // an intermediary the node follows).
    kFromItsIntermediary,
  };
  // Whether a list of the opcode, taken by a module of the type, may carry
  // the node's own row.
  static constexpr Say Of(uint32_t moduleType, uint64_t opcode) {
    using namespace Codec::Opcode;
    switch (moduleType) {
      case kModulePeer:
        return opcode == kPropertyTableList3 || opcode == kPropertyTableList4 || opcode == kPropertyTableList9
                   ? Say::kYes
                   : Say::kNo;
      case kModuleRedundancy:
        return opcode == kPropertyTableList3 || opcode == kPropertyTableList4 ? Say::kYes : Say::kNo;
      case kModuleAgent:
      case kModuleApplication:
      case kModuleInterm:
      case kModuleAlternateInterm:
        return opcode == kPropertyTableList4 ? Say::kFromItsIntermediary : Say::kNo;
      default:
        return Say::kNo;
    }
  }
};

}  // namespace Orx::Zyl
