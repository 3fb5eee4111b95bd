/*
 * Exercises PriorityMessageService, which wraps an IServe and passes most calls straight through
 * to it. It runs the inner service's Launch and its message handling on its own "Service Thread",
 * and queues each incoming message by the priority its IMessagePriorityMap gives before handing it
 * on. FakeService records every call it gets under a mutex, because calls come from both the test
 * thread and the service thread. OnServiceThread and the promises in the tests block the test
 * thread until the service thread has done its part. Messages sent before Launch stay queued, so
 * those tests see the scheduler's order alone.
 */
#include "framework/PriorityMessageService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Logger.h"
#include "foundation/ThreadUtil.h"
#include "framework/MessageAttributes.h"
#include "framework/MessagePriorityMap.h"
#include "framework/Transaction.h"
#include "messages/concrete/AckMessage.h"
#include "messages/concrete/LogMessage.h"
#include "messages/concrete/Register.h"
#include "tests/framework/FrameworkTestSupport.h"

namespace {

namespace M = Orx::Message::Messages;

using MessagePtr = IServe::MessagePtr;

// Records what reaches it; handles messages by calling `onMessage` (on the
// service thread).
class FakeService : public IServe {
 public:
  FakeService() : id_(orx_test::MakeId(0x40)) {}
  // onDestroyed lets a test see when the last reference to the inner service is gone, and on which
  // thread that happened.
  ~FakeService() override {
    if (onDestroyed) onDestroyed();
  }

  const boost::uuids::uuid& GetServiceId() const override { return id_; }
  const std::string& GetServiceName() const override { return name_; }
  int GetServiceType() const override { return 42; }
  // The thread's name is recorded so a test can check that the decorator called Launch on the
  // service thread. Transaction::Init sends outgoing messages into `sent` and numbers them from
  // `counter`.
  void Launch() override {
    Record("Launch on " + GetThreadName());
    // What the base service does in its Launch.
    Transaction::Init([this](const Transaction::OutgoingPtr& m) { sent.push_back(m); }, counter, id_);
  }
  void Start() override { Record("Start"); }
  void Wait() override { Record("Wait"); }
  // The decorator's answer to an unforced Stop follows this value. It is read atomically because
  // Stop may come from the test thread or from the service thread.
  bool Stop(bool force) override {
    Record(force ? "Stop(force)" : "Stop");
    return agreeToStop.load();
  }
  bool IsStopping() const override { return false; }
  void SetBridgeId(uint32_t bridgeId) override { Record("SetBridgeId " + std::to_string(bridgeId)); }
  void SetConfig(std::shared_ptr<Orx::Common::TreeConfig> config) override { Record("SetConfig"); }
  void HandleMessage(const MessagePtr& message) override {
    Record("HandleMessage " + M::MessageTypeName(message->GetType()));
    if (onMessage) onMessage(message);
  }
  void SetSendFunction(SendFunction send) override { Record("SetSendFunction"); }
  void SetMessagePriorities(IMessagePriorityMap& priorities) override { Record("SetMessagePriorities"); }
  // Keeps the scheduler for comparison, then runs onSetScheduler. This lets a test act in the
  // middle of the decorator's Launch, before the inner Launch is called.
  void SetScheduler(std::shared_ptr<IPriorityScheduler> s) override {
    Record("SetScheduler");
    scheduler = std::move(s);
    if (onSetScheduler) onSetScheduler();
  }
  void OnMessageDropped(State state, const MessagePtr& message) override { Record("OnMessageDropped"); }
  // The state is recorded as its int value, so Registered shows as 2 and PingsLost as 4 in
  // PassesOtherOperationsToTheInnerService.
  void SetRegistrationState(RegistrationState state) override {
    Record("SetRegistrationState " + std::to_string(static_cast<int>(state)));
  }
  void RegistrationStateChanged(RegistrationState state) override {
    Record("RegistrationStateChanged " + std::to_string(static_cast<int>(state)));
  }
  std::vector<int> GetCategories() const override { return {8, 3}; }

  // Returns a copy taken under the lock, so the test can read it while the service thread may
  // still be recording.
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  void ClearCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
  }

