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
//
// A failover keeps that gap. An agent or an application sends once a period
// to the intermediary it was started with and to the one whose system list
// it took last, and from its second period without one also to every
// redundant intermediary. The alternate takes over at its third period
// without the primary's list, when every node sends to it already; the node
// whose datagram it answers sends to it directly every period from then on
// (until another intermediary answers: at a handback, the primary, which
// every node reached every period throughout). An agent pushes its site
// list to each application of the list it follows every period, and to one
// that a new intermediary's list does not name yet for SilentAfter more. So
// wherever a claim is held (the active intermediary, an application), a
// genuine peer is heard at least once a period through a failover and a
// handback, and the longest gap with one datagram lost is two periods and
// the timers' lateness, as without a failover. Where a node knows an id only
// from its intermediary's list (a standby, a bridge), the list's word holds
// while no list comes, so the silent primary's last list keeps every place
// until the alternate's lists name it (SpeakerCheck).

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
