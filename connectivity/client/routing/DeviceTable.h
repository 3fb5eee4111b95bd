#pragma once
// The system device table: for every source of device property table lists,
// the rows of the last list received from it, and what each new list added,
// removed or changed. Beside it, the system trunk controller and the active
// application devices, followed across system-wide lists.
//
// Sources: the system source (kSystemSource, fed by system-wide lists) and
// one per site (its site id, fed by the lists a site sends). Maps are ordered
// by unsigned key, so site tables come before the system table and rows come
// in ascending device id.
//
// Room: who gets room is DeviceTableRoom's to decide (no source beyond its
// share, the system source and the node's own site always, the other sites
// sharing kSharedRows); the table asks it once per list and drops the sources
// it gives back whole.
//
// Every operation holds the table's lock ("PtlMut") from start to end and
// calls nothing outside the table meanwhile. Updates come from the routing
// service's socket thread, queries from the callers' threads and the
// manager's socket thread.
//
// The table is written against a description of its rows and lists (Traits):
//   Row, List;
//   static std::vector<uint8_t> Encode(const List&);       the list's encoding
//   static std::size_t RowCount(const List&);
//   static const Row& RowAt(const List&, std::size_t);
//   static std::unique_ptr<Row> Copy(const Row&);
//   static DeviceId IdOf(const Row&);                       the row's own sender
//   static bool PayloadEqual(const Row&, const Row&);       descriptors not compared
//   static bool DynamicBit(const Row&, uint32_t bit);       a role held
//   static uint32_t DeviceType(const Row&), DeviceStatus(const Row&), Address(const Row&);
//   static uint16_t BasePort(const Row&);

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "connectivity/client/routing/DeviceId.h"
#include "connectivity/client/routing/DeviceTableRoom.h"
#include "connectivity/client/socket/QasMutex.h"

namespace Orx::Zyl {

// The system source's key; sites use their site id (0 to 1023).
constexpr uint32_t kSystemSource = 0xFFFFFF01u;
// The port at which application devices take their destinations' data.
constexpr uint16_t kApplicationDestinationPort = 51112;

struct Destination {
  uint32_t address = 0;
  uint16_t port = 0;
  bool operator==(const Destination&) const = default;
};

// What one received list did to the table.
struct TableUpdateResult {
  bool changed = false;
  DeviceId newTrunkController = 0;
  DeviceId previousTrunkController = 0;
  DeviceId changedTrunkController = 0;
  std::vector<DeviceId> added;
  std::vector<DeviceId> removed;
  std::vector<DeviceId> changedIds;  // ids whose row changed, in the order found
  std::vector<Destination> destinations;
  bool refused = false;      // the list found no room: nothing changed
  bool beyondShare = false;  // refused for holding more rows than one source may
  // When refused: the list's rows, the rows its source holds, and the rows
  // the sharing sites hold together.
  std::size_t listRows = 0;
  std::size_t sourceRows = 0;
  std::size_t sharedRows = 0;
  std::vector<uint32_t> givenBack;  // sources whose rows made room (their ids are among removed)
};

template <class Traits>
class BasicDeviceTable {
 public:
  using Row = typename Traits::Row;
  using List = typename Traits::List;

  using Clock = DeviceTableRoom::Clock;
  static constexpr std::size_t kSharedRows = DeviceTableRoom::kSharedRows;
  static constexpr uint32_t kNoSite = 0xFFFFFFFFu;

  // rowsPerSource: what one source may hold; by default as much as the sites share.
  explicit BasicDeviceTable(uint32_t localSite = kNoSite, std::size_t sharedRows = kSharedRows,
                            std::optional<std::size_t> rowsPerSource = std::nullopt)
      : m_room(AlwaysRoom(localSite), rowsPerSource.value_or(sharedRows), sharedRows) {
    m_mutex.create("PtlMut");
  }