  std::atomic<bool> agreeToStop{true};
  // Called on the service thread from HandleMessage. Set it before the message it should see is
  // sent, so that it is not changed while the service thread reads it.
  std::function<void(const MessagePtr&)> onMessage;
  std::function<void()> onDestroyed;
  std::function<void()> onSetScheduler;
  std::shared_ptr<IPriorityScheduler> scheduler;
  // Shared with Transaction::Init in Launch and starting at 0. The first transaction this service
  // sends therefore gets id 1, which ResponsesToOpenTransactionsDoNotReachTheService relies on.
  Transaction::Counter counter = std::make_shared<std::atomic<int32_t>>(0);
  std::vector<Transaction::OutgoingPtr> sent;  // service thread only

 private:
  void Record(std::string call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
  }

  boost::uuids::uuid id_;
  std::string name_ = "fake_service";
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

// Runs `work` on the service thread and waits for it.
template <class F>
void OnServiceThread(PriorityMessageService& decorator, F work) {
  // The task captures `work` and `done` by reference. This holds because the function waits on
  // `done` and does not return before the task has run in the service thread's loop.
  std::promise<void> done;
  decorator.GetScheduler()->ScheduleNow([&](State, const TaskPtr&) {
    work();
    done.set_value();
  });
  done.get_future().wait();
}

class PriorityMessageServiceTest : public ::testing::Test {
 protected:
  // Uses an empty MessagePriorityMap when none is given, so every message in these tests gets the
  // default priority 1. The clock is passed on as given.
  std::shared_ptr<PriorityMessageService> Make(std::unique_ptr<IMessagePriorityMap> map = nullptr,
                                               PriorityScheduler::Clock clock = {}) {
    if (!map) map = std::make_unique<MessagePriorityMap>();
    return std::make_shared<PriorityMessageService>(inner_, std::move(map), std::move(clock));
  }

  Logger::ScopedHolder logger_;
  // Tests that loop over cases replace this before each Make, so no recorded calls carry over from
  // one case to the next.
  std::shared_ptr<FakeService> inner_ = std::make_shared<FakeService>();
};

TEST_F(PriorityMessageServiceTest, PassesOtherOperationsToTheInnerService) {
  auto decorator = Make();
  EXPECT_EQ(decorator->GetInnerService(), inner_);
  // The ids are compared by address: the decorator hands back the inner service's own id.
  EXPECT_EQ(&decorator->GetServiceId(), &inner_->GetServiceId());
  EXPECT_EQ(decorator->GetServiceIdBytes(),
            std::vector<uint8_t>(inner_->GetServiceId().begin(), inner_->GetServiceId().end()));
  EXPECT_EQ(decorator->GetServiceName(), "fake_service");
  EXPECT_EQ(decorator->GetServiceType(), 42);
  EXPECT_EQ(decorator->GetCategories(), (std::vector<int>{8, 3}));
  MessagePriorityMap map;
  decorator->SetBridgeId(7);
  decorator->SetConfig(nullptr);
  decorator->SetSendFunction(nullptr);
  decorator->SetMessagePriorities(map);
  decorator->SetScheduler(nullptr);
  decorator->OnMessageDropped(State::Timeout, nullptr);
  decorator->SetRegistrationState(RegistrationState::Registered);
  decorator->RegistrationStateChanged(RegistrationState::PingsLost);
  decorator->Start();
  // Each call shows up here right away and in the order made. None of them went through the queue,
  // since the loop was never launched.
  EXPECT_EQ(inner_->Calls(), (std::vector<std::string>{"SetBridgeId 7", "SetConfig", "SetSendFunction",
                                                       "SetMessagePriorities", "SetScheduler", "OnMessageDropped",
                                                       "SetRegistrationState 2", "RegistrationStateChanged 4",
                                                       "Start"}));
}

TEST_F(PriorityMessageServiceTest, LaunchesTheInnerServiceOnTheServiceThread) {
  auto decorator = Make();
  decorator->Wait();  // before Launch: returns at once
  decorator->Launch();
  // Launch returned only after the inner service's Launch ran.
  EXPECT_EQ(inner_->Calls(), (std::vector<std::string>{"SetScheduler", "Launch on Service Thread"}));
  // The inner service holds the very scheduler the decorator exposes, and the recorded order shows
  // it was set before its Launch.
  EXPECT_EQ(inner_->scheduler, decorator->GetScheduler());
  OnServiceThread(*decorator, [&] {
    EXPECT_TRUE(decorator->GetScheduler()->IsCurrentThread());
    // Inside the loop, Transaction's singleton answers with the decorator's scheduler.
    EXPECT_EQ(Transaction::Instance().GetScheduler(), decorator->GetScheduler());
  });
  EXPECT_TRUE(decorator->Stop(true));
}

TEST_F(PriorityMessageServiceTest, HandsMessagesToTheServiceByPriority) {
  auto map = std::make_unique<MessagePriorityMap>();
  // Worked order: Ack has type priority 2, Register's category gives 0, and Log, which has
  // neither, gets 1. The lower number is handled first, so the loop takes Register, then Log, then
  // Ack, whatever order they arrived in.
  map->SetTypePriority(M::ORX_ACKMESSAGE, 2);
  map->SetCategoryPriority(M::CAT_SERVICE, 0);
  auto decorator = Make(std::move(map));
  std::promise<void> allHandled;
  int handled = 0;
  inner_->onMessage = [&](const MessagePtr&) {
    EXPECT_EQ(GetThreadName(), "Service Thread");
    // The promise is set once, on the third message, so the test thread waits for all three.
    if (++handled == 3) allHandled.set_value();
  };
  // Queued before the loop runs, so the order is the scheduler's alone.
  decorator->HandleMessage(std::make_shared<M::Concrete::Ack::AckMessage>());
  decorator->HandleMessage(std::make_shared<M::Concrete::Logging::LogMessage>());
  decorator->HandleMessage(std::make_shared<M::Concrete::Service::Register>());
  decorator->Launch();
  allHandled.get_future().wait();
  const std::vector<std::string> calls = inner_->Calls();
  // Only the last three calls are compared, because the SetScheduler and Launch records come
  // first.
  EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
            (std::vector<std::string>{"HandleMessage ORX_REGISTER", "HandleMessage ORX_LOGMESSAGE",
                                      "HandleMessage ORX_ACKMESSAGE"}));
  // Ends the loop here, so that the decorator goes on this thread.
  EXPECT_TRUE(decorator->Stop(true));
}

