#include "connectivity/client/routing/SpeakerCheck.h"

#include <algorithm>
#include <cstdio>

#include "connectivity/client/socket/SocketLog.h"

namespace Orx::Zyl {

namespace {

// A repeater's datagrams come from the address its row gives, or from the
// repeater address derived from it and its id.
bool NamesSender(const SpeakerCheck::Named& named, uint32_t from) {
  return named.address != 0 && (from == named.address || from == RepeaterAddress(named.address, named.id));
}

long long Seconds(std::chrono::milliseconds duration) {
  return std::chrono::duration_cast<std::chrono::seconds>(duration).count();
}

}  // namespace

SpeakerCheck::SpeakerCheck(DeviceId localId, uint32_t ownAddress, uint16_t zylPort, uint32_t intermediaryAddress,
                           const RedundancyTable& redundant, std::chrono::milliseconds silentAfter)
    : m_localId(localId),
      m_ownAddress(ownAddress),
      m_zylPort(zylPort),
      m_intermediaryAddress(intermediaryAddress),
      m_redundant(redundant),
      m_silentAfter(silentAfter) {
  m_mutex.create("SpkMut");
}

void SpeakerCheck::Configure(Node node, uint32_t ownAddress, std::chrono::milliseconds silentAfter) {
  QasLock lock(m_mutex);
  m_node = node;
  m_ownAddress = ownAddress;
  m_silentAfter = silentAfter;
}

bool SpeakerCheck::FromThisNodesManager(uint32_t from, uint16_t fromPort) const {
  QasLock lock(m_mutex);
  return FromThisNodesManagerLocked(from, fromPort);
}

bool SpeakerCheck::FollowsIntermediaryAt(uint32_t address) const {
  if (address == 0) return false;
  if (address == m_intermediaryAddress) return true;
  const auto redundant = m_redundant.Snapshot();
  return std::any_of(redundant.begin(), redundant.end(), [&](const auto& entry) { return entry.second.ip == address; });
}

SpeakerCheck::Decision SpeakerCheck::MaySpeak(const Claim& claim, Port port, uint32_t from, uint16_t fromPort,
                                              TimePoint now) const {
  QasLock lock(m_mutex);
  // What the manager forwards it has taken through this check already.
  if (port == Port::kRouting && FromThisNodesManagerLocked(from, fromPort)) return {};
  if (claim.kind == Kind::kLocal) return IsLocal(from) ? Decision{} : Decision{Verdict::kNotThisNode};
  if (claim.id == m_localId) {
    // Only the node's intermediary role assigns to itself, on this host.
    if (claim.kind == Kind::kRoleAssignment && IsLocal(from)) return {};
    // The node hears its own broadcasts at its ZYL port; nothing of its own
    // comes back to the routing port but its manager's.
    return {port == Port::kZyl && IsLocal(from) ? Verdict::kEcho : Verdict::kNotThisNode};
  }
  switch (claim.kind) {
    case Kind::kRoleAssignment:
      return FollowsIntermediaryAt(from) ? Decision{} : Decision{Verdict::kNotAnIntermediary};
    case Kind::kList:
      return OfList(claim, from, now);
    case Kind::kAnswer:
      if (claim.known != 0 && from == claim.known) return {};
      return {Verdict::kNotWhereKnown, claim.known};
    default:
      return OfRow(claim, from, now);
  }
}

SpeakerCheck::Decision SpeakerCheck::OfList(const Claim& claim, uint32_t from, TimePoint now) const {
  const DeviceId site = SiteBitsOf(claim.id);
  if (site == 0) return FollowsIntermediaryAt(from) ? Decision{} : Decision{Verdict::kNotAnIntermediary};
  if (m_node == Node::kRepeater && site == SiteBitsOf(m_localId)) {
    // The repeaters of a site share its address plan: whatever a list says
    // of its sender, a repeater of this site sends from where the plan puts it.
    if (NamesSender({m_ownAddress, claim.id}, from)) return {};
    return {Verdict::kNotInThePlan, RepeaterAddress(m_ownAddress, claim.id)};
  }
  const bool named = std::any_of(claim.names.begin(), claim.names.end(),
                                 [&](const Named& n) { return NamesSender(n, from); });
  const Decision decision = ByClaim(SiteKey(site), from, now, named);
  if (decision.verdict == Verdict::kNamesAnother && !claim.names.empty())
    return {Verdict::kNamesAnother, claim.names.front().address};
  return decision;
}

SpeakerCheck::Decision SpeakerCheck::OfRow(const Claim& claim, uint32_t from, TimePoint now) const {
  const uint32_t named = claim.names.empty() ? 0 : claim.names.front().address;
  if (m_node == Node::kRepeater && SiteBitsOf(claim.id) == SiteBitsOf(m_localId)) {
    // A device of the site: from where the site's address plan puts it; and
    // the address its row names (where the site's list routes it, and a
    // version-0 row's roles are released) must be the one it sent from.
    if (!NamesSender({m_ownAddress, claim.id}, from))
      return {Verdict::kNotInThePlan, RepeaterAddress(m_ownAddress, claim.id)};
    if (named != 0 && !NamesSender({named, claim.id}, from)) return {Verdict::kNamesAnother, named};
  }
  if (claim.kind == Kind::kAlternateRow && m_node == Node::kIntermediary) {
    // A redundant intermediary the node knows speaks from its known address;
    // an unknown one's row is answered where it names, so only from there.
    const auto redundant = m_redundant.Snapshot();
    const auto known = redundant.find(static_cast<uint8_t>(ServerIdOf(claim.id)));
    if (known != redundant.end() && from != known->second.ip) return {Verdict::kNotAnIntermediary, known->second.ip};
    if (known == redundant.end() && named != from) return {Verdict::kNamesAnother, named};
  }
  return ByClaim(DeviceKey(claim.id), from, now, true);
}

SpeakerCheck::Decision SpeakerCheck::ByClaim(uint64_t key, uint32_t from, TimePoint now, bool named) const {
  const auto found = m_heard.find(key);
  if (found != m_heard.end()) {
    if (found->second.from == from) return {};
    if (now - found->second.at <= m_silentAfter) return {Verdict::kHeardElsewhere, found->second.from};
  }
  if (!named) return {Verdict::kNamesAnother};
  // A new id needs room: a silent one gives it.
  if (found == m_heard.end() && m_heard.size() >= kMaxClaims && now - m_byHeard.begin()->first <= m_silentAfter)
    return {Verdict::kNoRoom};
  return {};
}

void SpeakerCheck::HeardSite(DeviceId siteBits, uint32_t from, TimePoint now) {
  QasLock lock(m_mutex);
  Remember(SiteKey(siteBits), from, now);
}

void SpeakerCheck::HeardDevice(DeviceId id, uint32_t from, TimePoint now) {
  QasLock lock(m_mutex);
  Remember(DeviceKey(id), from, now);
}

void SpeakerCheck::ForgetSite(DeviceId siteBits) {
  QasLock lock(m_mutex);
  const auto found = m_heard.find(SiteKey(siteBits));
  if (found == m_heard.end()) return;
  m_byHeard.erase({found->second.at, found->first});
  m_heard.erase(found);
}

void SpeakerCheck::Remember(uint64_t key, uint32_t from, TimePoint now) {
  auto found = m_heard.find(key);
  if (found != m_heard.end()) {
    m_byHeard.erase({found->second.at, key});
  } else {
    if (m_heard.size() >= kMaxClaims) {
      // Asked first (kNoRoom), so the longest silent is silent by now.
      const uint64_t silent = m_byHeard.begin()->second;
      m_byHeard.erase(m_byHeard.begin());
      m_heard.erase(silent);
    }
    found = m_heard.emplace(key, Heard{}).first;
  }
  found->second = {from, now};
  m_byHeard.emplace(now, key);
}

std::size_t SpeakerCheck::Remembered() const {
  QasLock lock(m_mutex);
  return m_heard.size();
}

void SpeakerCheck::WarnOfRefusal(const Claim& claim, const Decision& decision, uint32_t from, Port port) const {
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
    case Kind::kDeviceRow:
    case Kind::kAddressedRow:
      std::snprintf(text, sizeof text, "the row of device %u", claim.id);
      break;
    case Kind::kAlternateRow:
      std::snprintf(text, sizeof text, "the row of alternate intermediary %u", claim.id);
      break;
    case Kind::kList:
      if (SiteIdOf(claim.id) == 0)
        std::snprintf(text, sizeof text, "the list of intermediary %u", claim.id);
      else
        std::snprintf(text, sizeof text, "the list of site %u", SiteIdOf(claim.id));
      break;
    case Kind::kRoleAssignment:
      std::snprintf(text, sizeof text, "the role assignment of %u", claim.id);
      break;
    case Kind::kLocal:
      std::snprintf(text, sizeof text, "a role notification or alarm for this node");
      break;
    case Kind::kAnswer:
      std::snprintf(text, sizeof text, "the answer of %u", claim.id);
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
      return {};
    case Verdict::kNotThisNode:
      std::snprintf(text, sizeof text, "it carries this node's own id %u, whose equipment is on this host",
                    m_localId);
      break;
    case Verdict::kNotAnIntermediary:
      if (decision.address != 0)
        std::snprintf(text, sizeof text, "the redundant intermediary of server %u is at %s", ServerIdOf(claim.id),
                      address.c_str());
      else
        std::snprintf(text, sizeof text,
                      "that address is neither the intermediary's this node was started with nor a redundant "
                      "intermediary's it follows");
      break;
    case Verdict::kNotInThePlan:
      std::snprintf(text, sizeof text, "the site's address plan puts device %u at %s", claim.id, address.c_str());
      break;
    case Verdict::kHeardElsewhere:
      if (claim.kind == Kind::kList)
        std::snprintf(text, sizeof text,
                      "it did not come from the address the site is heard from (%s), and the site was heard within "
                      "%lld s",
                      address.c_str(), Seconds(m_silentAfter));
      else
        std::snprintf(text, sizeof text, "the device is heard from %s and was heard there within %lld s",
                      address.c_str(), Seconds(m_silentAfter));
      break;
    case Verdict::kNamesAnother:
      if (claim.kind == Kind::kAddressedRow)
        std::snprintf(text, sizeof text, "it names %s, where its roles would be released", address.c_str());
      else if (claim.kind == Kind::kDeviceRow)
        std::snprintf(text, sizeof text, "it names %s, where it would be routed, and came from elsewhere",
                      address.c_str());
      else if (claim.kind == Kind::kAlternateRow)
        std::snprintf(text, sizeof text, "its address (%s) is neither its source nor a redundant intermediary's",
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
