#pragma once
// Who may speak for an id: the one check every datagram passes, at the ZYL
// port and at the routing port, before anything is filed, forwarded or
// answered. A datagram says who sent it (the source of a list, the id of a
// row, the intermediary behind a role assignment) and the protocol carries
// no proof of it; the address it came from is the one thing that is not the
// sender's to write.
//
// The rule a datagram is asked by follows from two things only: its kind
// (its opcode, each by name) and the class of the id it speaks for, as this
// node knows that id. What the sender writes besides (the alternate bit, the
// version, the addresses its rows name) only narrows what is taken, never
// picks a more lenient rule:
//   - the node's own id: only its own equipment on this host (loopback, its
//     own address or, at a repeater, the address its site's plan gives it);
//     its own datagrams that come back are dropped quietly;
//   - an intermediary's id (pinned: the intermediary the node was started
//     with, a redundant one, learned from their own lists and rows): only
//     from its known address, whatever the datagram is dressed as;
//   - system and agents lists (opcodes 4, 5) and role assignments speak for
//     an intermediary only: from the intermediary the node was started with
//     or a redundant one;
//   - a site's lists (opcodes 3, 9): at a repeater of that site, from the
//     address the site's plan gives the source; elsewhere from the address
//     the site is heard from, or from any address of the plan its agent row
//     gives (the site's next agent); a site not heard for SilentAfter(), or
//     never, from an address that its agent row or its source's row names;
//   - a device's row: from the address it is heard from; once silent, or
//     new, from any address; a repeater's own-site device only from the
//     plan, naming the address it came from;
//   - an answer (Vuz connection response, a gateway's client list): from
//     where the node's own tables put its source.
//
// One memory says where each site and device speaks from. It is fed by
// what the node hears and by what it trusts: the lists of the intermediary it
// follows (and, at an intermediary, those of its redundant intermediaries)
// say where each device and each site's agent is, so a node that has heard
// nothing yet (a standby, a node just restarted) still knows the genuine
// holder. Where the last list put an id holds until a list leaves it out,
// and through a failover, when no list comes; left out, it falls silent as a
// heard one does, counted from the first list of a new intermediary (which
// may not name everything yet). What no trusted list names goes to the first
// address that claims it, and stays there while it refreshes: a spoofed
// source address is what an unauthenticated protocol cannot tell.
//
// MaySpeak changes nothing; a datagram that was taken is then told with
// HeardSite or HeardDevice, so a refusal later in the path (no room, a full
// share) leaves no trace; the tables that forget a site or a device tell
// Forget. The memory is bounded and allocates nothing per datagram; a silent
// entry gives its room to a new id. Used from the manager's and the routing
// service's threads: it locks itself, and calls nothing while locked but the
// redundancy table.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "connectivity/client/routing/ClaimMemory.h"
#include "connectivity/client/routing/DeviceId.h"
#include "connectivity/client/routing/DeviceValues.h"
#include "connectivity/client/routing/RedundancyTable.h"

namespace Orx::Zyl {

class SpeakerCheck {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // Remembered claims (sites and devices): far above a real network's, and
  // above what the tables that take them admit.
  static constexpr std::size_t kMaxClaims = 16384;
  // Pinned intermediaries: the one the node was started with and as many
  // redundant ones as a list can carry.
  static constexpr std::size_t kMaxPinned = 258;

  // What the node is, for the rules that only some nodes need.
  enum class Node : uint8_t { kApplication, kRepeater, kIntermediary };
  // The port a datagram came in at.
  enum class Port : uint8_t { kZyl, kRouting };
  // What a datagram is: one kind for each opcode the codec knows.
  enum class Kind : uint8_t {
    kRow,               // 2: a device's own row, for its id
    kSiteList,          // 3: a site's list, for its source's site
    kSystemList,        // 4: an intermediary's list of the system
    kAgentsList,        // 5: an intermediary's list of the sites' agents
    kRoleAssignment,    // 6: an intermediary's (or the node's own intermediary role's, to itself)
    kRoleNotification,  // 7: the node's own radio functions'
    kClientList,        // 8: a gateway's
    kSiteRoleList,      // 9: a site's role list, for its source's site
    kAlarm,             // 106: the node's own equipment's
    kVuzRequest,        // 502: sent by this system; no node takes one
    kVuzResponse,       // 503: answers a request sent where the tables put the device
  };
  struct KindOfOpcode {
    uint64_t opcode;
    Kind kind;
  };
  // Every opcode the dispatch knows, with its kind.
  static constexpr std::array<KindOfOpcode, 11> kKinds = {{
      {2, Kind::kRow},
      {3, Kind::kSiteList},
      {4, Kind::kSystemList},
      {5, Kind::kAgentsList},
      {6, Kind::kRoleAssignment},
      {7, Kind::kRoleNotification},
      {8, Kind::kClientList},
      {9, Kind::kSiteRoleList},
      {106, Kind::kAlarm},
      {502, Kind::kVuzRequest},
      {503, Kind::kVuzResponse},
  }};
  static std::optional<Kind> KindOf(uint64_t opcode);
  static uint64_t OpcodeOf(Kind kind);

