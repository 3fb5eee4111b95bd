/*
 * Implements the redundant-intermediary table, each method holding the table's lock throughout so
 * no caller sees a half-changed map; Add, like Put, keeps an entry a server id already has.
 */
#include "connectivity/client/routing/RedundancyTable.h"

#include <utility>

namespace Orx::Zyl {

void RedundancyTable::Replace(Entries entries) {
  QasLock lock(m_mutex);
  m_entries = std::move(entries);
}

void RedundancyTable::Add(uint8_t server, uint32_t ip, uint16_t basePort) {
  QasLock lock(m_mutex);
  m_entries.emplace(server, Entry{ip, basePort});
}

bool RedundancyTable::IsNew(uint8_t server, uint32_t ip, uint16_t basePort) const {
  QasLock lock(m_mutex);
  const auto found = m_entries.find(server);
  return found == m_entries.end() || found->second.ip != ip || found->second.basePort != basePort;
}

std::map<uint8_t, RedundancyTable::Entry> RedundancyTable::Snapshot() const {
  QasLock lock(m_mutex);
  // The copy is made under the lock, so the caller may walk it afterwards without the lock.
  return m_entries;
}

std::optional<RedundancyTable::Entry> RedundancyTable::Find(uint8_t server) const {
  QasLock lock(m_mutex);
  const auto found = m_entries.find(server);
  if (found == m_entries.end()) return std::nullopt;
  return found->second;
}

bool RedundancyTable::HasAddress(uint32_t ip) const {
  QasLock lock(m_mutex);
  // A scan of every entry: the map is keyed by server id, not address.
  for (const auto& [server, entry] : m_entries)
    if (entry.ip == ip) return true;
  return false;
}

std::size_t RedundancyTable::Size() const {
  QasLock lock(m_mutex);
  return m_entries.size();
}

}  // namespace Orx::Zyl
