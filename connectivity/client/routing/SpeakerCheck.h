#pragma once
// Who may speak for an id: the one check every datagram passes, at the ZYL
// port and at the routing port, before anything is filed, forwarded or
// answered. A datagram says who sent it (the source of a list, the id of a
// row, the intermediary behind a role assignment) and the protocol carries
// no proof of it; the address it came from is the one thing that is not the
// sender's to write. So each claim is taken only from an address that may
// speak for it, by what the node knows:
//   - the node itself: its own equipment on this host (loopback or its own
//     address); the node's own datagrams that come back are dropped quietly;
//   - an intermediary (an id without a site): the intermediary the node was
//     started with, or a redundant one it was started with or learned from a
//     list that passed this check as an intermediary's;
//   - a device of the node's own site, at a repeater: the address the site's
//     address plan gives that id (the site's address, or the repeater
//     address derived from it and the id), for its lists and its rows;
//   - another site: the address its lists are heard from; a site not heard
//     for SilentAfter(), or never, from an address that a row of its list
//     names (an agent row of the site, or the source's own row);
//   - a device: the address its row is heard from; a device not heard for
//     SilentAfter(), or never, from any address, but where the row names its
//     own address for a reply (a version-0 row at a repeater, an unknown
//     alternate intermediary's row at an intermediary), only from there; a
//     redundant intermediary the node knows, only from its known address;
//   - an answer (a Vuz connection response, a gateway's client list): from
//     where the node's own tables put its source.
// What remains is a spoofed source address, which an unauthenticated
// protocol cannot tell, and the first address that claims an id keeps it
// while it refreshes.
//
// MaySpeak changes nothing; a datagram that was taken is then told with
// HeardSite or HeardDevice, so a refusal later in the path (no room, a full
// share) leaves no trace. The remembered addresses are bounded; a silent one
// gives its room to a new id. Used from the manager's and the routing
// service's threads: it locks itself, and calls nothing while locked but the
// redundancy table.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "connectivity/client/routing/DeviceId.h"
#include "connectivity/client/routing/RedundancyTable.h"
#include "connectivity/client/socket/QasMutex.h"

namespace Orx::Zyl {

class SpeakerCheck {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // Remembered claims (sites and devices): far above a real network's, and
  // above what the tables that take them admit.
  static constexpr std::size_t kMaxClaims = 16384;

  // What the node is, for the rules that only some nodes need.
  enum class Node : uint8_t { kApplication, kRepeater, kIntermediary };
  // The port a datagram came in at.
  enum class Port : uint8_t { kZyl, kRouting };
  // What a datagram is, for the rule it is asked by.
  enum class Kind : uint8_t {
    kDeviceRow,       // a device's own row: speaks for its id
    kAddressedRow,    // a version-0 row naming its device's address, where a repeater releases its roles
    kAlternateRow,    // an alternate intermediary's row, whose address an intermediary answers
    kList,            // a property-table list: speaks for its source
    kRoleAssignment,  // from an intermediary, or the node's own to itself
    kLocal,           // about the node itself (role notification, alarm): its own equipment's
    kAnswer,          // answers what the node asked of its source (Vuz response, a gateway's client list)
  };
  // An address a datagram gives for a device: a row's own address.
  struct Named {
    uint32_t address = 0;
    DeviceId id = 0;
  };
  struct Claim {
    Claim(Kind k, DeviceId speaksFor, std::vector<Named> named = {}) : kind(k), id(speaksFor), names(std::move(named)) {}
    Kind kind;
    DeviceId id;  // the id it speaks for
    // Rows: the row's own address. Lists: the rows that may name the
    // sender (agent rows of the source's site, the source's own row).
    std::vector<Named> names;
    uint16_t basePort = 0;  // kAlternateRow: a redundant intermediary is known by address and port
    uint32_t known = 0;     // kAnswer: where the node's tables put the source (0: nowhere)
  };
  enum class Verdict : uint8_t {
    kTaken,
    kEcho,               // the node's own datagram come back
    kNotThisNode,        // the node's own id, from elsewhere
    kNotAnIntermediary,  // an intermediary's, from no intermediary the node follows
    kNotInThePlan,       // a repeater of the site, from an address its plan does not give it
    kHeardElsewhere,     // the id speaks from another address, heard within SilentAfter()
    kNamesAnother,       // the datagram names another address than its sender's
    kNotWhereKnown,      // an answer, from elsewhere than its source is known
    kNoRoom,             // a new id, while every remembered one was heard within SilentAfter()
  };
  struct Decision {
    Verdict verdict = Verdict::kTaken;
    // kHeardElsewhere: where the id is heard; kNamesAnother, kNotWhereKnown,
    // kNotInThePlan: the address it should have come from (0: none).
    uint32_t address = 0;
    bool Taken() const { return verdict == Verdict::kTaken; }
  };

