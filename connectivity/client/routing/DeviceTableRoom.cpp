/*
 * Decides for each incoming list whether its source may hold that many rows. It keeps, per source,
 * the rows held and when it was last heard, plus the total the sharing sources hold. Sources that
 * hold rows and lack guaranteed room are also indexed by when they were last heard, so Admit can
 * give back the longest silent ones to make room.
 */
#include "connectivity/client/routing/DeviceTableRoom.h"

#include <algorithm>

namespace Orx::Zyl {

DeviceTableRoom::DeviceTableRoom(std::vector<uint32_t> alwaysRoom, std::size_t rowsPerSource, std::size_t sharedRows,
                                 std::chrono::milliseconds silentAfter)
    : m_alwaysRoom(std::move(alwaysRoom)),
      m_rowsPerSource(rowsPerSource),
      m_sharedLimit(sharedRows),
      m_silentAfter(silentAfter) {}

bool DeviceTableRoom::AlwaysHasRoom(uint32_t source) const {
  return std::find(m_alwaysRoom.begin(), m_alwaysRoom.end(), source) != m_alwaysRoom.end();
}

std::size_t DeviceTableRoom::RowsOf(uint32_t source) const {
  const auto held = m_held.find(source);
  return held != m_held.end() ? held->second.rows : 0;
}

DeviceTableRoom::Decision DeviceTableRoom::Admit(uint32_t source, std::size_t rows, Clock::time_point now) {
  auto held = m_held.find(source);
  // A source is marked heard even when its list is then refused.
  if (held != m_held.end()) {
    Unindex(held);
    held->second.heard = now;
    Index(held);
  }
  Decision decision;
  if (rows > m_rowsPerSource) {
    decision.verdict = Verdict::kBeyondShare;
    return decision;
  }
  if (!AlwaysHasRoom(source)) {
    const std::size_t before = held != m_held.end() ? held->second.rows : 0;
    // This is the shared total with this source's rows replaced. With limit 100, shared 90, a
    // source holding 10 and a new list of 30, it comes to 110, so sources holding 10 rows must
    // give theirs back.
    const std::size_t wanted = m_sharedRows - before + rows;
    if (wanted > m_sharedLimit) {
      decision.givenBack = ChooseGiveBack(source, wanted - m_sharedLimit, now);
      if (decision.givenBack.empty()) {
        decision.verdict = Verdict::kNoRoom;
        return decision;
      }
      for (uint32_t given : decision.givenBack) {
        const auto taken = m_held.find(given);
        Unindex(taken);
        m_sharedRows -= taken->second.rows;
        m_held.erase(taken);
      }
    }
    m_sharedRows = m_sharedRows - before + rows;
  }
  if (held == m_held.end()) {
    held = m_held.emplace(source, Held{0, now}).first;
  } else {
    Unindex(held);
  }
  held->second.rows = rows;
  Index(held);
  return decision;
}

std::vector<uint32_t> DeviceTableRoom::ChooseGiveBack(uint32_t requester, std::size_t needed,
                                                      Clock::time_point now) const {
  std::vector<uint32_t> order;
  std::size_t freed = 0;
  // Walks from the longest unheard and stops at the first source that is not silent. It returns
  // nothing unless the silent sources together free enough rows.
  for (const auto& [heard, key] : m_byHeard) {
    if (!Silent(heard, now)) break;
    if (key == requester) continue;
    order.push_back(key);
    freed += m_held.at(key).rows;
    if (freed >= needed) return order;
  }
  return {};
}

void DeviceTableRoom::Unindex(HeldMap::const_iterator it) {
  m_byHeard.erase({it->second.heard, it->first});
}

void DeviceTableRoom::Index(HeldMap::const_iterator it) {
  // Sources with no rows or with guaranteed room are never indexed, so they are never given back.
  if (it->second.rows == 0 || AlwaysHasRoom(it->first)) return;
  m_byHeard.emplace(it->second.heard, it->first);
}

}  // namespace Orx::Zyl
