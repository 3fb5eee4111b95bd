/*
 * Holds a ping handler's scheduler, timings and clock, and starts its periodic check at priority
 * 2.
 */
#include "framework/PingHandler.h"

#include "platform/Platform.h"

PingHandler::PingHandler(std::shared_ptr<IPriorityScheduler> scheduler, PingTimings timings, Clock clock)
    : scheduler_(std::move(scheduler)),
      timings_(timings),
      clock_(clock ? std::move(clock) : Clock([] { return static_cast<int64_t>(platform::SteadyNowNs()); })),
      self_(std::make_shared<PingHandler*>(this)) {}

PingHandler::~PingHandler() = default;

void PingHandler::Start() {
  std::weak_ptr<PingHandler*> weak = self_;
  scheduler_->SchedulePeriodicNow(2, timings_.checkPeriodMs, [weak](State state, const TaskPtr& task) {
    if (std::shared_ptr<PingHandler*> self = weak.lock()) (*self)->CheckPings(state, task);
  });
}
