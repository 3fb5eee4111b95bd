#pragma once
// When a node counts as silent, for every table that gives a silent node's
// room to another: the intermediary's sites and answer, a repeater's site
// list and the bridge's device table.
//
// Every node sends its row or its site's list once per refresh period, and
// re-arms its refresh timer only after each refresh, so its periods run a
// little over kRefreshPeriod. A node that lost one list has been silent for
// just over two periods, one that lost two in a row for three: silence
// starts between the two, so one lost list never costs a place, while room
// held by a flood that stopped comes free in under three periods and a half.

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

namespace Orx::Zyl {

inline constexpr std::chrono::milliseconds kRefreshPeriod{5000};

// Two periods and a fifth: the fifth is the allowance for a late timer, on
// the sender's side and on ours, over the two periods of one lost list.
constexpr std::chrono::milliseconds SilentAfter(std::chrono::milliseconds refreshPeriod) {
  return refreshPeriod * 2 + refreshPeriod / 5;
}
inline constexpr std::chrono::milliseconds kSilentAfter = SilentAfter(kRefreshPeriod);

// Of the candidates (a key and when it was last heard), those not heard for
// more than silentAfter at now, the longest silent first (equal ones in the
// candidates' order): the ones that give their room to a node that needs it.
template <class Key, class TimePoint, class Duration>
std::vector<Key> SilentLongestFirst(std::vector<std::pair<Key, TimePoint>> candidates, TimePoint now,
                                    Duration silentAfter) {
  std::erase_if(candidates, [&](const auto& c) { return !(now - c.second > silentAfter); });
  std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  std::vector<Key> keys;
  keys.reserve(candidates.size());
  for (const auto& c : candidates) keys.push_back(c.first);
  return keys;
}

}  // namespace Orx::Zyl
