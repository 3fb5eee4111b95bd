#pragma once
// One running connectivity client behind the context handle of the C
// interface: the routing service (receives the system-wide view, answers the
// queries) and the connectivity manager (announces the local device, runs
// the role logic, sends), which refers to the routing service for its whole
// life.

#include <memory>

#include "connectivity/client/manager/ZylManager.h"
#include "connectivity/client/routing/ZylUnits.h"

struct ZylContext {
  // Declared in the order of destruction's reverse: the manager goes first.
  std::unique_ptr<Orx::Zyl::RoutingServiceImpl> routing;
  std::unique_ptr<Orx::Zyl::ZylManagerImpl> manager;
  // What the start checks against the host's addresses (a repeater's plan).
  uint32_t deviceType = 0;
  uint32_t ip = 0;

  // The routing service is built first: its socket thread runs from then on.
  static std::unique_ptr<ZylContext> Create(const ZylLauncher& launcher);

  // True on either inner thread, that is inside one of this context's callbacks.
  bool OnOwnThread() const { return routing->IsOnServiceThread() || manager->IsOnServiceThread(); }
  // Starts the manager: 1 when the context takes part; 0, with an Error, for
  // a repeater that cannot take part in its site at this host's addresses
  // (RepeaterAddressFault). A start that fails
  // leaves nothing open (the routing socket too is closed, to be bound again
  // by the next start), so a context that reported 0 receives and calls back nothing.
  int Start();
  // Stops the manager, then the routing service; every running callback has
  // returned when it returns, and none is called afterwards.
  void Stop();
};
