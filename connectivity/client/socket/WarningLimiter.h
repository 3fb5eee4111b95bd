#pragma once
// Warnings about refused input or failed sends, at most one per source (or
// destination) and minute. Hostile input comes from many sources, so the
// memory of who was warned about is bounded too, and with it the warnings:
// while every remembered source of one kind was warned about within the
// minute, a new source of that kind gets none. Those are counted, and the
// count written once the minute since the first of them is over (at the next
// warning asked about, of any kind). Each kind of key has a memory of its own,
// so a flood of one kind (refusals of made-up sites, say) never silences
// another (a genuine site giving its rows back).

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <utility>

#include "connectivity/client/socket/SocketLog.h"

namespace Orx::Zyl {

// What a warning is about, each kind keyed apart from the others: a device
// id may equal a site's bits or an address, and site 5 is no device 5. The
// kind is the key's top octet; devices are keyed by their id as it stands
// (kind 0).
namespace WarningKey {
inline constexpr unsigned kKindShift = 56;
inline constexpr uint64_t Of(uint8_t kind, uint64_t value) { return uint64_t{kind} << kKindShift | value; }
inline constexpr uint8_t KindOf(uint64_t key) { return static_cast<uint8_t>(key >> kKindShift); }

inline constexpr uint64_t Site(uint32_t key) { return Of(1, key); }
inline constexpr uint64_t Address(uint32_t ip) { return Of(2, ip); }
inline constexpr uint64_t Destination(uint32_t ip, uint16_t port) { return Of(3, uint64_t{ip} << 16 | port); }
// Who gives room back, apart from their refusals: a refusal warned about
// within the minute must not hide that room was given back.
// A site or source of the device table that gives its rows back.
inline constexpr uint64_t SourceGivesBack(uint32_t key) { return Of(4, key); }
// A datagram carrying the node's own id, by the address it came from.
inline constexpr uint64_t OwnId(uint32_t ip) { return Of(5, ip); }
// A device that gives its room in an answer back.
inline constexpr uint64_t DeviceGivesBack(uint32_t id) { return Of(6, id); }
// An address whose answers are bounded.
inline constexpr uint64_t BoundedAnswer(uint32_t ip) { return Of(7, ip); }
// A site of the intermediary that gives its place up.
inline constexpr uint64_t SiteGivesUp(uint32_t key) { return Of(8, key); }
// A source whose rows ask for role releases that are not sent.
inline constexpr uint64_t ReleaseRefused(uint32_t ip) { return Of(9, ip); }
// An address that spoke for an id it may not speak for.
inline constexpr uint64_t Speaker(uint32_t ip) { return Of(10, ip); }

// What the warnings of a kind are about, for the count of those left out.
inline const char* KindName(uint8_t kind) {
  static constexpr const char* kNames[] = {"devices",         "sites",      "addresses",       "destinations",
                                           "rows given back", "the own id", "room given back", "bounded answers",
                                           "places given up", "refused releases", "refused claims"};
  return kind < std::size(kNames) ? kNames[kind] : "other input";
}
}  // namespace WarningKey

class WarningLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  // Sources remembered per kind of key.
  static constexpr std::size_t kMaxSources = 256;
  static constexpr std::chrono::seconds kPeriod{60};

  // True when a warning about the source is due now (and notes it).
  bool Due(uint64_t source, Clock::time_point now = Clock::now()) {
    ReportLeftOut(now);
    return m_kinds[WarningKey::KindOf(source)].Due(source, now);
  }
  // Sources remembered, of every kind.
  std::size_t Size() const {
    std::size_t size = 0;
    for (const auto& [kind, memory] : m_kinds) size += memory.Size();
    return size;
  }

 private:
  // The sources of one kind warned about within the minute.
  class Memory {
   public:
    bool Due(uint64_t source, Clock::time_point now) {
      const auto found = m_last.find(source);
      if (found != m_last.end()) {
        if (now - found->second < kPeriod) return false;
        found->second = now;
        return true;
      }
      if (m_last.size() >= kMaxSources && now >= m_nextExpiry) {
        // Only once the earliest remembered warning can have expired: a flood
        // from new sources does not walk the whole memory for every datagram.
        // Times only move forward, so the earliest can only be later than noted.
        Clock::time_point earliest = Clock::time_point::max();
        for (auto it = m_last.begin(); it != m_last.end();) {
          if (now - it->second >= kPeriod) {
            it = m_last.erase(it);
          } else {
            earliest = std::min(earliest, it->second);
            ++it;
          }
        }
        m_nextExpiry = earliest == Clock::time_point::max() ? Clock::time_point::min() : earliest + kPeriod;
      }
      // Every remembered source was warned about within the minute: forgetting
      // one to take a new source would let a flood from many sources write a
      // warning for every datagram. At most kMaxSources warnings a minute.
      if (m_last.size() >= kMaxSources) {
        if (m_leftOut++ == 0) m_leftOutSince = now;
        return false;
      }
      m_last.emplace(source, now);
      return true;
    }
    std::size_t Size() const { return m_last.size(); }
    // The warnings left out since the first of them, once a minute has passed
    // since it; 0 before, and then until more are left out.
    std::size_t TakeLeftOut(Clock::time_point now) {
      if (m_leftOut == 0 || now - m_leftOutSince < kPeriod) return 0;
      return std::exchange(m_leftOut, 0);
    }

   private:
    std::size_t m_leftOut = 0;  // new sources refused for a full memory
    Clock::time_point m_leftOutSince;
    std::map<uint64_t, Clock::time_point> m_last;
    Clock::time_point m_nextExpiry = Clock::time_point::min();  // no warning remembered expires before it
  };

  void ReportLeftOut(Clock::time_point now) {
    for (auto& [kind, memory] : m_kinds) {
      if (const std::size_t leftOut = memory.TakeLeftOut(now))
        SocketLog("Warning: %zu warnings about %s were not written in the last minute or more: more than %zu "
                  "sources of them came within a minute",
                  leftOut, WarningKey::KindName(kind), kMaxSources);
    }
  }

  // At most 256 kinds: the memory stays bounded whatever keys come.
  std::map<uint8_t, Memory> m_kinds;
};

}  // namespace Orx::Zyl
