#pragma once
// Supervision of a service's registration with the broker: a periodic check
// on the service's scheduler that registers when the broker has been silent
// too long, and the handling of the broker's acknowledgements, registration
// requests and pings. PingReceiver fills in the work; this base holds the
// timings and the scheduler.

#include <cstdint>
#include <functional>
#include <memory>

#include "framework/IPingHandler.h"
#include "framework/IPriorityScheduler.h"
#include "messages/interfaces/System.h"

struct PingTimings {
  int checkPeriodMs = 3000;
  int registerTimeoutMs = 1000;
  // More silence than this since the last ping (or attempt) registers again.
  int silenceLimitMs = 9000;
  // Register requests that come less than this apart are one stream of
  // requests: the first registers, those while it is under way join it, and
  // the rest are answered by one more registration once the stream pauses
  // this long (or has gone on for requestStreamLimitMs).
  int requestPauseMs = 1000;
  int requestStreamLimitMs = 30000;
};

class PingHandler : public IPingHandler {
 public:
  using PingPtr = std::shared_ptr<Orx::Message::Messages::Interfaces::System::IPing>;
  // Nanoseconds of the steady clock; tests drive their own.
  using Clock = std::function<int64_t()>;

  PingHandler(std::shared_ptr<IPriorityScheduler> scheduler, PingTimings timings, Clock clock);
  ~PingHandler() override;
  PingHandler(const PingHandler&) = delete;
  PingHandler& operator=(const PingHandler&) = delete;

  // Schedules the check at once and then every check period for the
  // scheduler's whole life. The check holds this handler only weakly.
  void Start() override;
  void HandleMessage(const std::shared_ptr<Orx::Message::Messages::IOrxMessage>& message) override = 0;
  virtual void HandlePing(const PingPtr& ping) = 0;
  virtual void CheckPings(State state, const TaskPtr& task) = 0;

 protected:
  const std::shared_ptr<IPriorityScheduler> scheduler_;
  const PingTimings timings_;
  const Clock clock_;

 private:
  // Lets the periodic check find out that the handler is gone.
  std::shared_ptr<PingHandler*> self_;
};
