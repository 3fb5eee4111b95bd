// The service host's start and stop, alone: each case a script of the calls
// the service main, the control handler, the MicroserviceThread and the
// ServiceThread make, and what each call answered and reported.

#include "servicehost/ServiceLifecycle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ServiceHostTestSupport.h"
#include "platform/ServiceControl.h"
#include "servicehost/OrxWindowsMicroservice.h"

using namespace servicehost_test;

namespace {

using Outcome = ServiceLifecycle::StopOutcome;

constexpr uint32_t kStopHint = 15;

const char* OutcomeText(Outcome outcome) {
  switch (outcome) {
    case Outcome::kNone: return "none";
    case Outcome::kStopRunning: return "stop-running";
    case Outcome::kEndStart: return "end-start";
  }
  return "?";
}

// A lifecycle whose reports go into the same record as the script's answers.
struct Scripted {
  explicit Scripted(std::chrono::milliseconds childWait = std::chrono::milliseconds(5000))
      : lifecycle(
            [this](uint32_t state, uint32_t code, uint32_t hint) {
              Note("report " + std::to_string(state) + " " + std::to_string(code) + " " + std::to_string(hint));
            },
            kStopHint, childWait) {}
  void Note(const std::string& entry) {
    std::lock_guard<std::mutex> lock(mutex);
    record.push_back(entry);
  }
  std::vector<std::string> Record() {
    std::lock_guard<std::mutex> lock(mutex);
    return record;
  }
  // A stop or shutdown control; `error`: the service failed before it.
  Outcome Stop(bool mayEndStart, bool error = false) {
    return lifecycle.Control(true, error, mayEndStart, [this](uint32_t state, Outcome outcome) {
      Note(std::string("stop seen ") + std::to_string(state) + " " + OutcomeText(outcome));
    });
  }

