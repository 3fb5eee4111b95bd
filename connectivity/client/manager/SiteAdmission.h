#pragma once
// Who holds the intermediary's places for sites. Each place is held by the
// address its site's own lists come from; whether an address may speak for a
// site at all (its agent row names it, and no other address was heard for the
// site within the silence) is asked before, of the node's SpeakerCheck: what
// comes here has passed it. A list with its site's agent row files, refreshes
// or moves a place; one without it from the place's own address gives the
// place up. A site silent for more than SilentAfter() gives its place to a
// new site. A site filed only as named in another site's list was never
// heard from its agent: its agent's first list takes the place over at once.
//
// The rule alone, on plain keys (site bits, IPv4 addresses) and times passed
// in: the intermediary files and drops the sites' records as it says. The
// counts per address are running totals and the places are kept in the
// order they were heard, so no decision walks the places. One thread (the
// manager's service thread).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

namespace Orx::Zyl {

class SiteAdmission {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  static constexpr std::size_t kPlaces = 300;
  // Several sites' agents may sit behind one address (a NAT), but no address
  // brings in more than an eighth of the places.
  static constexpr std::size_t kSitesPerAddress = kPlaces / 8;

  explicit SiteAdmission(std::chrono::milliseconds silentAfter, std::size_t places = kPlaces,
                         std::size_t sitesPerAddress = kSitesPerAddress)
      : m_silentAfter(silentAfter), m_places(places), m_sitesPerAddress(sitesPerAddress) {}

  // Whether a site's list carries its site's agent row.
  enum class Agent : uint8_t {
    kNoRow,  // the list carries no agent row of its site
    kRow,    // it carries one
  };

  enum class Outcome : uint8_t {
    kRefreshed,       // filed and heard from this address: it speaks for the site
    kAdmitted,        // a new site, or a silent one whose lists now come from this address
    kGivesUp,         // its own address sent its list without its agent row: the place is free
    kNoAgentRow,      // refused: a site comes in only with its own agent row
    kAddressAtShare,  // refused: the address holds kSitesPerAddress places
    kFull,            // refused: every place is held and no site is silent
  };
  struct Decision {
    Outcome outcome;
    // kAdmitted: the silent site whose place the site takes, to be dropped.
    std::optional<uint32_t> givingUp;
  };

  // A site's own list (its source's site) came from the address at now. The
  // places change as decided: the caller files, refreshes or drops the site's
  // record and drops givingUp's. A refusal changes nothing.
  Decision Admit(uint32_t site, uint32_t from, Agent agent, TimePoint now);

  // What becomes of an agent row of another site that a list from the address
  // names. A filed site moves nothing; a new one is filed, heard from the
  // address, while there is a place. Each takes one of the address's share,
  // counting this list's passed rows in `claimed` (zero for each new list),
  // and what finds none is left out.
  enum class Named : uint8_t { kFiled, kPassed, kLeftOut };
  Named AdmitNamed(uint32_t site, uint32_t from, std::size_t& claimed, TimePoint now);

  // The site's record was dropped (expired or given up); nothing when not held.
  void Forget(uint32_t site);
  void Clear();

  bool Holds(uint32_t site) const { return m_holders.count(site) != 0; }
  // The address the site's place is held from (none: not held).
  std::optional<uint32_t> HolderOf(uint32_t site) const {
    const auto found = m_holders.find(site);
    return found == m_holders.end() ? std::nullopt : std::optional<uint32_t>(found->second.from);
  }
  std::size_t Held() const { return m_holders.size(); }
  std::size_t Places() const { return m_places; }
  std::size_t SitesPerAddress() const { return m_sitesPerAddress; }
  std::chrono::milliseconds SilentAfter() const { return m_silentAfter; }
  // Places held by sites whose lists come from the address.
  std::size_t HeardFrom(uint32_t address) const;

 private:
  struct Holder {
    uint32_t from;
    TimePoint heardAt;
    bool named;  // filed by another site's list, not yet by its own agent's
  };
  // The site's place is held from the address, heard now.
  void Hold(uint32_t site, uint32_t from, TimePoint now, bool named = false);
  void Release(uint32_t address);
  // The site heard longest ago, when that is more than SilentAfter() ago.
  std::optional<uint32_t> LongestSilent(TimePoint now) const;

  std::chrono::milliseconds m_silentAfter;
  std::size_t m_places;
  std::size_t m_sitesPerAddress;
  std::unordered_map<uint32_t, Holder> m_holders;       // by site
  std::set<std::pair<TimePoint, uint32_t>> m_heardOrder;  // (heard at, site): the longest silent first
  std::unordered_map<uint32_t, std::size_t> m_perAddress;  // places held, for addresses that hold any
};

}  // namespace Orx::Zyl
