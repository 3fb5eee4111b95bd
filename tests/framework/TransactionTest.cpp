/*
 * Tests the per-thread transaction registry. Send stamps a request with the next number of a
 * shared counter, keeps its callback and schedules a time-out. OnResponse matches a response by id
 * and target and calls that callback, and EndOpenAtStop closes whatever is still open. Each test
 * builds a Service on a fresh thread; it calls Transaction::Init with a sender that records and
 * stamps messages, and gives the registry a PriorityScheduler whose clock the test moves. Callback
 * codes seen here are 0 for a response, 1 for a time-out and 2 for the stop.
 */
#include "framework/Transaction.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Logger.h"
#include "framework/PriorityScheduler.h"
#include "messages/concrete/AckMessage.h"
#include "messages/concrete/Register.h"
#include "tests/framework/FrameworkTestSupport.h"

namespace {

namespace M = Orx::Message::Messages;

using Outgoing = Transaction::OutgoingPtr;

// Each test runs on a fresh thread, so it starts from an empty registry.
void OnFreshThread(const std::function<void()>& body) { std::thread(body).join(); }

// Raw bytes of a UUID, the form that Source and Target fields hold.
std::vector<uint8_t> Bytes(const boost::uuids::uuid& id) { return std::vector<uint8_t>(id.begin(), id.end()); }

// The service thread's side of a service: a registry initialised as the base
// service and the priority decorator do it, a scheduler whose loop runs on the
// test's thread and a clock the test moves.
class Service {
 public:
  // The scheduler reads time only from nowNs_, so tasks become due when AdvanceMs moves the clock,
  // never through wall time.
  Service() : scheduler_(std::make_shared<PriorityScheduler>([this] { return nowNs_.load(); })) {
    ownId_ = orx_test::MakeId(0x40);
    // Stands in for the base service's stamping: a message still numbered 0
    // takes the next number of the same counter.
    Transaction::Init(
        [this](const Outgoing& message) {
          // A message still numbered 0 takes ++counter_, the same counter that Init receives, so
          // requests and plain messages draw from one sequence.
          if (message->TransactionId == 0) message->TransactionId = static_cast<uint32_t>(++*counter_);
          sent.push_back(message);
        },
        counter_, ownId_);
    // Init and SetScheduler run on the constructing thread, which is the thread each test then
    // calls Transaction from.
    Transaction::Instance().SetScheduler(scheduler_);
  }

  // Builds a reply that OnResponse accepts for the given id: marked as a response and addressed to
  // this service's id.
  std::shared_ptr<M::Concrete::Ack::AckMessage> Response(uint32_t id) const {
    auto ack = std::make_shared<M::Concrete::Ack::AckMessage>();
    ack->Response = true;
    ack->TransactionId = id;
    ack->Target = Bytes(ownId_);
    return ack;
  }

  // Turns milliseconds into the nanoseconds the clock counts; AdvanceMs(1000) adds 1'000'000'000.
  void AdvanceMs(int64_t ms) { nowNs_.fetch_add(ms * 1'000'000); }

  // Runs the steps one after another as the least urgent tasks of the loop on
  // this thread, so that whatever a step makes due (a time-out, at priority 1)
  // runs before the next step. The loop ends after the last step.
  void RunSteps(const std::vector<std::function<void()>>& steps) {
    size_t next = 0;
    // driver refers to itself by reference to schedule its next run. This holds because driver
    // lives until Run returns, which happens only after the last step, when driver stops the loop.
    TaskCallback driver = [&](State, const TaskPtr&) {
      if (next == steps.size()) {
        scheduler_->Stop();
        return;
      }
      steps[next++]();
      // Rescheduling at priority 2 after each step lets any priority-1 task that the step made due
      // run first.
      scheduler_->Schedule(2, 0, driver);
    };
    scheduler_->Schedule(2, 0, driver);
    scheduler_->Run();
  }

  const std::shared_ptr<PriorityScheduler>& Scheduler() const { return scheduler_; }
  const boost::uuids::uuid& OwnId() const { return ownId_; }

  // Every message the sender received, in order, after stamping.
  std::vector<Outgoing> sent;

