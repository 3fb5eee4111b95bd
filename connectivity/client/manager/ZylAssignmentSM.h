#pragma once
// The assignment state machines of a repeater: one role machine per timeslot
// (gux or pov, site or system trunking) and one for the site trunk-controller
// role. The network's lists say which roles the local device should hold;
// the local radio functions' role notifications say which it holds. A machine
// drives the one towards the other with role assignments to the local device,
// repeats its pending request every period until the notification that ends
// it arrives, and releases a role before it assigns another.
//
// Everything runs on the manager's service thread (events from the receive
// path and the refresh, expiries through the manager's OnTimer under
// "ZYLMut"); the machines hold no lock of their own.

#include <cstdint>

namespace Orx::Zyl {

class ZylManagerImpl;
class Service;
class QASTimer;

// Events of OnEvent.
enum ZylSmEvent : uint32_t {
  kSmEventRoleMask = 1,      // value: the 13 role bits of the local row (bit i = 1 << i)
  kSmEventRoleNote = 2,      // value: role type; option; action
  kSmEventSiteTcWanted = 3,  // value: the site trunk-controller bit of the local row
  kSmEventSiteTcNote = 4,    // value: the notification's action
};

class ZYLAssignmentSMBase {
 public:
  ZYLAssignmentSMBase(ZylManagerImpl& manager, Service* service, uint32_t periodMs, uint32_t timerKind,
                      uint8_t timeslot, uint32_t initialState);
  virtual ~ZYLAssignmentSMBase();
  ZYLAssignmentSMBase(const ZYLAssignmentSMBase&) = delete;
  ZYLAssignmentSMBase& operator=(const ZYLAssignmentSMBase&) = delete;

  virtual void OnTimer(QASTimer* timer);
  virtual void OnEvent(uint32_t event, uint32_t value, uint32_t option = 0, uint32_t action = 0) = 0;
  virtual void DoAction(uint32_t code) = 0;
  virtual void OnExpiry() = 0;
  void StartTimer();
  void StopTimer();

  uint32_t State() const { return m_state; }
  uint8_t Timeslot() const { return m_timeslot; }
  // Whether this is the machine's armed timer (an expiry of an older one is ignored).
  bool Holds(const QASTimer* timer) const { return timer != nullptr && timer == m_timer; }
  bool TimerArmed() const { return m_timer != nullptr; }

 protected:
  // Moves to a state whose request is pending: send it, (re)start the timer.
  void Request(uint32_t state, uint32_t action);
  // Moves to a state without a pending request: stop the timer.
  void Settle(uint32_t state);

  uint32_t m_state;
  uint8_t m_timeslot;
  ZylManagerImpl& m_manager;
  Service* m_service;
  QASTimer* m_timer = nullptr;
  uint32_t m_periodMs;
  uint32_t m_timerKind;
};

class ZYLRoleAssignmentSM final : public ZYLAssignmentSMBase {
 public:
  // States 1 to 21: 1 no role; 2-5 assigning (gux site, gux system, pov site,
  // pov system); 6-9 held (same order); 10-13 releasing, then no role; 14-21
  // releasing one role, then assigning the other.
  static constexpr uint32_t kStateCount = 21;

  ZYLRoleAssignmentSM(ZylManagerImpl& manager, Service* service, uint32_t periodMs, uint8_t timeslot);
  void OnEvent(uint32_t event, uint32_t value, uint32_t option = 0, uint32_t action = 0) override;
  // Codes 1-4 gux of this timeslot, 5-8 pov: take site, give up site, take
  // system, give up system. Other codes send nothing.
  void DoAction(uint32_t code) override;
  void OnExpiry() override;

  // The request a state repeats (0 for states without one).
  static uint32_t PendingAction(uint32_t state);

 private:
  enum Input : uint8_t {
    kWantGuxSite,
    kWantGuxSystem,
    kWantPovSite,
    kWantPovSystem,
    kWantNone,
    kGuxHeldSite,
    kGuxHeldSystem,
    kPovHeldSite,
    kPovHeldSystem,
    kGuxReleasedSite,
    kGuxReleasedSystem,
    kPovReleasedSite,
    kPovReleasedSystem,
    kInputCount,
    kIgnored = kInputCount,
  };
  Input InputOfMask(uint32_t mask) const;
  Input InputOfNote(uint32_t roleType, uint32_t option, uint32_t action) const;
  void Apply(Input input);
};

class ZYLSiteTCAssignmentSM final : public ZYLAssignmentSMBase {
 public:
  enum SiteState : uint32_t { kNotHeld = 1, kAssigning = 2, kHeld = 3, kReleasing = 4 };

  ZYLSiteTCAssignmentSM(ZylManagerImpl& manager, Service* service, uint32_t periodMs);
  void OnEvent(uint32_t event, uint32_t value, uint32_t option = 0, uint32_t action = 0) override;
  // 1 take the site trunk-controller role, 2 give it up; others nothing.
  void DoAction(uint32_t code) override;
  void OnExpiry() override;
};

}  // namespace Orx::Zyl
