#pragma once
// Who gets room in a list that every peer must receive whole: the
// intermediary's opcode-4 answer, and a repeater's site list. The list stays
// within what a peer receives (in octets and rows), the devices heard from
// one address take no more than their share of its octets (several devices
// may sit behind one address, but no address fills the list), and a device
// silent for longer than a lost list explains gives its room to one that
// needs it, the longest silent first.
//
// It holds only what the rule needs: each listed device's octets, the address
// it was last heard from and when, and the running totals of the list and of
// each address. The owner tells it what it lists (Listed, Unlisted), asks it
// before it files a device's row (Admit) and tells it whom it heard (Heard).
// Used on the owner's thread only.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Orx::Zyl {

class AnswerPolicy {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  enum class Verdict {
    kAdmitted,
    kListFull,         // past the list's octets or rows, even with the silent devices' room
    kAddressShareFull,  // the devices heard from the address would take more than their share
  };
  struct Decision {
    Verdict verdict = Verdict::kAdmitted;
    // Admitted only once these give their room back (the longest silent first).
    std::vector<uint32_t> givingBack;
  };
  // What the list's rows may take: the octets a peer receives less the list's
  // own, and its rows.
  struct Room {
    std::size_t octets = 0;
    std::size_t rows = 0;
  };

  AnswerPolicy(std::size_t octetsPerAddress, std::chrono::milliseconds silentAfter)
      : m_octetsPerAddress(octetsPerAddress), m_silentAfter(silentAfter) {}
  // The order heard links the entries where the map holds them.
  AnswerPolicy(const AnswerPolicy&) = delete;
  AnswerPolicy& operator=(const AnswerPolicy&) = delete;

  // Whether the device's row of `octets`, heard from the address, may take
  // the place of the row it has listed (or a new place), counted against that
  // address's share. Whether the address may speak for the device at all is
  // the node's SpeakerCheck's to say, before. Changes nothing.
  Decision Admit(uint32_t id, uint32_t from, std::size_t octets, Room room, TimePoint now) const;
  // The device's row was heard from the address now.
  void Heard(uint32_t id, uint32_t from, TimePoint now);
  // The device's row is listed with that many octets (in place of its last).
  void Listed(uint32_t id, std::size_t octets);
  // The device's row left the list; when it is listed again it keeps what was heard of it.
  void Unlisted(uint32_t id);
  // Every row but the kept device's (0: none) left the list.
  void UnlistAllBut(uint32_t keep);
  // Forgets the device: a dropped one is heard of no more.
  void Forget(uint32_t id);
  // Forgets whom every device was heard from; the listed rows stay.
  void ForgetHeard();

  // Whether the device's row is listed.
  bool Lists(uint32_t id) const {
    const auto found = m_entries.find(id);
    return found != m_entries.end() && found->second.octets != 0;
  }
  std::size_t ListedOctets() const { return m_octets; }
  std::size_t ListedRows() const { return m_rows; }
  std::size_t OctetsPerAddress() const { return m_octetsPerAddress; }
  // Octets of the listed rows of the devices last heard from the address.
  std::size_t OctetsHeardFrom(uint32_t address) const;

 private:
  struct Entry {
    uint32_t id = 0;
    std::size_t octets = 0;  // 0: not listed
    bool heard = false;
    uint32_t from = 0;
    TimePoint heardAt{};
    // Listed and heard: its place in the order heard (the map's nodes stay put).
    Entry* older = nullptr;
    Entry* newer = nullptr;
  };
  // The room taken from the address's total or the list's, and given back.
  void Take(Entry& entry, int sign);
  Entry& EntryOf(uint32_t id);
  void EraseIfEmpty(uint32_t id);
  // Into the order heard, by its time: at the newest end, but for a device
  // listed again with what was heard of it before.
  void Link(Entry& entry);
  void Unlink(Entry& entry);

  std::size_t m_octetsPerAddress;
  std::chrono::milliseconds m_silentAfter;
  std::unordered_map<uint32_t, Entry> m_entries;
  std::unordered_map<uint32_t, std::size_t> m_octetsFrom;  // only addresses with listed octets
  // The listed devices that were heard, the longest silent first: room is
  // found without a walk over every device, and a device heard again moves
  // to the newest end without a search or an allocation.
  Entry* m_oldest = nullptr;
  Entry* m_newest = nullptr;
  std::size_t m_octets = 0;
  std::size_t m_rows = 0;
};

}  // namespace Orx::Zyl