  // ownAddress: the node's own IPv4 (its row's); zylPort: its ZYL port, the
  // one its manager forwards to the routing port from.
  SpeakerCheck(DeviceId localId, uint32_t ownAddress, uint16_t zylPort, uint32_t intermediaryAddress,
               const RedundancyTable& redundant, std::chrono::milliseconds silentAfter);
  SpeakerCheck(const SpeakerCheck&) = delete;
  SpeakerCheck& operator=(const SpeakerCheck&) = delete;

  // Set by the node's manager, from its launcher: what the node is, its own
  // address and its refresh period's silence (an application of the
  // default period, at the address the check was made with, until then).
  void Configure(Node node, uint32_t ownAddress, std::chrono::milliseconds silentAfter);

  // Whether a datagram that came in at the port from the address may speak
  // as the claim says. Changes nothing.
  Decision MaySpeak(const Claim& claim, Port port, uint32_t from, uint16_t fromPort, TimePoint now) const;
  // A site's list, or a device's row, from the address was taken.
  void HeardSite(DeviceId siteBits, uint32_t from, TimePoint now);
  void HeardDevice(DeviceId id, uint32_t from, TimePoint now);
  // The site's own address gave its place up: the next agent need not wait
  // for that address's silence.
  void ForgetSite(DeviceId siteBits);

  // Whether a list from another node may carry the row: a site's list
  // speaks for its own site's devices only (an intermediary's for any).
  static bool ListMayCarry(DeviceId source, DeviceId rowId) {
    return SiteBitsOf(source) == 0 || SiteBitsOf(rowId) == SiteBitsOf(source);
  }
  // Leaves out of a list from another node, under the source, the rows it
  // may not carry; returns how many, for WarnOfOtherSites.
  template <class Traits>
  static std::size_t LeaveOutOtherSites(typename Traits::List& list, DeviceId source) {
    return Traits::EraseIds(list, [&](DeviceId id) { return !ListMayCarry(source, id); });
  }
  // The Warning that a list from the address carried rows it may not.
  static void WarnOfOtherSites(DeviceId source, uint32_t from, std::size_t leftOut);

  // A list's claim: it speaks for its source, and its agent rows of the
  // source's site and the source's own row name where that is.
  template <class Traits>
  static Claim ListClaim(const typename Traits::List& list, DeviceId source) {
    Claim claim{Kind::kList, source};
    for (std::size_t i = 0; i < Traits::RowCount(list); ++i) {
      const auto& row = Traits::RowAt(list, i);
      const DeviceId id = Traits::IdOf(row);
      if (id == source || (Traits::DynamicBit(row, kRoleAgent) && SiteBitsOf(id) == SiteBitsOf(source)))
        claim.names.push_back({Traits::Address(row), id});
    }
    return claim;
  }

  // Whether a list that came in at the routing port came from the node's own
  // manager, the one source that says what the node's own row holds there.
  bool FromThisNodesManager(uint32_t from, uint16_t fromPort) const;
  // Whether the address is an intermediary's that the node follows.
  bool FollowsIntermediaryAt(uint32_t address) const;

  // What the datagram is, as a Warning names it ("the row of device 5").
  static std::string What(const Claim& claim);
  // The reason of a refusal, as a Warning gives it after "is refused: ".
  std::string Reason(const Claim& claim, const Decision& decision) const;
  // The Warning of a refusal of the claim from the address at the port.
  void WarnOfRefusal(const Claim& claim, const Decision& decision, uint32_t from, Port port) const;
  std::size_t Remembered() const;

 private:
  // Sites and devices keyed apart: a device whose id holds only a site's
  // bits is no site.
  static uint64_t SiteKey(DeviceId siteBits) { return uint64_t{1} << 32 | siteBits; }
  static uint64_t DeviceKey(DeviceId id) { return id; }
  struct Heard {
    uint32_t from = 0;
    TimePoint at{};
  };
  bool IsLocal(uint32_t from) const { return from == LoopbackAddress() || (from != 0 && from == m_ownAddress); }
  bool FromThisNodesManagerLocked(uint32_t from, uint16_t fromPort) const {
    return IsLocal(from) && fromPort == m_zylPort;
  }
  // The rule of one remembered id (site or device).
  Decision ByClaim(uint64_t key, uint32_t from, TimePoint now, bool named) const;
  Decision OfList(const Claim& claim, uint32_t from, TimePoint now) const;
  Decision OfRow(const Claim& claim, uint32_t from, TimePoint now) const;
  void Remember(uint64_t key, uint32_t from, TimePoint now);

  const DeviceId m_localId;
  uint32_t m_ownAddress;
  const uint16_t m_zylPort;
  const uint32_t m_intermediaryAddress;
  const RedundancyTable& m_redundant;
  mutable QasMutex m_mutex;
  Node m_node = Node::kApplication;
  std::chrono::milliseconds m_silentAfter;
  std::unordered_map<uint64_t, Heard> m_heard;
  std::set<std::pair<TimePoint, uint64_t>> m_byHeard;  // the longest silent first
};

}  // namespace Orx::Zyl
