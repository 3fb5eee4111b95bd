#pragma once
// How often an answer many times the size of the datagram that asked for it
// may reach one address: once per refresh period, whatever named the address
// (a site's agent row, a device's row or its datagram's source). A genuine
// node asks once per period and gets every answer; a datagram that names
// another address, or carries a forged source, cannot turn the node into an
// amplifier against it. Smaller answers are not bounded.
//
// The bound is kept per address as the time the next large answer is due
// (advanced one period from the later of that time and the answer's), so the
// answers to one address average at most one a period; one that comes up to
// a kEarlyFraction of a period before it is due still goes: a list that
// reached us a little sooner than the last must not lose its answer. The
// addresses remembered are bounded: while kMaxAddresses are, each due later
// than now, a new address gets no large answer. Sends that a datagram asks for by
// naming their destination, whatever their size, are bounded the same way
// (AllowsAny). Used on the owner's thread only.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace Orx::Zyl {

class ReflectionBound {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // An answer more than this many times its request's octets is bounded.
  static constexpr std::size_t kAmplification = 8;
  // Addresses a bound is kept for: three times the 300 places and 1,024
  // device rows an intermediary answers, so its own network never fills it.
  static constexpr std::size_t kMaxAddresses = 4096;
  // An answer this part of a period early (1/kEarlyFraction) still goes.
  static constexpr int kEarlyFraction = 5;

  explicit ReflectionBound(std::chrono::milliseconds period)
      : m_period(period), m_earlyAllowance(period / kEarlyFraction) {}

  // Whether an answer of answerOctets to a request of requestOctets may go to
  // the address now (and notes it).
  bool Allows(uint32_t address, std::size_t requestOctets, std::size_t answerOctets, TimePoint now) {
    if (answerOctets <= requestOctets * kAmplification) return true;
    return AllowsAny(address, now);
  }
  // Whether a bounded send may go to the address now (and notes it).
  bool AllowsAny(uint32_t address, TimePoint now) {
    auto found = m_due.find(address);
    if (found == m_due.end()) {
      if (m_due.size() >= kMaxAddresses) ForgetPast(now);
      if (m_due.size() >= kMaxAddresses) return false;
      m_due.emplace(address, now + m_period);
      return true;
    }
    if (now + m_earlyAllowance < found->second) return false;
    found->second = std::max(found->second, now) + m_period;
    return true;
  }
  std::size_t Remembered() const { return m_due.size(); }

 private:
  // An address whose next answer is due is no different from one never answered.
  void ForgetPast(TimePoint now) {
    if (now < m_nextForget) return;
    TimePoint earliest = TimePoint::max();
    for (auto it = m_due.begin(); it != m_due.end();) {
      if (it->second <= now) {
        it = m_due.erase(it);
      } else {
        earliest = std::min(earliest, it->second);
        ++it;
      }
    }
    // Nothing remembered is due before the earliest: a flood of new
    // addresses does not walk the memory for every answer.
    m_nextForget = earliest == TimePoint::max() ? TimePoint::min() : earliest;
  }

  std::chrono::milliseconds m_period;
  std::chrono::milliseconds m_earlyAllowance;
  std::unordered_map<uint32_t, TimePoint> m_due;
  TimePoint m_nextForget = TimePoint::min();
};

}  // namespace Orx::Zyl