  // An address a datagram gives for a device: a row's own address.
  struct Named {
    uint32_t address = 0;
    DeviceId id = 0;
  };
  // A list names its sender in its source's row and in its site's agent
  // rows: a genuine one in one or two. Past that a list names nothing more,
  // which only narrows what it is taken from.
  static constexpr std::size_t kMaxNames = 4;
  struct Claim {
    Claim(Kind k, DeviceId speaksFor) : kind(k), id(speaksFor) {}
    Kind kind;
    DeviceId id;  // the id it speaks for
    // Rows: the row's own address. Lists: the rows that may name the
    // sender (agent rows of the source's site, the source's own row).
    std::array<Named, kMaxNames> names{};
    uint8_t nameCount = 0;
    bool alternate = false;  // a row: its alternate-intermediary bit
    uint32_t known = 0;      // an answer: where the node's tables put the source (0: nowhere)

    Claim& Name(uint32_t address, DeviceId named) {
      if (nameCount < kMaxNames) names[nameCount++] = {address, named};
      return *this;
    }
    const Named* begin() const { return names.data(); }
    const Named* end() const { return names.data() + nameCount; }
  };
  enum class Verdict : uint8_t {
    kTaken,
    kEcho,               // the node's own datagram come back (quiet)
    kNoUse,              // nothing this node takes, from an address that may send it (quiet)
    kNotThisNode,        // the node's own id, from elsewhere
    kNotAnIntermediary,  // an intermediary's, from no intermediary the node follows (or not from its known address)
    kNotASite,           // a site's list under an id of no site
    kNotInThePlan,       // a repeater of the site, from an address its plan does not give it
    kHeardElsewhere,     // the id speaks from another address, heard or listed within SilentAfter()
    kNamesAnother,       // the datagram names another address than its sender's
    kNotWhereKnown,      // an answer, from elsewhere than its source is known
    kNoRoom,             // a new id, while every remembered one was heard within SilentAfter()
    kSettling,           // a new id, while a starting intermediary waits for its peers' lists (quiet)
  };
  struct Decision {
    Verdict verdict = Verdict::kTaken;
    // kHeardElsewhere, kNotAnIntermediary: where the id speaks from;
    // kNamesAnother, kNotWhereKnown, kNotInThePlan: the address it should
    // have come from (0: none).
    uint32_t address = 0;
    bool listed = false;  // kHeardElsewhere: a trusted list put it there
    bool Taken() const { return verdict == Verdict::kTaken; }
    // Refusals that are no fault of the sender's go unwritten.
    bool Quiet() const {
      return verdict == Verdict::kEcho || verdict == Verdict::kNoUse || verdict == Verdict::kSettling;
    }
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

