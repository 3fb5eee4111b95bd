/*
 * Pairs a fixed pool of entries with a power-of-two slot table searched by linear probing. An
 * entry in use sits in one slot and on a list running from the longest silent (head) to the latest
 * told (tail). An unused entry sits on a free list chained through newer. Tell and Forget move an
 * entry between the two together.
 */
#include "connectivity/client/routing/ClaimMemory.h"

namespace Orx::Zyl {

// Capacity 0 still gives one entry. Capacity 5 gives 16 slots and mask 15.
ClaimMemory::ClaimMemory(std::size_t capacity) : m_entries(capacity == 0 ? 1 : capacity) {
  // At most half the slots are used: probe runs stay short.
  std::size_t slots = 2;
  while (slots < 2 * m_entries.size()) slots *= 2;
  m_slots.assign(slots, kNone);
  m_mask = slots - 1;
  Clear();
}

std::size_t ClaimMemory::Home(uint64_t key) const {
  // A multiplicative hash: ids differ in their low and middle bits.
  return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & m_mask;
}

uint32_t ClaimMemory::SlotOf(uint64_t key) const {
  // Always ends, because at most half the slots ever hold an entry, so every run reaches an empty
  // slot.
  for (std::size_t slot = Home(key);; slot = (slot + 1) & m_mask) {
    const uint32_t entry = m_slots[slot];
    if (entry == kNone) return kNone;
    if (m_entries[entry].key == key) return static_cast<uint32_t>(slot);
  }
}

const ClaimMemory::Claimant* ClaimMemory::Find(uint64_t key) const {
  const uint32_t slot = SlotOf(key);
  return slot == kNone ? nullptr : &m_entries[m_slots[slot]].claimant;
}

void ClaimMemory::Tell(uint64_t key, const Claimant& claimant) {
  const uint32_t slot = SlotOf(key);
  if (slot != kNone) {
    const uint32_t entry = m_slots[slot];
    m_entries[entry].claimant = claimant;
    Unlink(entry);
    LinkNewest(entry);
    return;
  }
  // Evicting the head frees the entry taken next. The eviction may shift slots, so the empty slot
  // is probed afresh below.
  if (Full()) Forget(m_entries[m_head].key);
  const uint32_t entry = m_free;
  m_free = m_entries[entry].newer;
  m_entries[entry].key = key;
  m_entries[entry].claimant = claimant;
  LinkNewest(entry);
  std::size_t free = Home(key);
  while (m_slots[free] != kNone) free = (free + 1) & m_mask;
  m_slots[free] = entry;
  ++m_size;
}

void ClaimMemory::Forget(uint64_t key) {
  const uint32_t slot = SlotOf(key);
  if (slot == kNone) return;
  const uint32_t entry = m_slots[slot];
  Unlink(entry);
  // The freed entry goes to the front of the free list.
  m_entries[entry].newer = m_free;
  m_free = entry;
  EraseSlot(slot);
  --m_size;
}

void ClaimMemory::Clear() {
  for (uint32_t& slot : m_slots) slot = kNone;
  for (std::size_t i = 0; i < m_entries.size(); ++i) {
    m_entries[i].older = kNone;
    // Chains every entry into the free list, index 0 first.
    m_entries[i].newer = i + 1 < m_entries.size() ? static_cast<uint32_t>(i + 1) : kNone;
  }
  m_free = 0;
  m_head = m_tail = kNone;
  m_size = 0;
}

void ClaimMemory::Unlink(uint32_t entry) {
  Entry& e = m_entries[entry];
  (e.older == kNone ? m_head : m_entries[e.older].newer) = e.newer;
  (e.newer == kNone ? m_tail : m_entries[e.newer].older) = e.older;
  e.older = e.newer = kNone;
}

void ClaimMemory::LinkNewest(uint32_t entry) {
  Entry& e = m_entries[entry];
  e.older = m_tail;
  e.newer = kNone;
  (m_tail == kNone ? m_head : m_entries[m_tail].newer) = entry;
  m_tail = entry;
}

void ClaimMemory::EraseSlot(std::size_t slot) {
  // Backward shift: each later key of the run that may move into the hole
  // (its home is not between the hole and it) does, and leaves a hole.
  std::size_t hole = slot;
  for (std::size_t next = (hole + 1) & m_mask; m_slots[next] != kNone; next = (next + 1) & m_mask) {
    const std::size_t home = Home(m_entries[m_slots[next]].key);
    // The key stays when its home lies cyclically in (hole, next], since moving it would put it
    // before its home. With mask 7, hole 6 and next 1, home 7 stays and home 5 moves.
    const bool stays = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
    if (stays) continue;
    m_slots[hole] = m_slots[next];
    hole = next;
  }
  m_slots[hole] = kNone;
}

}  // namespace Orx::Zyl
