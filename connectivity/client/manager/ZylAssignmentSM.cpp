/*
 * Drives a repeater's role assignments with machines built on a shared base. OnEvent maps each
 * event to a next state. Entering a state with a pending request calls Request, which sends the
 * request through DoAction and arms a periodic timer. Entering a state without one calls Settle,
 * which stops the timer. Each expiry reaches OnExpiry, which resends the current state's request,
 * so a request repeats every period until the notification that settles it arrives.
 */
#include "connectivity/client/manager/ZylAssignmentSM.h"

#include <array>
#include <cstdint>
#include <initializer_list>

#include "connectivity/client/manager/ZylManager.h"
#include "connectivity/client/socket/Service.h"

namespace Orx::Zyl {

namespace {

// What a machine's timer carries: its kind and timeslot.
void* TimerContextOf(uint32_t kind, uint8_t timeslot) {
  // Puts the kind in the low byte and the timeslot above it, so kind 2 on timeslot 1 gives 0x102.
  // A kind must fit in 8 bits to stay apart from the timeslot.
  return reinterpret_cast<void*>(static_cast<uintptr_t>(kind | (static_cast<uint32_t>(timeslot) << 8)));
}

}  // namespace

// ---------------------------------------------------------------- base

ZYLAssignmentSMBase::ZYLAssignmentSMBase(ZylManagerImpl& manager, Service* service, uint32_t periodMs,
                                         uint32_t timerKind, uint8_t timeslot, uint32_t initialState)
    : m_state(initialState),
      m_timeslot(timeslot),
      m_manager(manager),
      m_service(service),
      m_periodMs(periodMs),
      m_timerKind(timerKind) {}

ZYLAssignmentSMBase::~ZYLAssignmentSMBase() { StopTimer(); }

void ZYLAssignmentSMBase::OnTimer(QASTimer*) { OnExpiry(); }

void ZYLAssignmentSMBase::StartTimer() {
  // Stopping first keeps at most one timer per machine, so a repeated request replaces the older
  // timer.
  StopTimer();
  // A timer that cannot be made leaves the request unrepeated until the next event.
  if (m_service != nullptr) m_timer = m_service->createTimer(m_periodMs, TimerContextOf(m_timerKind, m_timeslot));
}

void ZYLAssignmentSMBase::StopTimer() {
  if (m_timer == nullptr) return;
  m_timer->cancel();
  m_timer->release();
  m_timer = nullptr;
}

void ZYLAssignmentSMBase::Request(uint32_t state, uint32_t action) {
  m_state = state;
  // The timer restarts after the send, so the next repeat comes a full period later.
  DoAction(action);
  StartTimer();
}

void ZYLAssignmentSMBase::Settle(uint32_t state) {
  m_state = state;
  StopTimer();
}

// ---------------------------------------------------------------- role machine

namespace {

// The next state of each (input, state); 0 ignores the input. Moving to a
// state with a pending request sends that request and starts the timer;
// moving to no role or to a held role stops it.
using RoleTable = std::array<std::array<uint8_t, ZYLRoleAssignmentSM::kStateCount + 1>, 13>;

struct RoleRule {
  uint8_t input;
  uint8_t to;
  std::initializer_list<uint8_t> from;
};

const RoleTable& RoleTransitions() {
  // Built once, on first use, into a zero-filled table indexed [input][state]. Row index 0 is
  // unused because states start at 1.
  static const RoleTable table = [] {
    // Inputs in the machine's order: want gux site, gux system, pov site, pov
    // system, none; held gux site, gux system, pov site, pov system; released
    // gux site, gux system, pov site, pov system.
    const RoleRule rules[] = {
        {0, 2, {1, 2, 3, 7, 10, 11, 14, 15, 16, 17}},
        {0, 18, {4, 8, 12, 18, 19}},
        {0, 20, {5, 9, 13, 20, 21}},
        {1, 3, {1, 2, 3, 6, 10, 11, 14, 15, 16, 17}},
        {1, 19, {4, 8, 12, 18, 19}},
        {1, 21, {5, 9, 13, 20, 21}},
        {2, 4, {1, 4, 5, 9, 12, 13, 18, 19, 20, 21}},
        {2, 14, {2, 6, 10, 14, 15}},
        {2, 16, {3, 7, 11, 16, 17}},
        {3, 5, {1, 4, 5, 8, 12, 13, 18, 19, 20, 21}},
        {3, 15, {2, 6, 10, 14, 15}},
        {3, 17, {3, 7, 11, 16, 17}},
        {4, 10, {2, 6, 10, 14, 15}},
        {4, 11, {3, 7, 11, 16, 17}},
        {4, 12, {4, 8, 12, 18, 19}},
        {4, 13, {5, 9, 13, 20, 21}},
        {5, 6, {2}},
        {6, 7, {3}},
        {7, 8, {4}},
        {8, 9, {5}},
        {9, 1, {10}},
        {9, 4, {14}},
        {9, 5, {15}},
        {10, 1, {11}},
        {10, 4, {16}},
        {10, 5, {17}},
        {11, 1, {12}},
        {11, 2, {18}},
        {11, 3, {19}},
        {12, 1, {13}},
        {12, 2, {20}},
        {12, 3, {21}},
    };
    RoleTable t{};
    for (const RoleRule& rule : rules)
      for (uint8_t from : rule.from) t[rule.input][from] = rule.to;
    return t;
  }();
  return table;
}


}  // namespace

ZYLRoleAssignmentSM::ZYLRoleAssignmentSM(ZylManagerImpl& manager, Service* service, uint32_t periodMs,
                                         uint8_t timeslot)
    : ZYLAssignmentSMBase(manager, service, periodMs, kTimerRole, timeslot, 1) {}

uint32_t ZYLRoleAssignmentSM::PendingAction(uint32_t state) {
  static constexpr std::array<uint8_t, kStateCount + 1> kPending = {
      0, 0, 1, 3, 5, 7, 0, 0, 0, 0, 2, 4, 6, 8, 2, 2, 4, 4, 6, 6, 8, 8};
  return state <= kStateCount ? kPending[state] : 0;
}

ZYLRoleAssignmentSM::Input ZYLRoleAssignmentSM::InputOfMask(uint32_t mask) const {
  if (m_timeslot == 1) {
    // Exactly one role bit and one scope bit must be set. For example, 0x240 (bits 6 and 9) means
    // gux site, while bit 9 alone, or gux together with pov, is ignored. No masked bit at all
    // means wanting no role.
    switch (mask & 0x650) {  // bits 4 (pov), 6 (gux), 9 (site), 10 (system)
      case 0x240:
        return kWantGuxSite;
      case 0x440:
        return kWantGuxSystem;
      case 0x210:
        return kWantPovSite;
      case 0x410:
        return kWantPovSystem;
      case 0:
        return kWantNone;
      default:
        return kIgnored;
    }
  }
  // Other timeslots know only gux, so the mask never asks them for pov.
  switch (mask & 0x1880) {  // bits 7 (gux), 11 (site), 12 (system)
    case 0x880:
      return kWantGuxSite;
    case 0x1080:
      return kWantGuxSystem;
    case 0:
      return kWantNone;
    default:
      return kIgnored;
  }
}

ZYLRoleAssignmentSM::Input ZYLRoleAssignmentSM::InputOfNote(uint32_t roleType, uint32_t option,
                                                             uint32_t action) const {
  const bool pov = roleType == kRoleTypePov;
  // A gux note counts only when its role type is this timeslot plus one, while a pov note counts
  // on any timeslot. Option 1 means site; any other option means system.
  if (!pov && roleType != m_timeslot + 1u) return kIgnored;
  const bool site = option == 1;
  if (action == kNoteHeld)
    return pov ? (site ? kPovHeldSite : kPovHeldSystem) : (site ? kGuxHeldSite : kGuxHeldSystem);
  if (action == kNoteReleased)
    return pov ? (site ? kPovReleasedSite : kPovReleasedSystem) : (site ? kGuxReleasedSite : kGuxReleasedSystem);
  return kIgnored;
}

void ZYLRoleAssignmentSM::OnEvent(uint32_t event, uint32_t value, uint32_t option, uint32_t action) {
  if (event == kSmEventRoleMask)
    Apply(InputOfMask(value));
  else if (event == kSmEventRoleNote)
    Apply(InputOfNote(value, option, action));
}

void ZYLRoleAssignmentSM::Apply(Input input) {
  if (input == kIgnored || m_state == 0 || m_state > kStateCount) return;
  // Example: with gux site held (6), wanting pov site leads to 14, whose code 2 gives up gux site.
  // The gux-site release note then leads to 4, whose code 5 takes pov site, and the pov-site held
  // note settles the machine in 8.
  const uint8_t next = RoleTransitions()[input][m_state];
  if (next == 0) return;
  const uint32_t action = PendingAction(next);
  if (action != 0)
    Request(next, action);
  else
    Settle(next);
}

void ZYLRoleAssignmentSM::OnExpiry() {
  const uint32_t action = PendingAction(m_state);
  // Held states and no role run no timer: a late expiry there does nothing.
  if (action == 0) return;
  Request(m_state, action);
}

void ZYLRoleAssignmentSM::DoAction(uint32_t code) {
  if (code < 1 || code > 8) return;
  // Within each group of four, positions 1 and 2 are site and 3 and 4 are system. Odd codes take a
  // role and even codes give one up. For example, 6 is pov, 6 % 4 = 2 makes it site, and even
  // makes it give up.
  const bool site = code % 4 == 1 || code % 4 == 2;
  const bool assign = code % 2 == 1;
  if (code <= 4)
    m_manager.SendGuxAssignment(nullptr, site, m_timeslot, assign);
  else
    m_manager.SendPovAssignment(nullptr, site, assign);
}

// ---------------------------------------------------------------- site trunk-controller machine

ZYLSiteTCAssignmentSM::ZYLSiteTCAssignmentSM(ZylManagerImpl& manager, Service* service, uint32_t periodMs)
    : ZYLAssignmentSMBase(manager, service, periodMs, kTimerSite, 0, kNotHeld) {}

void ZYLSiteTCAssignmentSM::OnEvent(uint32_t event, uint32_t value, uint32_t, uint32_t) {
  if (event == kSmEventSiteTcWanted) {
    if (value != 0) {
      // A repeated wish in a matching state changes nothing, so it does not restart the timer.
      if (m_state == kNotHeld || m_state == kReleasing) Request(kAssigning, 1);
    } else if (m_state == kAssigning || m_state == kHeld) {
      Request(kReleasing, 2);
    }
  } else if (event == kSmEventSiteTcNote) {
    // Only a note matching the pending direction settles the machine. A held note arriving while
    // releasing is ignored, and the release keeps repeating.
    if (value == kNoteHeld && m_state == kAssigning)
      Settle(kHeld);
    else if (value == kNoteReleased && m_state == kReleasing)
      Settle(kNotHeld);
  }
}

void ZYLSiteTCAssignmentSM::OnExpiry() {
  if (m_state == kAssigning)
    Request(kAssigning, 1);
  else if (m_state == kReleasing)
    Request(kReleasing, 2);
}

void ZYLSiteTCAssignmentSM::DoAction(uint32_t code) {
  if (code == 1 || code == 2) m_manager.SendTcAssignment(code == 1, true);
}

}  // namespace Orx::Zyl