  // A site's list from the address was taken; base: the address its agent
  // row gives (0: it names none).
  void HeardSite(DeviceId siteBits, uint32_t from, uint32_t base, TimePoint now);
  // A list's claim was taken: its site, with the base its names give.
  void HeardList(const Claim& claim, uint32_t from, TimePoint now);
  // A site's list was taken: the site as HeardList tells it, and each of the
  // site's repeaters the list carries at the plan its agent row gives. A
  // repeater's id then speaks from the plan alone, whatever a row under it
  // from elsewhere says it is: one its site has not listed yet is the first
  // claimer's.
  template <class Traits>
  void HeardSiteList(const typename Traits::List& list, const Claim& claim, uint32_t from, TimePoint now);
  // A device's row from the address was taken (a known redundant
  // intermediary's, from its known address, pins its id there).
  void HeardDevice(const Claim& claim, uint32_t from, TimePoint now);
  void HeardDevice(DeviceId id, uint32_t from, TimePoint now);
  // What a trusted list moved: sites and devices the node had heard from an
  // address the list does not put them at. What that address sent stands in
  // the node's tables, and goes.
  struct Moved {
    DeviceId id;       // site bits, or a device's id
    uint32_t heardAt;  // where it was heard
    uint32_t listedAt;  // where the list puts it (a site: its plan's base)
  };
  struct Displaced {
    std::vector<Moved> sites;
    std::vector<Moved> devices;
    bool Empty() const { return sites.empty() && devices.empty(); }
  };
  // A list of an intermediary the node follows was taken from its address:
  // its source is pinned there, and where it lists each device (opcode 4)
  // or each site's agent (opcode 5) is trusted, over what was heard.
  template <class Traits>
  void Trust(const typename Traits::List& list, uint64_t opcode, DeviceId source, uint32_t from, TimePoint now,
             Displaced* displaced = nullptr);
  // A starting intermediary that has redundant ones takes no new site or
  // device until their lists come (an active alternate hands back what it
  // served), or until the time: the first claimer of an id must not be
  // whoever reaches it before they do.
  void HoldNewClaims(TimePoint until);
  // The tables dropped the site or the device: its claim is forgotten (the
  // next agent, or the device's next address, need not wait for silence).
  void ForgetSite(DeviceId siteBits);
  void ForgetDevice(DeviceId id);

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

  // A list's claim, by its opcode: it speaks for its source, and its agent
  // rows of the source's site and the source's own row name where that is.
  template <class Traits>
  static Claim ListClaim(const typename Traits::List& list, Kind kind, DeviceId source) {
    Claim claim{kind, source};
    for (std::size_t i = 0; i < Traits::RowCount(list) && claim.nameCount < kMaxNames; ++i) {
      const auto& row = Traits::RowAt(list, i);
      const DeviceId id = Traits::IdOf(row);
      if (id == source || (Traits::DynamicBit(row, kRoleAgent) && SiteBitsOf(id) == SiteBitsOf(source)))
        claim.Name(Traits::Address(row), id);
    }
    return claim;
  }

  // Whether a list that came in at the routing port came from the node's own
  // manager, the one source that says what the node's own row holds there.
  bool FromThisNodesManager(uint32_t from, uint16_t fromPort) const;
  // Whether the address is an intermediary's that the node follows.
  bool FollowsIntermediaryAt(uint32_t address) const;
  // Where the id is heard from (or listed at), while it is remembered.
  std::optional<uint32_t> SpeaksFrom(DeviceId id) const;
  std::optional<uint32_t> SiteSpeaksFrom(DeviceId siteBits) const;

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
  struct Pin {
    DeviceId id = 0;
    uint32_t address = 0;
  };
  // The node's own equipment: on this host, at its own address, or at the
  // address its site's plan gives it.
  bool IsOwn(uint32_t from) const;
  bool FromThisNodesManagerLocked(uint32_t from, uint16_t fromPort) const {
    return IsOwn(from) && fromPort == m_zylPort;
  }
  const Pin* PinOf(DeviceId id) const;
  void PinLocked(DeviceId id, uint32_t address);
  // The redundant intermediary of the id's server, for an id of no site.
  std::optional<RedundancyTable::Entry> RedundantOf(DeviceId id) const;
  bool Silent(const ClaimMemory::Claimant& claimant, TimePoint now) const {
    if (claimant.listed == 0) return now - claimant.at > m_silentAfter;
    return ListedSilent(claimant, now);
  }
  bool ListedSilent(const ClaimMemory::Claimant& claimant, TimePoint now) const;
  // The plan base the claim's names give its sender (0: none names it).
  static uint32_t BaseNaming(const Claim& claim, uint32_t from);
  // The runs of trusted lists a claim was last told by (ClaimMemory's listed).
  static constexpr uint8_t kDevicesSlot = 1;
  static constexpr uint8_t kSitesSlot = 2;
  // How many SilentAfter() a claim the last list put where it is holds while no list comes.
  static constexpr int kFailoverSpan = 3;
  // A new id needs room: a silent one gives it.
  bool RoomFor(uint64_t key, TimePoint now) const;

