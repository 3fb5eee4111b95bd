#include "connectivity/client/manager/AnswerPolicy.h"

namespace Orx::Zyl {

AnswerPolicy::Decision AnswerPolicy::Admit(uint32_t id, uint32_t from, std::size_t octets, Room room,
                                           TimePoint now) const {
  const auto found = m_entries.find(id);
  const Entry* held = found != m_entries.end() ? &found->second : nullptr;
  const std::size_t heldOctets = held != nullptr ? held->octets : 0;
  std::size_t rows = m_rows + (heldOctets == 0 ? 1 : 0);
  std::size_t listed = m_octets - heldOctets + octets;
  Decision decision;
  const auto fits = [&] { return rows <= room.rows && listed <= room.octets; };
  for (auto it = m_byHeard.begin(); !fits() && it != m_byHeard.end(); ++it) {
    if (!(now - it->first > m_silentAfter)) break;
    if (it->second == id) continue;
    listed -= m_entries.at(it->second).octets;
    --rows;
    decision.givingBack.push_back(it->second);
  }
  if (!fits()) return {Verdict::kListFull, {}};
  const std::size_t ownAtAddress = held != nullptr && held->heard && held->from == from ? heldOctets : 0;
  if (OctetsHeardFrom(from) - ownAtAddress + octets > m_octetsPerAddress) return {Verdict::kAddressShareFull, {}};
  return decision;
}

void AnswerPolicy::Heard(uint32_t id, uint32_t from, TimePoint now) {
  Entry& entry = m_entries[id];
  if (entry.octets != 0 && entry.heard && entry.from == from) {
    // A listed device heard again from its address: only its time moves,
    // its node in the order reused (every row of every device comes here).
    auto node = m_byHeard.extract({entry.heardAt, id});
    node.value().first = now;
    m_byHeard.insert(std::move(node));
    entry.heardAt = now;
    return;
  }
  Take(id, entry, -1);
  entry.heard = true;
  entry.from = from;
  entry.heardAt = now;
  Take(id, entry, +1);
}

void AnswerPolicy::Listed(uint32_t id, std::size_t octets) {
  Entry& entry = m_entries[id];
  Take(id, entry, -1);
  entry.octets = octets;
  Take(id, entry, +1);
  EraseIfEmpty(id);
}

void AnswerPolicy::Unlisted(uint32_t id) {
  const auto found = m_entries.find(id);
  if (found == m_entries.end()) return;
  Take(id, found->second, -1);
  found->second.octets = 0;
  EraseIfEmpty(id);
}

void AnswerPolicy::UnlistAllBut(uint32_t keep) {
  for (auto it = m_entries.begin(); it != m_entries.end();) {
    if (it->first == keep) {
      ++it;
      continue;
    }
    Take(it->first, it->second, -1);
    it->second.octets = 0;
    it = it->second.heard ? std::next(it) : m_entries.erase(it);
  }
}

void AnswerPolicy::Forget(uint32_t id) {
  const auto found = m_entries.find(id);
  if (found == m_entries.end()) return;
  Take(id, found->second, -1);
  m_entries.erase(found);
}

void AnswerPolicy::ForgetHeard() {
  for (auto it = m_entries.begin(); it != m_entries.end();) {
    Take(it->first, it->second, -1);
    it->second.heard = false;
    it->second.from = 0;
    Take(it->first, it->second, +1);
    it = it->second.octets == 0 ? m_entries.erase(it) : std::next(it);
  }
}

std::size_t AnswerPolicy::OctetsHeardFrom(uint32_t address) const {
  const auto found = m_octetsFrom.find(address);
  return found != m_octetsFrom.end() ? found->second : 0;
}

void AnswerPolicy::Take(uint32_t id, const Entry& entry, int sign) {
  if (entry.octets == 0) return;
  if (sign > 0) {
    m_octets += entry.octets;
    ++m_rows;
  } else {
    m_octets -= entry.octets;
    --m_rows;
  }
  if (!entry.heard) return;
  if (sign > 0) {
    m_octetsFrom[entry.from] += entry.octets;
    m_byHeard.emplace(entry.heardAt, id);
    return;
  }
  const auto address = m_octetsFrom.find(entry.from);
  address->second -= entry.octets;
  if (address->second == 0) m_octetsFrom.erase(address);
  m_byHeard.erase({entry.heardAt, id});
}

void AnswerPolicy::EraseIfEmpty(uint32_t id) {
  const auto found = m_entries.find(id);
  if (found != m_entries.end() && found->second.octets == 0 && !found->second.heard) m_entries.erase(found);
}

}  // namespace Orx::Zyl
