#pragma once
// One list the manager sends, as one object: its protocol unit (and, for the
// site list, the opcode-9 unit that carries the same rows), the rows this
// node filed in it with the room they take (AnswerPolicy), and its encoding,
// kept between changes. Every add, refresh, expiry and give-back of a row
// goes through it, so the rows it holds and the room it counts never part:
// whether a device's row is in this list is decided once, when it is filed,
// and read from here afterwards, never worked out again from the row.
//
// A list adopted whole (an intermediary's system list at an agent or an
// application) holds rows this node did not file: they take no room, and no
// expiry of this node's records takes them out. A list without room (the
// agents' list, the forwarded system list) takes what it is given.
// One thread: the manager's service thread, under "ZYLMut".

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "connectivity/client/manager/AnswerPolicy.h"
#include "connectivity/client/manager/ZylManagerTypes.h"
#include "connectivity/client/routing/ZylUnits.h"

namespace Orx::Zyl {

class FiledList {
 public:
  using Row = Codec::DevicePropertyTablePDU;
  using List = Codec::PropertyTableListPDU;
  using TimePoint = AnswerPolicy::TimePoint;

  // What a list's own tag and length octets may grow by when a row is added.
  static constexpr std::size_t kListGrowth = 8;

  struct Room {
    std::size_t octetsPerAddress;
    std::chrono::milliseconds silentAfter;
    // What a filed row may grow by once in the list (the role bits the
    // agent gives each row of its opcode-9 unit).
    std::size_t rowGrowth = 0;
  };
  // A list of that kind; with room, its rows are admitted and counted.
  FiledList(ListKind kind, std::optional<Room> room = std::nullopt);
  FiledList(const FiledList&) = delete;
  FiledList& operator=(const FiledList&) = delete;

  ListKind Kind() const { return m_kind; }
  const List& Unit() const { return *m_unit; }
  // To change the unit's descriptor or redundancy records, or a row in
  // place: the kept encoding is forgotten.
  List& UnitForUpdate() {
    Changed();
    return *m_unit;
  }
  // The second unit under another opcode, with the same rows (null: none).
  void AddMirror();
  const List* Mirror() const { return m_mirror.get(); }
  List* MirrorForUpdate() { return m_mirror.get(); }

  // Whether the device's row, heard from the address, may take its place in
  // the list (the octets a peer receives and the address's share). Changes nothing.
  AnswerPolicy::Decision Admit(DeviceId id, uint32_t from, const Row& row, TimePoint now) const;
  // The admitted device's row was heard from the address now.
  void Heard(DeviceId id, uint32_t from, TimePoint now);
  // Files the row in place of the device's own (or as a new one), counted
  // in the room.
  void File(const Row& row);
  // Takes the device's row out; what was heard of it stays. False when it
  // held none.
  bool Unfile(DeviceId id);
  // Takes the device's row out and forgets the device.
  void Forget(DeviceId id);
  // Whether this node filed the device's row here and the list holds it.
  bool Files(DeviceId id) const;
  // Takes out every row but the kept device's (0: none).
  void Clear(DeviceId keep);
  // Forgets whom each device was heard from; the rows stay.
  void ForgetHeard();
  // Replaces the unit by a whole list received: none of its rows is filed here.
  void Adopt(std::unique_ptr<List> list);

  // The unit as sent, encoded once per change.
  const std::vector<uint8_t>& Encoded();
  uint64_t Encodings() const { return m_encodings; }
  void Changed() { m_bytes.clear(); }
  // Octets the filed rows take of the list, as the room counts them.
  std::size_t FiledOctets() const { return m_room ? m_room->ListedOctets() : 0; }
  const AnswerPolicy* Policy() const { return m_room ? &*m_room : nullptr; }

 private:
  std::size_t OctetsOf(const Row& row) const { return row.EncodedSize() + m_rowGrowth; }
  static void Erase(List& list, DeviceId id);

  const ListKind m_kind;
  std::unique_ptr<List> m_unit;
  std::unique_ptr<List> m_mirror;
  std::optional<AnswerPolicy> m_room;
  std::size_t m_rowGrowth = 0;
  std::vector<uint8_t> m_bytes;  // empty while stale
  uint64_t m_encodings = 0;
};

}  // namespace Orx::Zyl
