/*
 * Tracks which devices hold a role's limited places and which wait as claimants, and decides on
 * each hearing or drop who moves. Holders live in m_holders. Claimants live both in m_claimants
 * and in m_byRank, keyed by (order, since, id), and every insert or erase touches both. Heard
 * either refreshes a holder or asks PlaceFor for a place, demoting any holder it displaces. Forget
 * gives a dropped holder's place to the first claimant in m_byRank order that fits.
 */
#include "connectivity/client/manager/RoleHolders.h"

#include <algorithm>

namespace Orx::Zyl {

RoleHolders::Change RoleHolders::Heard(Id id, Rank rank, TimePoint now) {
  const auto holder = m_holders.find(id);
  if (holder != m_holders.end()) {
    // A holder keeps its place while it refreshes, whatever its rank now.
    if (Silent(holder->second, now)) holder->second.since = now;
    holder->second.rank = rank;
    holder->second.heardAt = now;
    return {};
  }
  Entry entry{rank, now, now};
  const auto known = m_claimants.find(id);
  if (known != m_claimants.end()) {
    // The old key must go before the entry changes, since the key holds its rank and its since.
    m_byRank.erase(KeyOf(id, known->second));
    // A claimant heard again within SilentAfter keeps its earlier since, so its seniority survives
    // a change of rank.
    if (!Silent(known->second, now)) entry.since = known->second.since;
    m_claimants.erase(known);
  }
  const auto [place, free] = PlaceFor(entry, now);
  if (free) {
    Promote(id, entry);
    return {id, std::nullopt};
  }
  if (place) {
    Demote(*place);
    Promote(id, entry);
    return {id, *place};
  }
  m_claimants.emplace(id, entry);
  m_byRank.insert(KeyOf(id, entry));
  return {};
}

RoleHolders::Change RoleHolders::Forget(Id id, TimePoint now) {
  const auto claimant = m_claimants.find(id);
  if (claimant != m_claimants.end()) {
    m_byRank.erase(KeyOf(id, claimant->second));
    m_claimants.erase(claimant);
    return {};
  }
  const auto holder = m_holders.find(id);
  if (holder == m_holders.end()) return {};
  const Rank lost = holder->second.rank;
  m_holders.erase(holder);
  // The walk follows best order, then longest standing, then lowest id.
  for (const Key& listed : m_byRank) {
    // The key is copied because erasing it from m_byRank invalidates `listed`; the return right
    // after ends the walk.
    const Key key = listed;
    const Id candidate = std::get<2>(key);
    // at() relies on m_byRank listing exactly the ids in m_claimants.
    const Entry& entry = m_claimants.at(candidate);
    if (Silent(entry, now) || entry.rank.group == lost.group || GroupHolder(entry.rank)) continue;
    const Entry taken = entry;
    m_byRank.erase(key);
    m_claimants.erase(candidate);
    Promote(candidate, taken);
    return {candidate, id};
  }
  // When no claimant fits, the place stays free until a later Heard takes it.
  return {std::nullopt, id};
}

void RoleHolders::Clear() {
  m_holders.clear();
  m_claimants.clear();
  m_byRank.clear();
}

std::vector<RoleHolders::Id> RoleHolders::Holders() const {
  std::vector<std::pair<Key, Id>> ordered;
  for (const auto& [id, entry] : m_holders) ordered.push_back({KeyOf(id, entry), id});
  std::sort(ordered.begin(), ordered.end());
  std::vector<Id> ids;
  for (const auto& [key, id] : ordered) ids.push_back(id);
  return ids;
}

std::optional<RoleHolders::Id> RoleHolders::GroupHolder(const Rank& rank) const {
  if (!m_onePlacePerGroup || rank.group == 0) return std::nullopt;
  for (const auto& [id, entry] : m_holders)
    if (entry.rank.group == rank.group) return id;
  return std::nullopt;
}

std::pair<std::optional<RoleHolders::Id>, bool> RoleHolders::PlaceFor(const Entry& claimant, TimePoint now) const {
  // A group holds one place: the claimant may only take its group's.
  if (const std::optional<Id> sharing = GroupHolder(claimant.rank)) {
    const Entry& held = m_holders.at(*sharing);
    if (Silent(held, now) || claimant.rank.order < held.rank.order) return {sharing, false};
    return {std::nullopt, false};
  }
  if (m_holders.size() < m_places) return {std::nullopt, true};
  // A silent holder's place, the longest silent first.
  std::optional<Id> place;
  for (const auto& [id, entry] : m_holders)
    if (Silent(entry, now) && (!place || entry.heardAt < m_holders.at(*place).heardAt)) place = id;
  if (place) return {place, false};
  // Else the place of the holder the order likes least, the newest of equals,
  // and only for a claimant the order strictly prefers.
  for (const auto& [id, entry] : m_holders)
    if (!place || KeyOf(*place, m_holders.at(*place)) < KeyOf(id, entry)) place = id;
  if (place && claimant.rank.order < m_holders.at(*place).rank.order) return {place, false};
  return {std::nullopt, false};
}

void RoleHolders::Promote(Id id, const Entry& entry) { m_holders[id] = entry; }

void RoleHolders::Demote(Id id) {
  const auto holder = m_holders.find(id);
  if (holder == m_holders.end()) return;
  m_claimants[id] = holder->second;
  m_byRank.insert(KeyOf(id, holder->second));
  m_holders.erase(holder);
}

}  // namespace Orx::Zyl
