/*
 * Keeps a list's room accounting: one entry per device, octet and row totals for the list and for
 * each address, and an intrusive order of the listed, heard entries from longest silent to newest.
 * Every change to an entry's octets, heard flag or address sits between Take(-1) and Take(+1), so
 * the totals always match the fields. Admit only reads this state.
 */
#include "connectivity/client/manager/AnswerPolicy.h"

namespace Orx::Zyl {

AnswerPolicy::Decision AnswerPolicy::Admit(uint32_t id, uint32_t from, std::size_t octets, Room room,
                                           TimePoint now) const {
  const auto found = m_entries.find(id);
  const Entry* held = found != m_entries.end() ? &found->second : nullptr;
  const std::size_t heldOctets = held != nullptr ? held->octets : 0;
  // The device's held row is replaced, not added, so it needs a new row only when it holds none.
  // For example, 950 listed octets with 100 held and a 150-octet row gives 950 - 100 + 150 = 1000.
  std::size_t rows = m_rows + (heldOctets == 0 ? 1 : 0);
  std::size_t listed = m_octets - heldOctets + octets;
  Decision decision;
  const auto fits = [&] { return rows <= room.rows && listed <= room.octets; };
  // Silent entries give room oldest first. The first entry not silent past m_silentAfter ends the
  // walk, because every later entry was heard more recently.
  for (const Entry* silent = m_oldest; !fits() && silent != nullptr; silent = silent->newer) {
    if (!(now - silent->heardAt > m_silentAfter)) break;
    if (silent->id == id) continue;
    listed -= silent->octets;
    --rows;
    decision.givingBack.push_back(silent->id);
  }
  if (!fits()) return {Verdict::kListFull, {}};
  // The held octets are in this address's total only when the device was last heard from this same
  // address, so only then are they subtracted.
  const std::size_t ownAtAddress = held != nullptr && held->heard && held->from == from ? heldOctets : 0;
  if (OctetsHeardFrom(from) - ownAtAddress + octets > m_octetsPerAddress) return {Verdict::kAddressShareFull, {}};
  return decision;
}

AnswerPolicy::Entry& AnswerPolicy::EntryOf(uint32_t id) {
  Entry& entry = m_entries[id];
  entry.id = id;
  return entry;
}

void AnswerPolicy::Heard(uint32_t id, uint32_t from, TimePoint now) {
  Entry& entry = EntryOf(id);
  if (entry.octets != 0 && entry.heard && entry.from == from) {
    // A listed device heard again from its address: only its time moves, to
    // the newest end (every row of every device comes here).
    Unlink(entry);
    entry.heardAt = now;
    Link(entry);
    return;
  }
  // The Take pair moves the entry's octets from the old address's total to the new one and relinks
  // it. For an unlisted entry both calls do nothing, and only the heard fields change.
  Take(entry, -1);
  entry.heard = true;
  entry.from = from;
  entry.heardAt = now;
  Take(entry, +1);
}

void AnswerPolicy::Listed(uint32_t id, std::size_t octets) {
  Entry& entry = EntryOf(id);
  Take(entry, -1);
  entry.octets = octets;
  Take(entry, +1);
  // Listing zero octets acts as unlisting, and an entry that was never heard is then dropped.
  EraseIfEmpty(id);
}

void AnswerPolicy::Unlisted(uint32_t id) {
  const auto found = m_entries.find(id);
  if (found == m_entries.end()) return;
  Take(found->second, -1);
  found->second.octets = 0;
  EraseIfEmpty(id);
}

void AnswerPolicy::UnlistAllBut(uint32_t keep) {
  for (auto it = m_entries.begin(); it != m_entries.end();) {
    if (it->first == keep) {
      ++it;
      continue;
    }
    Take(it->second, -1);
    it->second.octets = 0;
    // Only entries never heard are erased; a heard one keeps its address and time for a later
    // listing.
    it = it->second.heard ? std::next(it) : m_entries.erase(it);
  }
}

void AnswerPolicy::Forget(uint32_t id) {
  const auto found = m_entries.find(id);
  if (found == m_entries.end()) return;
  Take(found->second, -1);
  // Take(-1) has already unlinked the entry, so nothing in the order points at the erased node.
  m_entries.erase(found);
}

void AnswerPolicy::ForgetHeard() {
  for (auto it = m_entries.begin(); it != m_entries.end();) {
    Take(it->second, -1);
    it->second.heard = false;
    it->second.from = 0;
    // With heard now false, Take(+1) counts the entry in the list totals again, but in no address
    // total and not in the order.
    Take(it->second, +1);
    it = it->second.octets == 0 ? m_entries.erase(it) : std::next(it);
  }
}

std::size_t AnswerPolicy::OctetsHeardFrom(uint32_t address) const {
  const auto found = m_octetsFrom.find(address);
  return found != m_octetsFrom.end() ? found->second : 0;
}

void AnswerPolicy::Link(Entry& entry) {
  Entry* before = m_newest;
  while (before != nullptr && entry.heardAt < before->heardAt) before = before->older;
  entry.older = before;
  entry.newer = before != nullptr ? before->newer : m_oldest;
  (entry.newer != nullptr ? entry.newer->older : m_newest) = &entry;
  (before != nullptr ? before->newer : m_oldest) = &entry;
}

void AnswerPolicy::Unlink(Entry& entry) {
  (entry.older != nullptr ? entry.older->newer : m_oldest) = entry.newer;
  (entry.newer != nullptr ? entry.newer->older : m_newest) = entry.older;
  entry.older = entry.newer = nullptr;
}

void AnswerPolicy::Take(Entry& entry, int sign) {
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
    Link(entry);
    return;
  }
  const auto address = m_octetsFrom.find(entry.from);
  // The address is present because Take(+1) added it from these same fields.
  address->second -= entry.octets;
  if (address->second == 0) m_octetsFrom.erase(address);
  Unlink(entry);
}

void AnswerPolicy::EraseIfEmpty(uint32_t id) {
  const auto found = m_entries.find(id);
  if (found != m_entries.end() && found->second.octets == 0 && !found->second.heard) m_entries.erase(found);
}

}  // namespace Orx::Zyl
