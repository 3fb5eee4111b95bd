#pragma once
// Who gets room in the device table: how many rows each source holds, and
// whether its next list may hold as many. Sources are plain keys (the system
// source's, a site id); the table asks once per received list and drops the
// rows of the sources it is told to give back.
//
// - No source holds more than rowsPerSource rows.
// - The sources that always have room (the system source, the node's own
//   site) hold rows of their own; every other site shares rowsOfSites.
// - A list that needs room the others hold takes it from sites silent for
//   more than silentAfter, the longest silent first; a list that would need
//   more is refused whole. A site heard within silentAfter keeps its rows
//   whatever another site needs: a site's growth past the free rows waits
//   until some site falls silent.
// - A list counts as heard whether it is admitted or refused: a site whose
//   grown list is refused keeps sending, and so keeps its last list's room.
// So a flood of lists from made-up sites cannot lock out the system list, the
// own site or the sites that hold rows, and once it stops its rows go to the
// next sites that need them. (Rows held while heard rather than fixed shares
// per site: a real network's sites differ widely in size, and a share small
// enough for every possible site would be too small for a large one.)
//
// Rows and last-heard time are kept per source, with the shared rows as a
// running total and the sources indexed by when they were heard: a decision
// walks only the sources it gives back. Not thread-safe: the table calls it
// under its own lock.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "connectivity/client/routing/Silence.h"

namespace Orx::Zyl {

class DeviceTableRoom {
 public:
  using Clock = std::chrono::steady_clock;
  // Rows of the sites other than the node's own, together: a real network has
  // a few thousand devices, while 1,024 sites each sending full lists would
  // hold millions.
  static constexpr std::size_t kSharedRows = 8192;

  enum class Verdict {
    kAdmitted,
    kBeyondShare,  // more rows than one source may hold
    kNoRoom,       // the rows it needs are held by sites it may not take them from
  };
  struct Decision {
    Verdict verdict = Verdict::kAdmitted;
    // Sources that hold nothing from now on, their rows given to this list.
    std::vector<uint32_t> givenBack;
  };

  DeviceTableRoom(std::vector<uint32_t> alwaysRoom, std::size_t rowsPerSource, std::size_t sharedRows = kSharedRows,
                  std::chrono::milliseconds silentAfter = kSilentAfter);

  // A list of rows (distinct devices) from the source, received at now.
  // Admitted: the source holds rows from now on. Refused: nothing changes but
  // that a source already held was heard.
  Decision Admit(uint32_t source, std::size_t rows, Clock::time_point now);

  // Rows held by the sources that share sharedRows.
  std::size_t SharedRows() const { return m_sharedRows; }
  std::size_t RowsOf(uint32_t source) const;

 private:
  struct Held {
    std::size_t rows = 0;
    Clock::time_point heard;
  };
  using HeldMap = std::map<uint32_t, Held>;

  bool AlwaysHasRoom(uint32_t source) const;
  bool Silent(Clock::time_point heard, Clock::time_point now) const { return now - heard > m_silentAfter; }
  // Silent sources whose rows come free for the requester, in the order they
  // are taken, holding at least needed rows together; empty when the silent
  // ones hold fewer.
  std::vector<uint32_t> ChooseGiveBack(uint32_t requester, std::size_t needed, Clock::time_point now) const;
  // Index entries exist for the sharing sources that hold rows: only those can give any back.
  void Unindex(HeldMap::const_iterator it);
  void Index(HeldMap::const_iterator it);

  const std::vector<uint32_t> m_alwaysRoom;
  const std::size_t m_rowsPerSource;
  const std::size_t m_sharedLimit;
  const std::chrono::milliseconds m_silentAfter;
  std::size_t m_sharedRows = 0;
  HeldMap m_held;
  std::set<std::pair<Clock::time_point, uint32_t>> m_byHeard;
};

}  // namespace Orx::Zyl
