#include "connectivity/client/manager/SiteAdmission.h"

namespace Orx::Zyl {

namespace {

SiteAdmission::Decision Only(SiteAdmission::Outcome outcome) { return {outcome, std::nullopt}; }

}  // namespace

SiteAdmission::Decision SiteAdmission::Admit(uint32_t site, uint32_t from, Agent agent, TimePoint now) {
  const auto found = m_holders.find(site);
  const bool heldHere = found != m_holders.end() && found->second.from == from;
  // A site's place is held by its agent row, as it was won by it: a site
  // that sends lists without one would otherwise hold it for ever.
  if (heldHere && agent == Agent::kNoRow) {
    Forget(site);
    return Only(Outcome::kGivesUp);
  }
  if (heldHere) {
    Hold(site, from, now);
    return Only(Outcome::kRefreshed);
  }
  const bool carriesAgentRow = agent == Agent::kRow;
  if (found != m_holders.end()) {
    // Another address: the check of who may speak for the site let it in
    // (the site is silent where it was heard, or was only named there).
    if (!carriesAgentRow) return Only(Outcome::kNoAgentRow);
    if (HeardFrom(from) >= m_sitesPerAddress) return Only(Outcome::kAddressAtShare);
    Hold(site, from, now);
    return Only(Outcome::kAdmitted);
  }
  if (!carriesAgentRow) return Only(Outcome::kNoAgentRow);
  if (HeardFrom(from) >= m_sitesPerAddress) return Only(Outcome::kAddressAtShare);
  std::optional<uint32_t> givingUp;
  if (Held() >= m_places) {
    givingUp = LongestSilent(now);
    if (!givingUp) return Only(Outcome::kFull);
    Forget(*givingUp);
  }
  Hold(site, from, now);
  return {Outcome::kAdmitted, givingUp};
}

SiteAdmission::Named SiteAdmission::AdmitNamed(uint32_t site, uint32_t from, std::size_t& claimed, TimePoint now) {
  const auto found = m_holders.find(site);
  // Counted already among the address's places.
  if (found != m_holders.end() && found->second.from == from) return Named::kPassed;
  if (HeardFrom(from) + claimed >= m_sitesPerAddress) return Named::kLeftOut;
  if (found != m_holders.end()) {
    ++claimed;
    return Named::kPassed;
  }
  if (Held() >= m_places) return Named::kLeftOut;
  Hold(site, from, now, true);
  return Named::kFiled;
}

void SiteAdmission::Forget(uint32_t site) {
  const auto found = m_holders.find(site);
  if (found == m_holders.end()) return;
  m_heardOrder.erase({found->second.heardAt, site});
  Release(found->second.from);
  m_holders.erase(found);
}

void SiteAdmission::Clear() {
  m_holders.clear();
  m_heardOrder.clear();
  m_perAddress.clear();
}

std::size_t SiteAdmission::HeardFrom(uint32_t address) const {
  const auto found = m_perAddress.find(address);
  return found == m_perAddress.end() ? 0 : found->second;
}

void SiteAdmission::Hold(uint32_t site, uint32_t from, TimePoint now, bool named) {
  const auto [held, added] = m_holders.try_emplace(site, Holder{from, now, named});
  if (!added) {
    m_heardOrder.erase({held->second.heardAt, site});
    if (held->second.from != from) {
      Release(held->second.from);
      ++m_perAddress[from];
    }
    held->second = Holder{from, now, named};
  } else {
    ++m_perAddress[from];
  }
  m_heardOrder.emplace(now, site);
}

void SiteAdmission::Release(uint32_t address) {
  const auto found = m_perAddress.find(address);
  if (found != m_perAddress.end() && --found->second == 0) m_perAddress.erase(found);
}

std::optional<uint32_t> SiteAdmission::LongestSilent(TimePoint now) const {
  if (m_heardOrder.empty() || !(now - m_heardOrder.begin()->first > m_silentAfter)) return std::nullopt;
  return m_heardOrder.begin()->second;
}

}  // namespace Orx::Zyl
