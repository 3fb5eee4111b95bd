#include "connectivity/client/routing/SpeakerCheck.h"

#include <algorithm>
#include <cstdio>

#include "connectivity/client/socket/SocketLog.h"

namespace Orx::Zyl {

namespace {

long long Seconds(std::chrono::milliseconds duration) {
  return std::chrono::duration_cast<std::chrono::seconds>(duration).count();
}

// The address of the plan that a name gives its sender, when it names the
// address the datagram came from.
// Whether the address is one of the plan whose base is given: the base, or
// a repeater address derived from it (some id of the site).
bool InPlanOf(uint32_t base, uint32_t address) {
  if (base == 0) return false;
  if (address == base) return true;
  const uint32_t offset = address - base - 21;  // 3 x peer + redundancy bit
  return offset <= 3 * 31 + 1 && offset % 3 <= 1;
}

}  // namespace

uint32_t SpeakerCheck::BaseNaming(const Claim& claim, uint32_t from) {
  for (const Named& named : claim)
    if (SendsFrom(named.address, named.id, from)) return named.address;
  return 0;
}

std::optional<SpeakerCheck::Kind> SpeakerCheck::KindOf(uint64_t opcode) {
  for (const KindOfOpcode& entry : kKinds)
    if (entry.opcode == opcode) return entry.kind;
  return std::nullopt;
}

uint64_t SpeakerCheck::OpcodeOf(Kind kind) {
  for (const KindOfOpcode& entry : kKinds)
    if (entry.kind == kind) return entry.opcode;
  return 0;
}

SpeakerCheck::SpeakerCheck(DeviceId localId, uint32_t ownAddress, uint16_t zylPort, uint32_t intermediaryAddress,
                           const RedundancyTable& redundant, std::chrono::milliseconds silentAfter)
    : m_localId(localId),
      m_ownAddress(ownAddress),
      m_zylPort(zylPort),
      m_intermediaryAddress(intermediaryAddress),
      m_redundant(redundant),
      m_silentAfter(silentAfter),
      m_claims(kMaxClaims) {
  m_pinned.reserve(kMaxPinned);
}

void SpeakerCheck::Configure(Node node, uint32_t ownAddress, std::chrono::milliseconds silentAfter) {
  std::lock_guard lock(m_mutex);
  m_node = node;
  m_ownAddress = ownAddress;
  m_silentAfter = silentAfter;
}

bool SpeakerCheck::IsOwn(uint32_t from) const {
  if (from == LoopbackAddress()) return true;
  if (from == 0) return false;
  // A repeater started with its site's address lives at the address the
  // site's plan gives its id: its broadcasts come back from there.
  return from == m_ownAddress || (m_node == Node::kRepeater && from == RepeaterAddress(m_ownAddress, m_localId));
}

bool SpeakerCheck::FromThisNodesManager(uint32_t from, uint16_t fromPort) const {
  std::lock_guard lock(m_mutex);
  return FromThisNodesManagerLocked(from, fromPort);
}

bool SpeakerCheck::FollowsIntermediaryAt(uint32_t address) const {
  if (address == 0) return false;
  if (address == m_intermediaryAddress) return true;
  return m_redundant.HasAddress(address);
}

std::optional<RedundancyTable::Entry> SpeakerCheck::RedundantOf(DeviceId id) const {
  if (SiteBitsOf(id) != 0) return std::nullopt;
  return m_redundant.Find(static_cast<uint8_t>(ServerIdOf(id)));
}

const SpeakerCheck::Pin* SpeakerCheck::PinOf(DeviceId id) const {
  for (const Pin& pin : m_pinned)
    if (pin.id == id) return &pin;
  return nullptr;
}

void SpeakerCheck::PinLocked(DeviceId id, uint32_t address) {
  if (id == m_localId || SiteBitsOf(id) != 0 || address == 0) return;
  for (Pin& pin : m_pinned) {
    if (pin.id != id) continue;
    pin.address = address;
    return;
  }
  if (m_pinned.size() >= kMaxPinned) return;
  m_pinned.push_back({id, address});
  // A pinned id speaks by its pin alone.
  m_claims.Forget(DeviceKey(id));
}

bool SpeakerCheck::RoomFor(uint64_t key, TimePoint now) const {
  return !m_claims.Full() || m_claims.Find(key) != nullptr || Silent(m_claims.Oldest(), now);
}

SpeakerCheck::Decision SpeakerCheck::MaySpeak(const Claim& claim, Port port, uint32_t from, uint16_t fromPort,
                                              TimePoint now) const {
  std::lock_guard lock(m_mutex);
  // What the manager forwards it has taken through this check already.
  if (port == Port::kRouting && FromThisNodesManagerLocked(from, fromPort)) return {};
  switch (claim.kind) {
    case Kind::kRoleNotification:
    case Kind::kAlarm:
      // About the node itself: its own radio functions and equipment report.
      return IsOwn(from) ? Decision{} : Decision{Verdict::kNotThisNode};
    case Kind::kVuzRequest:
      return {Verdict::kNoUse};
    default:
      break;
  }
  if (claim.id == m_localId) return OfOwnId(claim, port, from);
  switch (claim.kind) {
    case Kind::kVuzResponse:
    case Kind::kClientList:
      if (claim.known != 0 && from == claim.known) return {};
      return {Verdict::kNotWhereKnown, claim.known};
    case Kind::kRoleAssignment:
    case Kind::kSystemList:
    case Kind::kAgentsList:
      return OfIntermediaryList(claim, port, from, now);
    case Kind::kSiteList:
    case Kind::kSiteRoleList:
      return OfSiteList(claim, port, from, now);
    case Kind::kRow:
      return OfRow(claim, from, now);
    default:
      return {Verdict::kNoUse};
  }
}

SpeakerCheck::Decision SpeakerCheck::OfOwnId(const Claim& claim, Port port, uint32_t from) const {
  // Only the node's intermediary role assigns to itself, on this host.
  if (claim.kind == Kind::kRoleAssignment && IsOwn(from)) return {};
  // The node hears its own broadcasts at its ZYL port; nothing of its own
  // comes back to the routing port but its manager's.
  return {port == Port::kZyl && IsOwn(from) ? Verdict::kEcho : Verdict::kNotThisNode};
}

SpeakerCheck::Decision SpeakerCheck::OfIntermediaryList(const Claim& claim, Port port, uint32_t from,
                                                        TimePoint now) const {
  if (SiteBitsOf(claim.id) != 0) {
    if (claim.kind == Kind::kRoleAssignment) return {Verdict::kNotAnIntermediary};
    // A system list speaks for an intermediary only, but for one sender: a
    // site's agent relays its intermediary's list to its site's repeaters
    // under its own id, on the site's broadcast. Its site's repeaters take it
    // from the plan; any other node on that segment has no use for it. At the
    // routing port it would stand as the node's system list: refused.
    if (port == Port::kRouting) return {Verdict::kNotAnIntermediary};
    if (m_node == Node::kRepeater && SiteBitsOf(claim.id) == SiteBitsOf(m_localId))
      return OfSiteList(claim, port, from, now);
    return {Verdict::kNoUse};
  }
  if (const Pin* pin = PinOf(claim.id)) {
    if (from == pin->address) return {};
    return {Verdict::kNotAnIntermediary, pin->address};
  }
  return FollowsIntermediaryAt(from) ? Decision{} : Decision{Verdict::kNotAnIntermediary};
}

SpeakerCheck::Decision SpeakerCheck::OfSiteList(const Claim& claim, Port port, uint32_t from, TimePoint now) const {
  const DeviceId site = SiteBitsOf(claim.id);
  if (site == 0) return {Verdict::kNotASite};
  if (m_node == Node::kRepeater && site != SiteBitsOf(m_localId)) {
    // A repeater's manager takes nothing of another site: on a segment that
    // sites share it hears their broadcasts. (Its routing service keeps the
    // view of the network, other sites' lists too.)
    if (port == Port::kZyl) return {Verdict::kNoUse};
  } else if (m_node == Node::kRepeater) {
    // The repeaters of a site share its address plan: whatever a list says
    // of its sender, a repeater of this site sends from where the plan puts it.
    if (SendsFrom(m_ownAddress, claim.id, from)) return {};
    return {Verdict::kNotInThePlan, RepeaterAddress(m_ownAddress, claim.id)};
  }
  // Its source is a device: where that device is heard, a site's list under
  // its id from elsewhere speaks for nobody. (A repeater known by its site's
  // plan alone is the site's: the site's rule below says where it speaks.)
  if (const ClaimMemory::Claimant* device = m_claims.Find(DeviceKey(claim.id));
      device != nullptr && device->from != 0 && !Silent(*device, now) && from != device->from &&
      !SendsFrom(device->base, claim.id, from))
    return {Verdict::kHeardElsewhere, device->from};
  const uint32_t base = BaseNaming(claim, from);
  const uint64_t key = SiteKey(site);
  if (Settling(key, now)) return {Verdict::kSettling};
  const ClaimMemory::Claimant* heard = m_claims.Find(key);
  if (heard != nullptr && !Silent(*heard, now)) {
    // From where it is heard, or from any address of its agent's plan: the
    // site's next agent speaks from another address of the same plan.
    if ((heard->from != 0 && from == heard->from) || (base != 0 && base == heard->base)) return {};
    return {Verdict::kHeardElsewhere, heard->from != 0 ? heard->from : heard->base, heard->from == 0};
  }
  if (base == 0) return {Verdict::kNamesAnother, claim.nameCount != 0 ? claim.names[0].address : 0};
  if (!RoomFor(key, now)) return {Verdict::kNoRoom};
  return {};
}

SpeakerCheck::Decision SpeakerCheck::OfRow(const Claim& claim, uint32_t from, TimePoint now) const {
  // An intermediary the node knows speaks from its known address, however
  // its row is dressed.
  if (const Pin* pin = PinOf(claim.id)) {
    if (from == pin->address) return {};
    return {Verdict::kNotAnIntermediary, pin->address};
  }
  const uint32_t named = claim.nameCount != 0 ? claim.names[0].address : 0;
  if (m_node == Node::kRepeater) {
    if (SiteBitsOf(claim.id) != SiteBitsOf(m_localId)) return {Verdict::kNoUse};
    // A device of the site: from where the site's address plan puts it; and
    // the address its row names (where the site's list routes it, and a
    // version-0 row's roles are released) must be the one it sent from.
    if (!SendsFrom(m_ownAddress, claim.id, from))
      return {Verdict::kNotInThePlan, RepeaterAddress(m_ownAddress, claim.id)};
    if (named != 0 && !SendsFrom(named, claim.id, from)) return {Verdict::kNamesAnother, named};
    return {};
  }
  if (claim.alternate) {
    // An intermediary's id is no site's.
    if (SiteBitsOf(claim.id) != 0) return {Verdict::kNotAnIntermediary};
    // A redundant intermediary the node was started with, or learned from a
    // trusted list, speaks from its known address: there it outranks whoever
    // claimed its id first. An unknown one is answered where it names.
    if (const auto known = RedundantOf(claim.id)) {
      if (from == known->ip) return {};
      return {Verdict::kNotAnIntermediary, known->ip};
    }
    if (m_node == Node::kIntermediary && named != from) return {Verdict::kNamesAnother, named};
  }
  return OfDevice(claim, from, now);
}

SpeakerCheck::Decision SpeakerCheck::OfDevice(const Claim& claim, uint32_t from, TimePoint now) const {
  const uint64_t key = DeviceKey(claim.id);
  if (Settling(key, now)) return {Verdict::kSettling};
  const ClaimMemory::Claimant* heard = m_claims.Find(key);
  if (heard != nullptr && !Silent(*heard, now)) {
    if ((heard->from != 0 && from == heard->from) || SendsFrom(heard->base, claim.id, from)) return {};
    return {Verdict::kHeardElsewhere, heard->from != 0 ? heard->from : RepeaterAddress(heard->base, claim.id),
            heard->from == 0};
  }
  if (!RoomFor(key, now)) return {Verdict::kNoRoom};
  return {};
}

uint32_t SpeakerCheck::TellSite(DeviceId siteBits, uint32_t from, uint32_t base, TimePoint now, bool listed) {
  const uint64_t key = SiteKey(siteBits);
  ClaimMemory::Claimant claimant{from, base, now, static_cast<uint8_t>(listed ? kSitesSlot : 0)};
  uint32_t moved = 0;
  if (const ClaimMemory::Claimant* known = m_claims.Find(key)) {
    // A list that names no agent keeps the plan the site is known by; a
    // trusted list of the same plan keeps where it is heard.
    if (base == 0) claimant.base = known->base;
    const bool samePlan = known->base != 0 ? known->base == base : InPlanOf(base, known->from);
    if (listed && samePlan) claimant.from = known->from;
    if (listed && !samePlan) moved = known->from;
  }
  m_claims.Tell(key, claimant);
  return moved;
}

uint32_t SpeakerCheck::TellDevice(DeviceId id, uint32_t from, uint32_t base, TimePoint now, bool listed) {
  if (PinOf(id) != nullptr) return 0;
  const ClaimMemory::Claimant* known = m_claims.Find(DeviceKey(id));
  const uint32_t moved = listed && known != nullptr && known->from != from && !SendsFrom(base, id, known->from)
                             ? known->from
                             : 0;
  m_claims.Tell(DeviceKey(id), {from, base, now, static_cast<uint8_t>(listed ? kDevicesSlot : 0)});
  return moved;
}

bool SpeakerCheck::ListedSilent(const ClaimMemory::Claimant& claimant, TimePoint now) const {
  const Run& run = m_runs[claimant.listed];
  if (claimant.at >= run.last) {
    // The last list put it there: it holds until a list leaves it out, for
    // as long as a failover keeps every list away (the alternate takes over
    // at its third period without a list, and answers each node at the
    // node's next datagram: within four periods and the timers' lateness).
    return now - claimant.at > kFailoverSpan * m_silentAfter;
  }
  // Left out: silent once the lists have come SilentAfter without it, those
  // of an intermediary that has just taken over (or come back) counted from
  // its first, which may not name every site and device yet.
  return now - std::max(claimant.at, run.since) > m_silentAfter;
}

void SpeakerCheck::HoldNewClaims(TimePoint until) {
  std::lock_guard lock(m_mutex);
  m_holdUntil = until;
}

void SpeakerCheck::HeardSite(DeviceId siteBits, uint32_t from, uint32_t base, TimePoint now) {
  std::lock_guard lock(m_mutex);
  TellSite(siteBits, from, base, now, false);
}

void SpeakerCheck::HeardList(const Claim& claim, uint32_t from, TimePoint now) {
  if (SiteBitsOf(claim.id) == 0) return;
  std::lock_guard lock(m_mutex);
  TellSite(SiteBitsOf(claim.id), from, BaseNaming(claim, from), now, false);
}

void SpeakerCheck::HeardDevice(const Claim& claim, uint32_t from, TimePoint now) {
  std::lock_guard lock(m_mutex);
  if (claim.alternate) {
    const auto known = RedundantOf(claim.id);
    if (known && from == known->ip) {
      PinLocked(claim.id, from);
      return;
    }
  }
  TellDevice(claim.id, from, 0, now, false);
}

void SpeakerCheck::HeardDevice(DeviceId id, uint32_t from, TimePoint now) {
  std::lock_guard lock(m_mutex);
  TellDevice(id, from, 0, now, false);
}

void SpeakerCheck::ForgetSite(DeviceId siteBits) {
  std::lock_guard lock(m_mutex);
  m_claims.Forget(SiteKey(siteBits));
}

void SpeakerCheck::ForgetDevice(DeviceId id) {
  std::lock_guard lock(m_mutex);
  m_claims.Forget(DeviceKey(id));
}

std::optional<uint32_t> SpeakerCheck::SpeaksFrom(DeviceId id) const {
  std::lock_guard lock(m_mutex);
  if (const Pin* pin = PinOf(id)) return pin->address;
  const ClaimMemory::Claimant* heard = m_claims.Find(DeviceKey(id));
  if (heard == nullptr) return std::nullopt;
  return heard->from != 0 ? heard->from : RepeaterAddress(heard->base, id);
}

std::optional<uint32_t> SpeakerCheck::SiteSpeaksFrom(DeviceId siteBits) const {
  std::lock_guard lock(m_mutex);
  const ClaimMemory::Claimant* heard = m_claims.Find(SiteKey(siteBits));
  if (heard == nullptr) return std::nullopt;
  return heard->from != 0 ? heard->from : heard->base;
}

std::size_t SpeakerCheck::Remembered() const {
  std::lock_guard lock(m_mutex);
  return m_claims.Size();
}

void SpeakerCheck::WarnOfRefusal(const Claim& claim, const Decision& decision, uint32_t from, Port port) const {
  if (decision.Quiet()) return;
  SocketLog("Warning: %s from %s%s is refused: %s", What(claim).c_str(), DottedAddress(from).c_str(),
            port == Port::kRouting ? " at the routing port" : "", Reason(claim, decision).c_str());
}

void SpeakerCheck::WarnOfOtherSites(DeviceId source, uint32_t from, std::size_t leftOut) {
  SocketLog("Warning: the list of site %u from %s carries %zu rows of other sites: they are not taken",
            SiteIdOf(source), DottedAddress(from).c_str(), leftOut);
}

std::string SpeakerCheck::What(const Claim& claim) {
  char text[96];
  switch (claim.kind) {
    case Kind::kRow:
      if (claim.alternate)
        std::snprintf(text, sizeof text, "the row of alternate intermediary %u", claim.id);
      else
        std::snprintf(text, sizeof text, "the row of device %u", claim.id);
      break;
    case Kind::kSiteList:
    case Kind::kSiteRoleList:
    case Kind::kSystemList:
    case Kind::kAgentsList: {
      const bool siteList = claim.kind == Kind::kSiteList || claim.kind == Kind::kSiteRoleList;
      if (SiteIdOf(claim.id) == 0 && !siteList)
        std::snprintf(text, sizeof text, "the list of intermediary %u", claim.id);
      else if (SiteIdOf(claim.id) != 0 && siteList)
        std::snprintf(text, sizeof text, "the list of site %u", SiteIdOf(claim.id));
      else
        std::snprintf(text, sizeof text, "the opcode-%u list of %u", static_cast<unsigned>(OpcodeOf(claim.kind)),
                      claim.id);
      break;
    }
    case Kind::kRoleAssignment:
      std::snprintf(text, sizeof text, "the role assignment of %u", claim.id);
      break;
    case Kind::kRoleNotification:
      std::snprintf(text, sizeof text, "a role notification for this node");
      break;
    case Kind::kAlarm:
      std::snprintf(text, sizeof text, "an alarm for this node");
      break;
    case Kind::kClientList:
      std::snprintf(text, sizeof text, "the client list of %u", claim.id);
      break;
    case Kind::kVuzRequest:
    case Kind::kVuzResponse:
      std::snprintf(text, sizeof text, "the Vuz connection %s of %u",
                    claim.kind == Kind::kVuzRequest ? "request" : "response", claim.id);
      break;
  }
  return text;
}

std::string SpeakerCheck::Reason(const Claim& claim, const Decision& decision) const {
  char text[256];
  const DottedAddress address(decision.address);
  switch (decision.verdict) {
    case Verdict::kTaken:
    case Verdict::kEcho:
    case Verdict::kNoUse:
    case Verdict::kSettling:
      return {};
    case Verdict::kNotThisNode:
      std::snprintf(text, sizeof text, "it carries this node's own id %u, whose equipment is on this host",
                    m_localId);
      break;
    case Verdict::kNotAnIntermediary:
      if (claim.kind == Kind::kRow && claim.alternate && SiteBitsOf(claim.id) != 0)
        std::snprintf(text, sizeof text, "an intermediary's id is of no site, and %u is site %u's", claim.id,
                      SiteIdOf(claim.id));
      else if (claim.kind == Kind::kRow && claim.alternate && RedundantOf(claim.id))
        std::snprintf(text, sizeof text, "the redundant intermediary of server %u is at %s", ServerIdOf(claim.id),
                      address.c_str());
      else if (SiteBitsOf(claim.id) != 0)
        std::snprintf(text, sizeof text, "only an intermediary sends it, and %u is a site's id", claim.id);
      else if (decision.address != 0)
        std::snprintf(text, sizeof text, "intermediary %u is known at %s", claim.id, address.c_str());
      else
        std::snprintf(text, sizeof text,
                      "that address is neither the intermediary's this node was started with nor a redundant "
                      "intermediary's it follows");
      break;
    case Verdict::kNotASite:
      std::snprintf(text, sizeof text, "a site's list under an id of no site");
      break;
    case Verdict::kNotInThePlan:
      std::snprintf(text, sizeof text, "the site's address plan puts device %u at %s", claim.id, address.c_str());
      break;
    case Verdict::kHeardElsewhere: {
      const bool list = claim.kind != Kind::kRow;
      if (decision.listed)
        std::snprintf(text, sizeof text, "the list of an intermediary this node follows puts the %s at %s",
                      list ? "site" : "device", address.c_str());
      else if (list)
        std::snprintf(text, sizeof text,
                      "it did not come from the address the site is heard from (%s), and the site was heard within "
                      "%lld s",
                      address.c_str(), Seconds(m_silentAfter));
      else
        std::snprintf(text, sizeof text, "the device is heard from %s and was heard there within %lld s",
                      address.c_str(), Seconds(m_silentAfter));
      break;
    }
    case Verdict::kNamesAnother:
      if (claim.kind == Kind::kRow && claim.alternate)
        std::snprintf(text, sizeof text, "its address (%s) is neither its source nor a redundant intermediary's",
                      address.c_str());
      else if (claim.kind == Kind::kRow)
        std::snprintf(text, sizeof text, "it names %s, where it would be routed and its roles released",
                      address.c_str());
      else if (decision.address == 0)
        std::snprintf(text, sizeof text, "no row of its site names that address as its sender's");
      else
        std::snprintf(text, sizeof text, "it did not come from the agent its agent row names (%s)", address.c_str());
      break;
    case Verdict::kNotWhereKnown:
      std::snprintf(text, sizeof text, "this node knows %u at %s", claim.id, address.c_str());
      break;
    case Verdict::kNoRoom:
      std::snprintf(text, sizeof text, "the addresses of %zu ids are remembered, each heard within %lld s", kMaxClaims,
                    Seconds(m_silentAfter));
      break;
  }
  return text;
}

}  // namespace Orx::Zyl
