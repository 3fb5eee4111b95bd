#pragma once
// Warnings about refused input, at most one per source and minute. Hostile
// input comes from many sources, so the memory of who was warned about is
// bounded too: expired entries go first, then the oldest.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>

namespace Orx::Zyl {

class WarningLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMaxSources = 256;
  static constexpr std::chrono::seconds kPeriod{60};

  // True when a warning about the source is due now (and notes it).
  bool Due(uint64_t source, Clock::time_point now = Clock::now()) {
    const auto found = m_last.find(source);
    if (found != m_last.end()) {
      if (now - found->second < kPeriod) return false;
      found->second = now;
      return true;
    }
    if (m_last.size() >= kMaxSources) {
      for (auto it = m_last.begin(); it != m_last.end();) it = now - it->second >= kPeriod ? m_last.erase(it) : ++it;
    }
    if (m_last.size() >= kMaxSources) {
      auto oldest = m_last.begin();
      for (auto it = m_last.begin(); it != m_last.end(); ++it)
        if (it->second < oldest->second) oldest = it;
      m_last.erase(oldest);
    }
    m_last.emplace(source, now);
    return true;
  }
  std::size_t Size() const { return m_last.size(); }

 private:
  std::map<uint64_t, Clock::time_point> m_last;
};

}  // namespace Orx::Zyl
