#pragma once
// One device as the connectivity manager hears it directly: its last row,
// the refresh count that expires it, and the items pending for it. No lock:
// the manager uses it under its own mutex.
//
// Traits (see DeviceTable.h) also give:
//   static bool Equal(const Row&, const Row&);   every member, the descriptor included

#include <chrono>
#include <cstdint>
#include <memory>

#include "connectivity/client/routing/DeviceValues.h"

namespace Orx::Zyl {

// An item pending for a device; the entry owns the list.
struct PendingItem {
  virtual ~PendingItem() = default;
  std::unique_ptr<PendingItem> next;
};

// What an update of a device's row changed: nothing, the row but not its
// status, or its status from one value to another (one code per pair of
// DeviceStatusValue).
enum StatusTransition : uint8_t {
  kRowUnchanged = 0,
  kRowChanged = 1,
  kActiveToInactive = 2,
  kActiveToStandby = 3,
  kInactiveToActive = 4,
  kInactiveToStandby = 5,
  kStandbyToActive = 6,
  kStandbyToInactive = 7,
  kActiveToDegraded = 8,
  kDegradedToActive = 9,
  kStandbyToDegraded = 10,
  kDegradedToStandby = 11,
  kInactiveToDegraded = 12,
  kDegradedToInactive = 13,
};

// Whether the update changed the device's status.
constexpr bool IsStatusTransition(StatusTransition code) { return code >= kActiveToInactive; }

// The transition of a change of device status (old status, new status);
// kRowChanged for a pair outside the statuses or an unchanged status.
StatusTransition StatusTransitionCode(uint32_t oldStatus, uint32_t newStatus);

template <class Traits>
class BasicDeviceEntry {
 public:
  using Row = typename Traits::Row;

  static std::unique_ptr<BasicDeviceEntry> Create(const Row& row, uint8_t missLimit) {
    return std::unique_ptr<BasicDeviceEntry>(new BasicDeviceEntry(Traits::Copy(row), missLimit));
  }
  ~BasicDeviceEntry() {
    // Unlinked one by one: a long list must not recurse.
    while (m_pending) m_pending = std::move(m_pending->next);
  }

  // kRowUnchanged for an equal row; else kRowChanged, or the status's transition.
  StatusTransition Update(const Row& row) {
    m_refreshed = true;
    if (Traits::Equal(*m_row, row)) return kRowUnchanged;
    const uint32_t oldStatus = Traits::DeviceStatus(*m_row);
    const uint32_t newStatus = Traits::DeviceStatus(row);
    m_row = Traits::Copy(row);
    return oldStatus != newStatus ? StatusTransitionCode(oldStatus, newStatus) : kRowChanged;
  }

  // Once per refresh period: true when missLimit periods passed without Update.
  bool Tick() {
    if (m_refreshed) {
      m_refreshed = false;
      m_missCount = 0;
      return false;
    }
    ++m_missCount;
    return m_missCount >= m_missLimit;
  }

  // Appends one item (its own link empty) in constant time: a device that
  // keeps making requests must not make each one walk the list.
  void AppendPending(std::unique_ptr<PendingItem> item) {
    PendingItem* added = item.get();
    (m_lastPending != nullptr ? m_lastPending->next : m_pending) = std::move(item);
    m_lastPending = added;
  }

  // Removes the first pending item, if any.
  void PopPending() {
    if (!m_pending) return;
    m_pending = std::move(m_pending->next);
    if (!m_pending) m_lastPending = nullptr;
  }

  // Removes every pending item after the first.
  void DropPendingAfterFirst() {
    if (!m_pending) return;
    while (m_pending->next) m_pending->next = std::move(m_pending->next->next);
    m_lastPending = m_pending.get();
  }

  // Replaces the row copy, leaving the refresh state as it is.
  void ReplaceRow(const Row& row) { m_row = Traits::Copy(row); }
  const Row& row() const { return *m_row; }
  const PendingItem* pending() const { return m_pending.get(); }
  const PendingItem* lastPending() const { return m_lastPending; }

 private:
  BasicDeviceEntry(std::unique_ptr<Row> row, uint8_t missLimit) : m_missLimit(missLimit), m_row(std::move(row)) {}

  std::unique_ptr<PendingItem> m_pending;
  PendingItem* m_lastPending = nullptr;  // the tail of m_pending
  uint8_t m_missCount = 0;
  uint8_t m_missLimit;
  bool m_refreshed = true;
  std::unique_ptr<Row> m_row;
};

}  // namespace Orx::Zyl