TEST_F(PriorityMessageServiceTest, LogsHowLongAMessageWaited) {
  struct Case {
    const char* name;
    int64_t beforeQueueUs;  // from reception to HandleMessage
    int64_t queuedUs;       // from HandleMessage to dispatch
    bool wantLog;
    LogLevel wantLevel;
    const char* wantText;
  };
  // Time to Handle is beforeQueueUs and Time queued is queuedUs. The cases turn on their total:
  // 0.5 ms and exactly 1 ms log nothing, 2 ms logs at trace level, and 16 or 20 ms log at error
  // level. A 1 µs wait prints as 0.001ms.
  const Case cases[] = {
      {"0.5 ms in all", 300, 200, false, LogLevel_Trace, ""},
      {"exactly 1 ms", 400, 600, false, LogLevel_Trace, ""},
      {"2 ms in all", 1500, 500, true, LogLevel_Trace,
       "Elapsed priority service times:  Time to Handle:  1.5ms    Time queued:  0.5ms"},
      {"20 ms in all", 12000, 8000, true, LogLevel_Error,
       "Elapsed priority service times:  Time to Handle:  12ms    Time queued:  8ms"},
      {"16 ms with a sub-microsecond part", 15000, 1, true, LogLevel_Error,
       "Elapsed priority service times:  Time to Handle:  15ms    Time queued:  0.001ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    inner_ = std::make_shared<FakeService>();
    // A fake clock in nanoseconds. It is atomic because the service thread reads it while the test
    // moves it.
    std::atomic<int64_t> nowNs{7'000'000'000};
    std::mutex recordsMutex;
    std::vector<std::pair<LogLevel, std::string>> records;
    // Keeps only the timing line, so other log output does not disturb the count.
    boost::signals2::scoped_connection sink = Logger::Helper::ConnectRecordSink(
        [&](LogLevel level, const boost::posix_time::ptime&, uint64_t, const std::string&, const std::string& text) {
          std::lock_guard<std::mutex> lock(recordsMutex);
          if (text.rfind("Elapsed priority service times", 0) == 0) records.emplace_back(level, text);
        });
    auto decorator = Make(nullptr, [&nowNs] { return nowNs.load(); });
    std::promise<void> handled;
    inner_->onMessage = [&](const MessagePtr&) { handled.set_value(); };
    auto message = std::make_shared<M::Concrete::Ack::AckMessage>();
    // The reception stamp is set beforeQueueUs back in the clock's nanoseconds. For the 2 ms case
    // that is 7'000'000'000 − 1'500'000 = 6'998'500'000.
    message->Attributes[MessageAttributes::kReceivedMs] = nowNs.load() - c.beforeQueueUs * 1000;
    decorator->HandleMessage(message);
    // The clock moves while the message sits queued before Launch, so queuedUs is exactly the time
    // it waited in the queue.
    nowNs.fetch_add(c.queuedUs * 1000);
    decorator->Launch();
    handled.get_future().wait();
    EXPECT_TRUE(decorator->Stop(true));
    // Waits until the logger has delivered its pending records, before they are checked.
    Logger::Helper::Drain();
    std::lock_guard<std::mutex> lock(recordsMutex);
    if (!c.wantLog) {
      EXPECT_TRUE(records.empty());
    } else {
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].first, c.wantLevel);
      EXPECT_EQ(records[0].second, c.wantText);
    }
  }
}

