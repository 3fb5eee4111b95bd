#pragma once
// The redundant intermediaries a manager sends to.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>

#include "connectivity/client/socket/QasMutex.h"

namespace Orx::Zyl {

// The server id -> (address, base port) table of redundant intermediaries,
// under its own lock. One per manager: a table shared by the process let a
// second context's construction, or a list only it took, move the sends of
// every other context.
class RedundancyTable {
 public:
  struct Entry {
    uint32_t ip = 0;
    uint16_t basePort = 0;
  };
  using Entries = std::map<uint8_t, Entry>;
  RedundancyTable() { m_mutex.create("RedMut"); }

  // A server id already present keeps its entry (of a list's records, the first).
  static void Put(Entries& entries, uint8_t server, uint32_t ip, uint16_t basePort) {
    entries.emplace(server, Entry{ip, basePort});
  }
  // The whole table at once: a reader on another thread (the routing port's
  // check of who may speak as an intermediary) sees the old table or the
  // new one, never one emptied and half refilled, which refused a genuine
  // intermediary's list in between.
  void Replace(Entries entries);
  void Add(uint8_t server, uint32_t ip, uint16_t basePort);
  // False only when the server id is held with this address and port.
  bool IsNew(uint8_t server, uint32_t ip, uint16_t basePort) const;
  std::map<uint8_t, Entry> Snapshot() const;
  // Asked for every datagram: no copy.
  std::optional<Entry> Find(uint8_t server) const;
  bool HasAddress(uint32_t ip) const;
  std::size_t Size() const;

 private:
  mutable QasMutex m_mutex;
  std::map<uint8_t, Entry> m_entries;
};

}  // namespace Orx::Zyl