  std::mutex mutex;
  std::vector<std::string> record;
  ServiceLifecycle lifecycle;
};

std::shared_ptr<IServe> Launched() {
  return std::make_shared<FakeLaunched>(std::make_shared<Orx::Service::WindowsService::OrxWindowsMicroservice>());
}

TEST(ServiceLifecycleTest, EveryThreadsCallsInTurn) {
  // Steps: start (START_PENDING 300), pending (START_PENDING 290 unless the
  // start ended), running (RUNNING unless the start ended), stop (a stop
  // that may end the start, as on Linux), stop-windows (one that may not),
  // stop-after-failure, interrogate, thread-ended, thread-ended-after-failure,
  // stopped-error (STOPPED with code 8), final (the final STOPPED),
  // final-failed (the final STOPPED after a failure), say (a line that the
  // service runs, noted as "said"),
  // stopping (the stopping event), nobody-waits (the bus's start event),
  // bus-begin, bus-ended, bus-launching, bus-ok, bus-fail, bus-failed,
  // admit, close-gate (1: the launched service came back), wait-bus (go,
  // failed or stopped), may-child, child-begin, child-end, cut-short,
  // stop-reported (1: a STOP_PENDING time is kept). Answers: 1 or 0.
  struct Case {
    const char* name;
    std::string steps;
    std::vector<std::string> want;
  };
  const std::string start = "report 2 0 300";
  const std::string stopPending = "report 3 0 15";
  const Case cases[] = {
      {"a stop while starting ends the start: no START_PENDING or RUNNING after it",
       "start stop pending running stop stop-reported",
       {start, "stop seen 2 end-start", stopPending, "0", "0", "stop seen 3 none", "1"}},
      {"where the start cannot be stopped (Windows) the stop is only seen, and the running service stops",
       "start stop-windows pending running stop-windows stop-windows",
       {start, "stop seen 2 none", "report 2 0 290", "1", "report 4 0 0", "1", "stop seen 4 stop-running",
        stopPending, "stop seen 3 none"}},
      {"after a failure the stop ends the start without STOP_PENDING, once",
       "start stop-after-failure running stop-after-failure stop-reported",
       {start, "stop seen 2 end-start", "0", "stop seen 2 none", "0"}},
      {"a control that is no stop changes nothing", "start running interrogate pending",
       {start, "report 4 0 0", "1", "stop seen 4 none", "report 2 0 290", "1"}},
      {"the ServiceThread's end: STOP_PENDING once, then STOPPED once",
       "start running thread-ended thread-ended final final",
       {start, "report 4 0 0", "1", stopPending, "report 1 0 0", "1", "0"}},
      {"after a failure neither STOP_PENDING nor STOPPED", "start running thread-ended-after-failure final",
       {start, "report 4 0 0", "1"}},
      {"STOPPED with an error code is the last report", "start stopped-error final",
       {start, "report 1 8 0", "0"}},
      {"the bus service's launch begins only before the stop", "stopping bus-begin", {"0"}},
      {"a closed gate begins no launch either", "close-gate bus-begin", {"0", "0"}},
      {"launched, then stopped: the stop takes it, once", "bus-begin bus-launching bus-ended bus-launching admit "
       "close-gate close-gate", {"1", "1", "0", "1", "1", "0"}},
      {"stopped, then launched: refused, its run command stops it", "bus-begin close-gate admit", {"1", "0", "0"}},
      {"the wait for the launch: launched", "bus-begin bus-ok wait-bus bus-failed", {"1", "go", "0"}},
      {"the wait for the launch: it failed", "bus-begin bus-fail bus-ok wait-bus bus-failed", {"1", "failed", "1"}},
      {"the wait for the launch: the stop came while it was pending", "bus-begin stopping wait-bus", {"1", "stopped"}},
      {"the wait for the launch: nobody waits for it", "nobody-waits wait-bus", {"go"}},
      {"the wait for the launch: launched before the stop", "bus-ok stopping wait-bus", {"go"}},
      {"a start that a stop ended: cut short, no child after it",
       "start may-child child-begin child-end stop may-child child-begin cut-short",
       {start, "1", "1", "stop seen 2 end-start", stopPending, "0", "0", "1"}},
      {"the wait for the launch that a stop ended cuts the start short", "start stop wait-bus cut-short",
       {start, "stop seen 2 end-start", stopPending, "stopped", "1"}},
      {"a stop of the running service closes the creation of what is left of the start",
       "start running stop may-child child-begin cut-short",
       {start, "report 4 0 0", "1", "stop seen 4 stop-running", stopPending, "0", "0", "1"}},
      {"a line saying the service runs comes only before the stop", "start say stop say",
       {start, "said", "1", "stop seen 2 end-start", stopPending, "0"}},
      {"nor once the stop began (a failure)", "start stopping say", {start, "0"}},
      {"a start that failed is reported STOPPED with its exit code, once",
       "start thread-ended-after-failure final-failed final-failed",
       {start, "report 1 1066 0", "1", "0"}},
      {"also when a stop came as it failed", "start stop-after-failure final-failed",
       {start, "stop seen 2 end-start", "report 1 1066 0", "1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted s;
    ServiceLifecycle& l = s.lifecycle;
    std::istringstream steps(c.steps);
    const auto answer = [&s](bool value) { s.Note(value ? "1" : "0"); };
    for (std::string step; steps >> step;) {
      if (step == "start") {
        l.Report(platform::kServiceStartPending, 0, 300);
      } else if (step == "pending") {
        answer(l.ReportStart(platform::kServiceStartPending, 290));
      } else if (step == "running") {
        answer(l.ReportStart(platform::kServiceRunning, 0));
      } else if (step == "stop") {
        s.Stop(true);
      } else if (step == "stop-windows") {
        s.Stop(false);
      } else if (step == "stop-after-failure") {
        s.Stop(true, true);
      } else if (step == "interrogate") {
        l.Control(false, false, true, [&s](uint32_t state, Outcome outcome) {
          s.Note(std::string("stop seen ") + std::to_string(state) + " " + OutcomeText(outcome));
        });
      } else if (step == "thread-ended") {
        l.ServiceThreadEnded(false);
      } else if (step == "thread-ended-after-failure") {
        l.ServiceThreadEnded(true);
      } else if (step == "stopped-error") {
        l.ReportStoppedWithError(8);
      } else if (step == "final") {
        const bool failed = c.steps.find("after-failure") != std::string::npos;
        const bool reported = l.ReportFinalStopped(failed);
        if (!failed) answer(reported);
      } else if (step == "final-failed") {
        answer(l.ReportFinalStopped(true));
      } else if (step == "say") {
        answer(l.UnlessStopping([&s] { s.Note("said"); }));
      } else if (step == "stopping") {
        l.StopBegan();
      } else if (step == "nobody-waits") {
        l.NobodyWaitsForBus();
      } else if (step == "bus-begin") {
        answer(l.BeginBusLaunch());
      } else if (step == "bus-ended") {
        l.BusLaunchEnded();
      } else if (step == "bus-launching") {
        answer(l.BusLaunching());
      } else if (step == "bus-ok") {
        l.SetBusLaunch(true);
      } else if (step == "bus-fail") {
        l.SetBusLaunch(false);
      } else if (step == "bus-failed") {
        answer(l.BusLaunchFailed());
      } else if (step == "admit") {
        answer(l.AdmitBus(Launched()));
      } else if (step == "close-gate") {
        answer(l.CloseBusGate() != nullptr);
      } else if (step == "wait-bus") {
        const ServiceLifecycle::BusWait wait = l.WaitForBusLaunch();
        s.Note(wait == ServiceLifecycle::BusWait::kGoOn ? "go"
               : wait == ServiceLifecycle::BusWait::kFailed ? "failed"
                                                            : "stopped");
      } else if (step == "may-child") {
        answer(l.MayStartChild());
      } else if (step == "child-begin") {
        answer(l.BeginChildCreation());
      } else if (step == "child-end") {
        l.EndChildCreation();
      } else if (step == "cut-short") {
        answer(l.StartCutShort());
      } else if (step == "stop-reported") {
        answer(l.StopReportedAt().has_value());
      } else {
        FAIL() << "unknown step " << step;
      }
    }
    EXPECT_EQ(s.Record(), c.want);
  }
}

// A stop that comes while a child is being created is taken once the
// creation has ended, and no creation begins while it waits: the child
// under way is the last, and starts before the stop, not after it.
TEST(ServiceLifecycleTest, AStopWhileAChildIsCreatedIsTakenOnceTheCreationEnded) {
  Scripted s;
  ServiceLifecycle& l = s.lifecycle;
  l.Report(platform::kServiceStartPending, 0, 300);
  ASSERT_TRUE(l.BeginChildCreation());
  std::atomic<bool> stopped{false};
  std::thread stop([&] {
    s.Stop(true);
    stopped = true;
  });
  for (int k = 0; k < 5000 && l.StopsWaiting() == 0; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(l.StopsWaiting(), 1) << "the stop waits for the creation";
  std::atomic<int> next{-1};
  std::thread nextChild([&] { next = l.BeginChildCreation() ? 1 : 0; });
  // Once the next creation is known to wait, nothing may have moved.
  for (int k = 0; k < 5000 && l.CreationsWaiting() == 0; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(l.CreationsWaiting(), 1) << "the next creation waits for the stop";
  EXPECT_FALSE(stopped.load());
  EXPECT_EQ(next.load(), -1) << "no creation begins while a stop waits";
  s.Note("created");
  l.EndChildCreation();
  stop.join();
  nextChild.join();
  EXPECT_EQ(next.load(), 0);
  EXPECT_EQ(s.Record(), (std::vector<std::string>{"report 2 0 300", "created", "stop seen 2 end-start",
                                                  "report 3 0 15"}));
  EXPECT_TRUE(l.StartCutShort());
}

// A creation that does not end holds the stop no longer than its bound.
TEST(ServiceLifecycleTest, ACreationThatHangsHoldsTheStopOnlyForItsBound) {
  Scripted s(std::chrono::milliseconds(100));
  ServiceLifecycle& l = s.lifecycle;
  l.Report(platform::kServiceStartPending, 0, 300);
  ASSERT_TRUE(l.BeginChildCreation());
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(s.Stop(true), Outcome::kEndStart);
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_GE(took, std::chrono::milliseconds(100));
  EXPECT_LT(took, std::chrono::seconds(5));
  l.EndChildCreation();
  EXPECT_FALSE(l.BeginChildCreation());
}

}  // namespace