TEST_F(PriorityMessageServiceTest, AThreadFarAheadOfTheServiceThreadHasItsMessagesDroppedAndCounted) {
  std::mutex recordsMutex;
  std::vector<std::pair<LogLevel, std::string>> records;
  boost::signals2::scoped_connection sink = Logger::Helper::ConnectRecordSink(
      [&](LogLevel level, const boost::posix_time::ptime&, uint64_t, const std::string&, const std::string& text) {
        std::lock_guard<std::mutex> lock(recordsMutex);
        if (text.find("service thread") != std::string::npos) records.emplace_back(level, text);
      });
  auto decorator = Make();
  std::atomic<int64_t> handled{0};
  inner_->onMessage = [&](const MessagePtr&) { ++handled; };
  const auto message = std::make_shared<M::Concrete::Logging::LogMessage>();
  // The loop does not run yet: everything stays queued.
  const int64_t bound = PriorityMessageService::kMaxQueuedPerThread;
  // With the loop not running, the first `bound` messages queue. The 7 after them are dropped and
  // counted against this thread.
  for (int64_t i = 0; i < bound + 7; ++i) decorator->HandleMessage(message);
  {
    // Another thread has a bound of its own.
    std::thread other([&] { decorator->HandleMessage(message); });
    other.join();
  }
  const auto drain = [&decorator] {
    std::promise<void> drained;
    // Priority 2 is handled after the priority-1 messages, so this task runs only once everything
    // queued before it has been handed on.
    decorator->GetScheduler()->Schedule(2, 0, [&](State, const TaskPtr&) { drained.set_value(); });
    drained.get_future().wait();
  };
  decorator->Launch();
  drain();
  // That is the `bound` messages from this thread plus the one from the other thread; the 7
  // dropped ones never queued.
  EXPECT_EQ(handled.load(), bound + 1);
  // The service thread has caught up: the next message goes through and the dropped ones are counted.
  decorator->HandleMessage(message);
  drain();
  EXPECT_TRUE(decorator->Stop(true));
  EXPECT_EQ(handled.load(), bound + 2);
  Logger::Helper::Drain();
  std::lock_guard<std::mutex> lock(recordsMutex);
  // One warning came when dropping began, and one with the count when a message from this thread
  // got through again. The other thread dropped nothing.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], std::make_pair(LogLevel_Warning, std::string("The service thread is behind:  dropping messages "
                                                                     "from this thread (10000 queued)")));
  EXPECT_EQ(records[1], std::make_pair(LogLevel_Warning, std::string("Dropped 7 messages from this thread while the "
                                                                     "service thread was behind")));
}

