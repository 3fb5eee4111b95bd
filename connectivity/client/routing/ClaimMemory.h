#pragma once
// Where each id that claims to speak was last heard, and when: a bounded map
// from a 64-bit key to a small record, kept in the order the keys were last
// told (the longest silent first). Every slot is made at construction: telling,
// finding and forgetting a key allocate nothing, so the one check every
// datagram passes costs the same at the first id and at the last. Open
// addressing with linear probing; a forgotten key's slot is closed by moving
// later keys of its run back, so no tombstones pile up under a hostile churn.
// Not locked: its owner locks.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Orx::Zyl {

class ClaimMemory {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  struct Claimant {
    uint32_t from = 0;  // the address it was last heard from (0: known only from a trusted list)
    uint32_t base = 0;  // a site: the address its agent row gives (its address plan's base); 0: none
    TimePoint at{};     // when it was last heard, or listed by a trusted list
    // Last told by a trusted list, and which: 0 none, else the list's slot
    // (SpeakerCheck's: the system list's devices, the agents list's sites).
    uint8_t listed = 0;
  };

  explicit ClaimMemory(std::size_t capacity);
  ClaimMemory(const ClaimMemory&) = delete;
  ClaimMemory& operator=(const ClaimMemory&) = delete;

  const Claimant* Find(uint64_t key) const;
  // Sets the key's record (new or not) and makes it the latest told. A new
  // key when the memory is full takes the place of the longest silent one;
  // the caller asks Full() and OldestAt() first when that needs a rule.
  void Tell(uint64_t key, const Claimant& claimant);
  void Forget(uint64_t key);
  void Clear();
  std::size_t Size() const { return m_size; }
  std::size_t Capacity() const { return m_entries.size(); }
  bool Full() const { return m_size == m_entries.size(); }
  // The longest silent key's claimant; only when not empty.
  const Claimant& Oldest() const { return m_entries[m_head].claimant; }
  TimePoint OldestAt() const { return Oldest().at; }

 private:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  struct Entry {
    uint64_t key = 0;
    Claimant claimant;
    uint32_t older = kNone;  // towards the longest silent
    uint32_t newer = kNone;
  };
  std::size_t Home(uint64_t key) const;
  // The slot holding the key, or kNone.
  uint32_t SlotOf(uint64_t key) const;
  void Unlink(uint32_t entry);
  void LinkNewest(uint32_t entry);
  void EraseSlot(std::size_t slot);

  std::vector<Entry> m_entries;   // the records; a free one is on the free list
  std::vector<uint32_t> m_slots;  // the hash table: an entry's index, or kNone
  std::size_t m_mask = 0;
  std::size_t m_size = 0;
  uint32_t m_head = kNone;  // the longest silent
  uint32_t m_tail = kNone;  // the latest told
  uint32_t m_free = kNone;  // free entries, chained by `newer`
};

}  // namespace Orx::Zyl