  // now: when the list was received. pinned: an id whose row the list may
  // not add, change or remove (the node's own, in a list from another host);
  // the source keeps what it holds of it.
  void UpdateFromSource(uint32_t source, const List& list, TableUpdateResult& result, Clock::time_point now = Clock::now(),
                        std::optional<DeviceId> pinned = std::nullopt) {
    QasLock lock(m_mutex);
    const std::map<DeviceId, const Row*> incoming =
        IndexRows(list, [&](const Row& row) { return !pinned || Traits::IdOf(row) != *pinned; });
    const DeviceTableRoom::Decision room = m_room.Admit(source, incoming.size(), now);
    // Refused whole, before anything changes: the source's last list stays.
    if (room.verdict != DeviceTableRoom::Verdict::kAdmitted) {
      result.refused = true;
      result.beyondShare = room.verdict == DeviceTableRoom::Verdict::kBeyondShare;
      result.listRows = incoming.size();
      result.sourceRows = m_room.RowsOf(source);
      result.sharedRows = m_room.SharedRows();
      return;
    }
    for (uint32_t given : room.givenBack) {
      const auto taken = m_sources.find(given);
      for (const auto& entry : taken->second.rows) result.removed.push_back(entry.first);
      result.givenBack.push_back(given);
      result.changed = true;
      m_sources.erase(taken);
    }
    auto stored = m_sources.find(source);
    std::vector<uint8_t> encoding = Traits::Encode(list);
    if (stored == m_sources.end()) {
      result.changed = true;
      Source& fresh = m_sources[source];
      fresh.encoding = std::move(encoding);
      for (std::size_t i = 0; i < Traits::RowCount(list); ++i) {
        const Row& row = Traits::RowAt(list, i);
        const DeviceId id = Traits::IdOf(row);
        // An id twice in one list: the first row stays and is reported once.
        if (fresh.rows.count(id) != 0 || (pinned && id == *pinned)) continue;
        fresh.rows.emplace(id, Traits::Copy(row));
        result.added.push_back(id);
      }
    } else {
      Source& held = stored->second;
      if (held.encoding == encoding) return;
      result.changed = true;
      held.encoding = std::move(encoding);
      Table& table = held.rows;
      for (auto it = table.begin(); it != table.end();) {
        if (incoming.count(it->first) != 0 || (pinned && it->first == *pinned)) {
          ++it;
          continue;
        }
        result.removed.push_back(it->first);
        it = table.erase(it);
      }
      for (const auto& [id, row] : incoming) {
        auto kept = table.find(id);
        if (kept == table.end()) {
          table.emplace(id, Traits::Copy(*row));
          result.added.push_back(id);
        } else if (!Traits::PayloadEqual(*kept->second, *row)) {
          kept->second = Traits::Copy(*row);
          result.changedIds.push_back(id);
        }
      }
    }
    if (source == kSystemSource) {
      TrackTrunkController(list, result, pinned);
      TrackDestinations(list, result, pinned);
    }
  }

  std::unique_ptr<Row> FindRowCopy(uint32_t source, DeviceId id) {
    QasLock lock(m_mutex);
    const Row* row = Find(source, id);
    return row != nullptr ? Traits::Copy(*row) : nullptr;
  }

  bool GetAddress(uint32_t source, DeviceId id, uint32_t& address, uint16_t& basePort) {
    QasLock lock(m_mutex);
    const Row* row = Find(source, id);
    address = row != nullptr ? Traits::Address(*row) : 0;
    basePort = row != nullptr ? Traits::BasePort(*row) : 0;
    return row != nullptr;
  }

  // The last row, in ascending device id, that holds the role bit. A row of
  // id 0 names no device: it holds no role, so it never stands in for the
  // holder (nor keeps the caller from asking the next table).
  bool FindLastWithDynamicBit(uint32_t source, uint32_t bit, DeviceId& id) {
    QasLock lock(m_mutex);
    id = 0;
    const auto held = m_sources.find(source);
    if (held == m_sources.end()) return false;
    bool found = false;
    for (const auto& [rowId, row] : held->second.rows) {
      if (rowId == 0 || !Traits::DynamicBit(*row, bit)) continue;
      id = rowId;
      found = true;
    }
    return found;
  }