  Decision OfOwnId(const Claim& claim, Port port, uint32_t from) const;
  Decision OfIntermediaryList(const Claim& claim, Port port, uint32_t from, TimePoint now) const;
  Decision OfSiteList(const Claim& claim, Port port, uint32_t from, TimePoint now) const;
  Decision OfRow(const Claim& claim, uint32_t from, TimePoint now) const;
  Decision OfDevice(const Claim& claim, uint32_t from, TimePoint now) const;
  // Tell a claim; true when it moves one heard from an address the claim
  // does not put it at.
  // Returns the address it was heard from when a trusted claim moves it from there (0: none).
  uint32_t TellSite(DeviceId siteBits, uint32_t from, uint32_t base, TimePoint now, bool listed);
  uint32_t TellDevice(DeviceId id, uint32_t from, uint32_t base, TimePoint now, bool listed);
  bool Settling(uint64_t key, TimePoint now) const { return now < m_holdUntil && m_claims.Find(key) == nullptr; }

  const DeviceId m_localId;
  uint32_t m_ownAddress;
  const uint16_t m_zylPort;
  const uint32_t m_intermediaryAddress;
  const RedundancyTable& m_redundant;
  // Taken twice for every datagram and held for a few lookups, by two
  // threads that rarely meet: a lock that costs no call when free, and
  // yields the processor while the other thread holds it.
  class Latch {
   public:
    void lock() {
      while (m_held.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
    }
    void unlock() { m_held.clear(std::memory_order_release); }

   private:
    std::atomic_flag m_held;
  };
  mutable Latch m_mutex;
  Node m_node = Node::kApplication;
  std::chrono::milliseconds m_silentAfter;
  ClaimMemory m_claims;
  std::vector<Pin> m_pinned;  // reserved at construction
  TimePoint m_holdUntil{};
  // The trusted lists as they come, one run per kind: the system lists
  // (slot 1, devices) and the agents lists (slot 2, sites).
  struct Run {
    TimePoint since{};  // the first list of this source after a gap
    TimePoint last{};   // the last list
  };
  std::array<Run, 3> m_runs{};
};

template <class Traits>
void SpeakerCheck::HeardSiteList(const typename Traits::List& list, const Claim& claim, uint32_t from,
                                 TimePoint now) {
  const DeviceId site = SiteBitsOf(claim.id);
  if (site == 0) return;
  std::lock_guard lock(m_mutex);
  const uint32_t base = BaseNaming(claim, from);
  TellSite(site, from, base, now, false);
  if (base == 0) return;
  for (std::size_t i = 0; i < Traits::RowCount(list); ++i) {
    const auto& row = Traits::RowAt(list, i);
    const DeviceId id = Traits::IdOf(row);
    if (id == m_localId || SiteBitsOf(id) != site || Traits::DeviceType(row) != kTypeRepeater) continue;
    TellDevice(id, 0, base, now, false);
  }
}

template <class Traits>
void SpeakerCheck::Trust(const typename Traits::List& list, uint64_t opcode, DeviceId source, uint32_t from,
                         TimePoint now, Displaced* displaced) {
  std::lock_guard lock(m_mutex);
  PinLocked(source, from);
  m_holdUntil = {};
  // A list after a gap of more than a period and a half (one lost, or a
  // failover) starts a new run.
  Run& run = m_runs[opcode == 5 ? kSitesSlot : kDevicesSlot];
  if (now - run.last > m_silentAfter * 3 / 4) run.since = now;
  run.last = now;
  for (std::size_t i = 0; i < Traits::RowCount(list); ++i) {
    const auto& row = Traits::RowAt(list, i);
    const DeviceId id = Traits::IdOf(row);
    const uint32_t address = Traits::Address(row);
    // The source itself speaks from where its list came from.
    if (id == m_localId || id == source || address == 0) continue;
    if (opcode == 5) {
      // The agents list keys each site's agent row under the site's bits.
      if (SiteBitsOf(id) == 0) continue;
      const uint32_t heardAt = TellSite(SiteBitsOf(id), 0, address, now, true);
      if (heardAt != 0 && displaced != nullptr) displaced->sites.push_back({SiteBitsOf(id), heardAt, address});
      continue;
    }
    if (SiteBitsOf(id) == 0 &&
        (Traits::DeviceType(row) == kTypeIntermediary || Traits::StaticBit(row, kStaticAlternateIntermediary))) {
      PinLocked(id, address);
      continue;
    }
    // A repeater's row gives its site's address; it speaks from the repeater address.
    const bool repeater = Traits::DeviceType(row) == kTypeRepeater;
    const uint32_t heardAt = TellDevice(id, repeater ? 0 : address, repeater ? address : 0, now, true);
    if (heardAt != 0 && displaced != nullptr) displaced->devices.push_back({id, heardAt, address});
  }
}

}  // namespace Orx::Zyl