 private:
  std::atomic<int64_t> nowNs_{5'000'000'000};
  Transaction::Counter counter_ = std::make_shared<std::atomic<int32_t>>(0);
  std::shared_ptr<PriorityScheduler> scheduler_;
  boost::uuids::uuid ownId_;
};

struct Call {
  int32_t code;
  bool hasMessage;
};

// Trace: the first Send takes 1. The reply plain gets id 0, copied from a fresh request, so the
// sender stamps it 2. The second Send replaces 99 with 3. Only the two requests stay pending.
TEST(TransactionTest, RequestsAndStampedMessagesShareOneCounter) {
  OnFreshThread([] {
    Service service;
    auto ignore = [](int32_t, const Transaction::MessagePtr&) { return false; };
    Transaction::Send(std::make_shared<M::Concrete::Service::Register>(), 1000, ignore);
    // A plain message in between, stamped by the service.
    auto plain = std::make_shared<M::Concrete::Ack::AckMessage>();
    Transaction::SendResponse(std::make_shared<M::Concrete::Ack::AckMessage>(), plain);
    auto second = std::make_shared<M::Concrete::Service::Register>();
    second->TransactionId = 99;  // overwritten
    Transaction::Send(second, 1000, ignore);
    ASSERT_EQ(service.sent.size(), 3u);
    EXPECT_EQ(service.sent[0]->GetTransactionId(), 1u);
    EXPECT_EQ(service.sent[1]->GetTransactionId(), 2u);
    EXPECT_EQ(service.sent[2]->GetTransactionId(), 3u);
    EXPECT_EQ(Transaction::Instance().PendingCount(), 2u);
  });
}

TEST(TransactionTest, ResponsesAndTimeOutsReachTheCallback) {
  struct Case {
    const char* name;
    bool keepOpen;                 // what the callback answers to a response
    int64_t timeoutMs;
    std::vector<int64_t> steps;    // > 0: advance the clock; 0: deliver a response; -1: the stop begins
    std::vector<bool> consumed;    // OnResponse's answer for each response delivered
    std::vector<Call> wantCalls;
  };
  // Trace of the second row: after 999 ms the time-out is not due. After 1 more it fires at
  // priority 1 before the next step, giving code 1 with no message. The response that follows
  // finds nothing open and is not consumed, and 5000 ms later nothing more is reported.
  const Case cases[] = {
      {"response closes the transaction; its time-out never reports",
       false, 1000, {0, 2000, 0}, {true, false}, {{0, true}}},
      {"late response is not consumed; time-out reported once",
       false, 1000, {999, 1, 0, 5000}, {false}, {{1, false}}},
      {"callback that stays open gets every response, then the time-out",
       true, 1000, {0, 0, 1000, 0}, {true, true, false}, {{0, true}, {0, true}, {1, false}}},
      {"time-out of 0 ms runs out at once", false, 0, {1, 0}, {false}, {{1, false}}},
      {"the stop ends an open transaction once; neither a response nor its time-out follows",
       false, 1000, {-1, 0, 2000, -1}, {false}, {{2, false}}},
      {"the stop ends one that stays open as well",
       true, 1000, {0, -1, 0, 2000}, {true, false}, {{0, true}, {2, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OnFreshThread([&c] {
      Service service;
      std::vector<Call> calls;
      Transaction::Send(std::make_shared<M::Concrete::Service::Register>(), static_cast<int32_t>(c.timeoutMs),
                        [&](int32_t code, const Transaction::MessagePtr& message) {
                          calls.push_back({code, message != nullptr});
                          return c.keepOpen;
                        });
      // The request is the first message sent, so its stamped id is the one every delivered
      // response carries.
      const uint32_t id = service.sent.at(0)->GetTransactionId();
      std::vector<bool> consumed;
      std::vector<std::function<void()>> steps;
      for (int64_t step : c.steps) {
        if (step > 0) {
          steps.push_back([&service, step] { service.AdvanceMs(step); });
        } else if (step < 0) {
          steps.push_back([] { Transaction::EndOpenAtStop(); });
        } else {
          steps.push_back([&] { consumed.push_back(Transaction::OnResponse(service.Response(id))); });
        }
      }
      service.RunSteps(steps);
      EXPECT_EQ(consumed, c.consumed);
      ASSERT_EQ(calls.size(), c.wantCalls.size());
      for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].code, c.wantCalls[i].code) << i;
        EXPECT_EQ(calls[i].hasMessage, c.wantCalls[i].hasMessage) << i;
      }
      // However the transaction ended, nothing is left pending.
      EXPECT_EQ(Transaction::Instance().PendingCount(), 0u);
    });
  }
}

// Each altered response is refused without calling the callback, and so is nullptr. The unaltered
// response is then consumed and calls the callback once.
TEST(TransactionTest, OnlyResponsesAddressedHereWithAKnownIdAreConsumed) {
  OnFreshThread([] {
    Service service;
    int calls = 0;
    Transaction::Send(std::make_shared<M::Concrete::Service::Register>(), 1000,
                      [&calls](int32_t, const Transaction::MessagePtr&) {
                        ++calls;
                        return false;
                      });
    const uint32_t id = service.sent.at(0)->GetTransactionId();
    struct Case {
      const char* name;
      std::function<void(M::Concrete::Ack::AckMessage&)> change;
    };
    const Case cases[] = {
        {"not marked as a response", [](M::Concrete::Ack::AckMessage& m) { m.Response = false; }},
        {"addressed to another service", [](M::Concrete::Ack::AckMessage& m) { m.Target[3] ^= 0xFF; }},
        {"addressed to nobody", [](M::Concrete::Ack::AckMessage& m) { m.Target.clear(); }},
        {"an id never sent", [id](M::Concrete::Ack::AckMessage& m) { m.TransactionId = id + 1; }},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      auto message = service.Response(id);
      c.change(*message);
      EXPECT_FALSE(Transaction::OnResponse(message));
    }
    EXPECT_FALSE(Transaction::OnResponse(nullptr));
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(Transaction::OnResponse(service.Response(id)));
    EXPECT_EQ(calls, 1);
  });
}

// The time-out is the only task Send queues, and a consumed response cancels it rather than
// leaving it to run.
TEST(TransactionTest, ClosingCancelsTheTimeOutTask) {
  OnFreshThread([] {
    Service service;
    Transaction::Send(std::make_shared<M::Concrete::Service::Register>(), 1000,
                      [](int32_t, const Transaction::MessagePtr&) { return false; });
    auto all = [](const TaskPtr&) { return true; };
    std::vector<TaskPtr> queued = service.Scheduler()->FindTasks(all);
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_FALSE(queued[0]->IsCancelled());
    EXPECT_TRUE(Transaction::OnResponse(service.Response(service.sent.at(0)->GetTransactionId())));
    EXPECT_TRUE(queued[0]->IsCancelled());
  });
}

// SendResponse marks the reply as a response, copies the request's TransactionId of 7, and targets
// the request's Source.
TEST(TransactionTest, SendResponseAnswersTheRequestsSender) {
  OnFreshThread([] {
    Service service;
    auto request = std::make_shared<M::Concrete::Service::Register>();
    request->TransactionId = 7;
    request->Source = Bytes(orx_test::MakeId(0x90));
    auto reply = std::make_shared<M::Concrete::Ack::AckMessage>();
    Transaction::SendResponse(request, reply);
    ASSERT_EQ(service.sent.size(), 1u);
    EXPECT_EQ(service.sent[0], reply);
    EXPECT_TRUE(reply->IsResponse());
    EXPECT_EQ(reply->GetTransactionId(), 7u);
    EXPECT_EQ(reply->GetTarget(), request->Source);
  });
}

// On a thread where Init never ran, Send and SendResponse each log one Error naming the message
// type, then drop the message. The callback is not called and nothing is pending.
TEST(TransactionTest, UninitialisedThreadLogsAndDrops) {
  Logger::ScopedHolder logger;
  std::vector<std::pair<LogLevel, std::string>> records;
  std::mutex recordsMutex;
  // The sink keeps only records mentioning Transaction::. A mutex guards records because the sink
  // may run on a thread other than the test's.
  boost::signals2::scoped_connection sink = Logger::Helper::ConnectRecordSink(
      [&](LogLevel level, const boost::posix_time::ptime&, uint64_t, const std::string&, const std::string& text) {
        std::lock_guard<std::mutex> lock(recordsMutex);
        if (text.find("Transaction::") != std::string::npos) records.emplace_back(level, text);
      });
  // The body runs on a fresh thread where no Service is built, so no registry is set up there.
  OnFreshThread([] {
    bool called = false;
    Transaction::Send(std::make_shared<M::Concrete::Service::Register>(), 0,
                      [&called](int32_t, const Transaction::MessagePtr&) { return called = true; });
    Transaction::SendResponse(std::make_shared<M::Concrete::Service::Register>(),
                              std::make_shared<M::Concrete::Ack::AckMessage>());
    EXPECT_EQ(Transaction::Instance().PendingCount(), 0u);
    EXPECT_FALSE(called);
  });
  // Drain before reading so that both records have passed through the sink.
  Logger::Helper::Drain();
  std::lock_guard<std::mutex> lock(recordsMutex);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].first, LogLevel_Error);
  EXPECT_EQ(records[0].second, "Transaction::Send - no transactions on this thread; request ORX_REGISTER dropped");
  EXPECT_EQ(records[1].first, LogLevel_Error);
  EXPECT_EQ(records[1].second,
            "Transaction::SendResponse - no transactions on this thread; response ORX_ACKMESSAGE dropped");
}

}  // namespace
