/*
 * Keeps a list's unit, its optional mirror and its room policy in step. Each row change goes to
 * the unit, then to the mirror, then to the policy, and ends in Changed. Changed empties the kept
 * encoding so that Encoded rebuilds it on the next call.
 */
#include "connectivity/client/manager/FiledList.h"

#include <algorithm>

namespace Orx::Zyl {

FiledList::FiledList(ListKind kind, std::optional<Room> room) : m_kind(kind), m_unit(std::make_unique<List>()) {
  if (room) {
    m_room.emplace(room->octetsPerAddress, room->silentAfter);
    m_rowGrowth = room->rowGrowth;
  }
}

void FiledList::AddMirror() {
  m_mirror = std::make_unique<List>();
  for (const auto& row : m_unit->m_dptList) m_mirror->m_dptList.addMember(Codec::NewDevicePropertyTablePDU(*row));
}

AnswerPolicy::Decision FiledList::Admit(DeviceId id, uint32_t from, const Row& row, TimePoint now) const {
  // Without room every row is admitted, with nothing given back.
  if (!m_room) return {};
  // What the rows may take of a datagram: all but the unit's descriptor and
  // redundant intermediaries, and the growth of its own lengths.
  const std::size_t own = m_unit->m_descriptor.EncodedSize() + m_unit->m_redundancyList.EncodedSize() + kListGrowth;
  // The min keeps the subtraction from wrapping: when the unit's own octets reach the largest
  // datagram, the rows get no octets.
  const AnswerPolicy::Room bounds{ZylCodec::kLargestDatagram - std::min(own, ZylCodec::kLargestDatagram),
                                  ZylCodec::kMaxRowsPerList};
  return m_room->Admit(id, from, OctetsOf(row), bounds, now);
}

void FiledList::Heard(DeviceId id, uint32_t from, TimePoint now) {
  if (m_room) m_room->Heard(id, from, now);
}

void FiledList::File(const Row& row) {
  const DeviceId id = CodecRowTraits::IdOf(row);
  // The old row is removed first, so each device holds one row and a refreshed row moves to the
  // end.
  Erase(*m_unit, id);
  m_unit->m_dptList.addMember(Codec::NewDevicePropertyTablePDU(row));
  if (m_mirror) {
    Erase(*m_mirror, id);
    m_mirror->m_dptList.addMember(Codec::NewDevicePropertyTablePDU(row));
  }
  if (m_room) m_room->Listed(id, OctetsOf(row));
  Changed();
}

bool FiledList::Unfile(DeviceId id) {
  const std::size_t before = m_unit->m_dptList.count();
  Erase(*m_unit, id);
  if (m_mirror) Erase(*m_mirror, id);
  if (m_room) m_room->Unlisted(id);
  Changed();
  // True only when the unit's row count fell; the policy is told Unlisted either way.
  return m_unit->m_dptList.count() != before;
}

void FiledList::Forget(DeviceId id) {
  Unfile(id);
  if (m_room) m_room->Forget(id);
}

// A list without room, or an adopted row, reports false even when the unit holds the row.
bool FiledList::Files(DeviceId id) const { return m_room && m_room->Lists(id); }

void FiledList::Clear(DeviceId keep) {
  // With keep 0 every row matches and the list is emptied.
  const auto others = [&](const Row& row) { return keep == 0 || CodecRowTraits::IdOf(row) != keep; };
  m_unit->m_dptList.EraseIf(others);
  if (m_mirror) m_mirror->m_dptList.EraseIf(others);
  if (m_room) m_room->UnlistAllBut(keep);
  Changed();
}

void FiledList::ForgetHeard() {
  if (m_room) m_room->ForgetHeard();
}

void FiledList::Adopt(std::unique_ptr<List> list) {
  m_unit = std::move(list);
  // The received rows are not counted. Earlier filed rows leave the room, but what was heard of
  // their devices stays.
  if (m_room) m_room->UnlistAllBut(0);
  Changed();
}

const std::vector<uint8_t>& FiledList::Encoded() {
  if (m_bytes.empty()) {
    m_bytes = CodecRowTraits::Encode(*m_unit);
    ++m_encodings;
  }
  return m_bytes;
}

void FiledList::Erase(List& list, DeviceId id) {
  for (std::size_t i = 0; i < list.m_dptList.count(); ++i) {
    if (CodecRowTraits::IdOf(*list.m_dptList.at(i)) == id) {
      list.m_dptList.erase(i);
      // Only the first row with the id is removed; File keeps at most one row per device.
      return;
    }
  }
}

}  // namespace Orx::Zyl