// A handler that lets an exception out is logged with its text and the
// thread's name; the service thread goes on with the next message, which is
// not taken for a reply to the failed one.
TEST_F(PriorityMessageServiceTest, AFailingHandlerIsLoggedAndTheServiceGoesOn) {
  std::mutex recordsMutex;
  std::vector<std::pair<LogLevel, std::string>> records;
  boost::signals2::scoped_connection sink = Logger::Helper::ConnectRecordSink(
      [&](LogLevel level, const boost::posix_time::ptime&, uint64_t, const std::string&, const std::string& text) {
        std::lock_guard<std::mutex> lock(recordsMutex);
        if (text.find("failed") != std::string::npos) records.emplace_back(level, text);
      });
  auto decorator = Make();
  decorator->Launch();
  std::promise<bool> second;
  int handled = 0;
  inner_->onMessage = [&](const MessagePtr&) {
    // The first message throws. The second must still be dispatched, with itself as the current
    // request.
    if (++handled == 1) throw std::runtime_error("handler broke");
    second.set_value(Transaction::Instance().GetCurrentRequest() != nullptr);
  };
  decorator->HandleMessage(std::make_shared<M::Concrete::Ack::AckMessage>());
  decorator->HandleMessage(std::make_shared<M::Concrete::Ack::AckMessage>());
  EXPECT_TRUE(second.get_future().get());
  // Once no dispatch is under way no request is current, so the failed handler left nothing
  // behind.
  OnServiceThread(*decorator, [] { EXPECT_EQ(Transaction::Instance().GetCurrentRequest(), nullptr); });
  EXPECT_TRUE(decorator->Stop(true));
  Logger::Helper::Drain();
  std::lock_guard<std::mutex> lock(recordsMutex);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].first, LogLevel_Error);
  // The error line names the thread, in quotes.
  EXPECT_NE(records[0].second.find("\"Service Thread\""), std::string::npos) << records[0].second;
  EXPECT_NE(records[0].second.find("handler broke"), std::string::npos) << records[0].second;
}

TEST_F(PriorityMessageServiceTest, ResponsesToOpenTransactionsDoNotReachTheService) {
  auto decorator = Make();
  decorator->Launch();
  std::promise<int32_t> answered;
  OnServiceThread(*decorator, [&] {
    // The 60 s time-out keeps this transaction open for the rest of the test. Its id, 1, is the
    // one the response below carries.
    Transaction::Send(std::make_shared<M::Concrete::Service::Register>(), 60'000,
                      [&](int32_t code, const Transaction::MessagePtr&) {
                        answered.set_value(code);
                        return false;
                      });
  });
  auto response = std::make_shared<M::Concrete::Ack::AckMessage>();
  response->Response = true;
  response->TransactionId = 1;
  // Addressed to this service, with the open transaction's id, so it is taken as that
  // transaction's reply.
  response->Target = decorator->GetServiceIdBytes();
  std::promise<void> handled;
  inner_->onMessage = [&](const MessagePtr&) { handled.set_value(); };
  decorator->HandleMessage(response);
  // The first copy went to the callback as kResponse, not to the inner service.
  EXPECT_EQ(answered.get_future().get(), Transaction::kResponse);
  // The same response again is no longer expected and goes to the service.
  decorator->HandleMessage(response);
  handled.get_future().wait();
  const std::vector<std::string> calls = inner_->Calls();
  // Only the second copy reached the inner service.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "HandleMessage ORX_ACKMESSAGE"), 1);
  EXPECT_TRUE(decorator->Stop(true));
}

TEST_F(PriorityMessageServiceTest, QueuedMessagesDoNotKeepTheDecoratorAlive) {
  auto decorator = Make();
  std::weak_ptr<PriorityMessageService> watch = decorator;
  std::weak_ptr<IServe> inner = inner_;
  inner_.reset();
  // Queued while the loop has never run, so the task stays in the scheduler.
  decorator->HandleMessage(std::make_shared<M::Concrete::Ack::AckMessage>());
  ASSERT_EQ(decorator->GetScheduler()->FindTasks([](const TaskPtr&) { return true; }).size(), 1u);
  // Dropping the test's last reference frees both the decorator and the inner service while the
  // task is still queued. The queued task therefore holds neither of them strongly.
  decorator.reset();
  EXPECT_TRUE(watch.expired());
  EXPECT_TRUE(inner.expired());
}