  void CollectIds(std::vector<DeviceId>& ids) {
    QasLock lock(m_mutex);
    for (const auto& [key, source] : m_sources) {
      for (const auto& entry : source.rows) ids.push_back(entry.first);
    }
  }

  // Rows of the sources that share kSharedRows.
  std::size_t SharedRows() {
    QasLock lock(m_mutex);
    return m_room.SharedRows();
  }

 private:
  using Table = std::map<DeviceId, std::unique_ptr<Row>>;
  struct Source {
    Table rows;
    std::vector<uint8_t> encoding;  // of the last list applied
  };

  static std::vector<uint32_t> AlwaysRoom(uint32_t localSite) {
    if (localSite == kNoSite) return {kSystemSource};
    return {kSystemSource, localSite};
  }

  template <class Keep>
  static std::map<DeviceId, const Row*> IndexRows(const List& list, Keep keep) {
    std::map<DeviceId, const Row*> index;
    for (std::size_t i = 0; i < Traits::RowCount(list); ++i) {
      const Row& row = Traits::RowAt(list, i);
      if (keep(row)) index.emplace(Traits::IdOf(row), &row);  // first occurrence wins
    }
    return index;
  }

  const Row* Find(uint32_t source, DeviceId id) const {
    const auto held = m_sources.find(source);
    if (held == m_sources.end()) return nullptr;
    const auto row = held->second.rows.find(id);
    return row != held->second.rows.end() ? row->second.get() : nullptr;
  }

  // What stands for the system list's row: for a pinned id, the row held.
  const Row* SystemRow(const Row& row, std::optional<DeviceId> pinned) const {
    if (!pinned || Traits::IdOf(row) != *pinned) return &row;
    return Find(kSystemSource, *pinned);
  }

  void TrackTrunkController(const List& list, TableUpdateResult& result, std::optional<DeviceId> pinned) {
    DeviceId tc = 0;
    for (std::size_t i = 0; i < Traits::RowCount(list); ++i) {
      const Row* row = SystemRow(Traits::RowAt(list, i), pinned);
      // A row of id 0 names no device and never hides the real holder.
      if (row == nullptr || Traits::IdOf(*row) == 0 || !Traits::DynamicBit(*row, kRoleSystemTc)) continue;
      tc = Traits::IdOf(*row);
      break;
    }
    if (tc != 0 && tc == m_trunkController) {
      for (DeviceId id : result.changedIds) {
        if (id == tc) result.changedTrunkController = tc;
      }
      return;
    }
    if (tc != 0) result.newTrunkController = tc;
    if (m_trunkController != 0) result.previousTrunkController = m_trunkController;
    m_trunkController = tc;
  }

  void TrackDestinations(const List& list, TableUpdateResult& result, std::optional<DeviceId> pinned) {
    std::map<DeviceId, const Row*> active;
    for (std::size_t i = 0; i < Traits::RowCount(list); ++i) {
      const Row* row = SystemRow(Traits::RowAt(list, i), pinned);
      if (row != nullptr && Traits::DeviceType(*row) == kTypeWovApplication &&
          Traits::DeviceStatus(*row) == kStatusActive)
        active.emplace(Traits::IdOf(*row), row);  // first occurrence wins
    }
    bool same = active.size() == m_destinations.size();
    for (auto it = m_destinations.begin(); same && it != m_destinations.end(); ++it) {
      const auto now = active.find(it->first);
      same = now != active.end() && Traits::Address(*now->second) == it->second;
    }
    if (same) return;
    m_destinations.clear();
    for (const auto& [id, row] : active) {
      m_destinations.emplace(id, Traits::Address(*row));
      result.destinations.push_back(Destination{Traits::Address(*row), kApplicationDestinationPort});
    }
  }

  QasMutex m_mutex;
  DeviceTableRoom m_room;
  std::map<uint32_t, Source> m_sources;
  DeviceId m_trunkController = 0;
  std::map<DeviceId, uint32_t> m_destinations;
};

}  // namespace Orx::Zyl
