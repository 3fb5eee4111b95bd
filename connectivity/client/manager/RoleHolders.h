#pragma once
// Who holds a role among the devices that claim it: the intermediary's active
// replicator gateway, its two active WOV applications and the alternate
// intermediary its forwarded list carries. One rule for all of them, the one
// a site's agent already follows (it steps down only for an agent its
// election prefers, and a silent agent is elected again):
//   - a holder keeps its place while it refreshes (heard within SilentAfter);
//   - a place moves only when its holder falls silent or is dropped, or when
//     a claimant that the role's order strictly prefers is heard; claimants
//     of equal rank never displace a holder, so a stream of new ids cannot
//     move a role that a refreshing device holds;
//   - a dropped holder's place goes to the best claimant heard within
//     SilentAfter, of another group than its own (the lost holder's server,
//     which may be what fell silent), the longest-standing of equals first.
// Each role's order is a Rank, made by the role's rule below (a configured,
// known intermediary outranks an unknown one). Whether a claimant may speak
// for its id at all is the node's SpeakerCheck's to say, before: what comes
// here was heard from an address that may speak for it.
//
// The rule alone, on plain keys (device ids, servers) and times passed in;
// the intermediary marks its rows as it says. One thread (the manager's
// service thread).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

namespace Orx::Zyl {

class RoleHolders {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Id = uint32_t;

  struct Rank {
    uint32_t order = 0;  // lower is preferred
    uint32_t group = 0;  // the claimant's server; group 0 holds any number of places
    bool operator==(const Rank&) const = default;
  };
  // What an event changed: a place one device gained, and one another lost.
  struct Change {
    std::optional<Id> gained;
    std::optional<Id> lost;
  };

  // The roles' orders. Servers count from 1; the intermediary's own server first.
  // A replicator gateway or a WOV application: the intermediary's own server,
  // then the lower server.
  static Rank ServerRank(uint32_t server, uint32_t localServer) {
    return server == localServer ? Rank{0, 0} : Rank{server, server};
  }
  // An alternate intermediary: one the node was started with or learned from
  // its intermediary's list (known) before any other, then the lower server.
  static Rank AlternateRank(uint32_t server, bool known) {
    return Rank{(known ? 0u : kUnknown) + server, server};
  }

  // places: how many hold the role at once. onePlacePerGroup: at most one
  // holder of each group but group 0 (one WOV application per other server).
  RoleHolders(std::size_t places, std::chrono::milliseconds silentAfter, bool onePlacePerGroup = false)
      : m_places(places), m_silentAfter(silentAfter), m_onePlacePerGroup(onePlacePerGroup) {}

  // The device claims the role with that rank, heard now.
  Change Heard(Id id, Rank rank, TimePoint now);
  // The device no longer claims it (dropped, or no longer eligible).
  Change Forget(Id id, TimePoint now);
  void Clear();

  bool Holds(Id id) const { return m_holders.count(id) != 0; }
  std::size_t HolderCount() const { return m_holders.size(); }
  std::vector<Id> Holders() const;
  std::size_t Claimants() const { return m_claimants.size(); }

 private:
  static constexpr uint32_t kUnknown = 1u << 16;
  struct Entry {
    Rank rank;
    TimePoint heardAt{};
    TimePoint since{};  // heard without a silence since then
  };
  // Claimants in the order a free place takes them: best rank, longest standing, lowest id.
  using Key = std::tuple<uint32_t, TimePoint, Id>;
  static Key KeyOf(Id id, const Entry& e) { return {e.rank.order, e.since, id}; }

  bool Silent(const Entry& e, TimePoint now) const { return now - e.heardAt > m_silentAfter; }
  // The holder whose group the rank may not share a place with, if any.
  std::optional<Id> GroupHolder(const Rank& rank) const;
  // The place the claimant takes, if any: a free one (nullopt, true), or a holder's.
  std::pair<std::optional<Id>, bool> PlaceFor(const Entry& claimant, TimePoint now) const;
  void Promote(Id id, const Entry& entry);
  void Demote(Id id);

  std::size_t m_places;
  std::chrono::milliseconds m_silentAfter;
  bool m_onePlacePerGroup;
  std::map<Id, Entry> m_holders;
  std::map<Id, Entry> m_claimants;
  std::set<Key> m_byRank;  // the claimants
};

}  // namespace Orx::Zyl