TEST_F(PriorityMessageServiceTest, StopAsksTheServiceUnlessForced) {
  struct Case {
    const char* name;
    bool agree;
    bool force;
    bool wantStopped;
  };
  // An unforced Stop returns the inner service's answer. A forced one stops even when the inner
  // service refuses.
  const Case cases[] = {
      {"service agrees", true, false, true},
      {"service refuses", false, false, false},
      {"service refuses a forced stop", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    inner_ = std::make_shared<FakeService>();
    inner_->agreeToStop = c.agree;
    auto decorator = Make();
    decorator->Launch();
    EXPECT_EQ(decorator->Stop(c.force), c.wantStopped);
    if (c.wantStopped) {
      decorator->Wait();  // the loop has ended
      inner_->ClearCalls();
      EXPECT_TRUE(decorator->Stop(false));  // a second stop: at once, without asking
      EXPECT_TRUE(inner_->Calls().empty());
    } else {
      // Still running: messages are still handled.
      std::promise<void> handled;
      inner_->onMessage = [&](const MessagePtr&) { handled.set_value(); };
      decorator->HandleMessage(std::make_shared<M::Concrete::Ack::AckMessage>());
      handled.get_future().wait();
      EXPECT_TRUE(decorator->Stop(true));
    }
  }
}

TEST_F(PriorityMessageServiceTest, StopDuringLaunchEndsTheLoopItCameBefore) {
  std::shared_ptr<PriorityMessageService> decorator = Make();
  // Lands while Launch is under way and before the loop runs, as a Stop from
  // another thread may.
  inner_->onSetScheduler = [raw = decorator.get()] { EXPECT_TRUE(raw->Stop(true)); };
  auto ended = std::make_shared<std::promise<void>>();
  std::future<void> endedFuture = ended->get_future();
  // The thread owns copies of the decorator and the promise, so it may outlive this test body. It
  // is detached because a loop that never ends could not be joined.
  std::thread([decorator, ended] {
    decorator->Launch();
    decorator->Wait();
    ended->set_value();
  }).detach();
  if (endedFuture.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the loop went on after the Stop";
    std::fflush(stdout);
    std::_Exit(1);  // the loop cannot be ended from here
  }
  const std::vector<std::string> calls = inner_->Calls();
  // Stop(force) reached the inner service once, and its Launch never ran.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "Stop(force)"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "Launch on Service Thread"), 0) << "a stopped service was launched";
}

TEST_F(PriorityMessageServiceTest, StopOnTheServiceThreadDoesNotWaitForItself) {
  auto decorator = Make();
  decorator->Launch();
  bool stopped = false;
  decorator->GetScheduler()->ScheduleNow([&](State, const TaskPtr&) {
    stopped = decorator->Stop(true);
    decorator->Wait();  // on the service thread: returns at once
  });
  // Returns once the loop ends after the Stop made inside it.
  decorator->Wait();
  EXPECT_TRUE(stopped);
}

TEST_F(PriorityMessageServiceTest, LastReferenceReleasedOnTheServiceThread) {
  auto decorator = Make();
  std::weak_ptr<PriorityScheduler> scheduler = decorator->GetScheduler();
  std::promise<void> released;
  std::shared_future<void> releasedFuture = released.get_future().share();
  std::promise<void> innerGone;
  // The handler blocks until the test has dropped its references, so the dispatch keeps the
  // decorator alive on the service thread.
  inner_->onMessage = [releasedFuture](const MessagePtr&) { releasedFuture.wait(); };
  inner_->onDestroyed = [&innerGone] { innerGone.set_value(); };
  decorator->Launch();
  decorator->HandleMessage(std::make_shared<M::Concrete::Ack::AckMessage>());
  // Wait until the dispatch holds the decorator, then let go of it here.
  while (inner_->Calls().size() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  decorator.reset();
  inner_.reset();
  released.set_value();
  // The inner service is destroyed only after the handler returns, so its last reference was
  // released on the service thread.
  innerGone.get_future().wait();
  // The detached service thread ends on its own and lets the scheduler go.
  for (int i = 0; i < 5000 && !scheduler.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(scheduler.expired());
}

}  // namespace
