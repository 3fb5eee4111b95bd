#include "framework/PingReceiver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/Logger.h"
#include "framework/IMessage.h"
#include "framework/MessageAttributes.h"
#include "framework/Transaction.h"
#include "messages/concrete/AckMessage.h"
#include "messages/interfaces/Service.h"
#include "tests/framework/RecordingScheduler.h"
#include "tests/framework/TransportTestSupport.h"
#include "tools/broker/BusRequests.h"

namespace {

namespace M = Orx::Message::Messages;

// The proxy as the receiver sees it: the transports to prepare a Register.
class NoTransportProxy : public IMessage {
 public:
  void SetService(std::weak_ptr<IServe>) override {}
  void SetScheduler(std::shared_ptr<IPriorityScheduler>) override {}
  void SetBridgeId(uint32_t) override {}
  void AddTransport(ITransportPtr) override {}
  void ForEachTransport(const std::function<void(const ITransportPtr&)>&) override {}
  void Start() override {}
  void Send(const MessagePtr&) override {}
  void OnMessageReceived(const MessagePtr&) override {}
  void RegisterSender(const boost::uuids::uuid&, SendFunction) override {}
};

class StubService : public IServe {
 public:
  const boost::uuids::uuid& GetServiceId() const override { return id_; }
  const std::string& GetServiceName() const override { return name_; }
  int GetServiceType() const override { return 12; }
  void Launch() override {}
  void Start() override { ++starts; }
  void Wait() override {}
  bool Stop(bool) override { return true; }
  bool IsStopping() const override { return stopping; }
  void SetBridgeId(uint32_t) override {}
  void SetConfig(std::shared_ptr<Orx::Common::TreeConfig>) override {}
  void HandleMessage(const MessagePtr&) override {}
  void SetSendFunction(SendFunction) override {}
  void SetMessagePriorities(IMessagePriorityMap&) override {}
  void SetScheduler(std::shared_ptr<IPriorityScheduler>) override {}
  void OnMessageDropped(State, const MessagePtr&) override {}
  void SetRegistrationState(RegistrationState state) override { states.push_back(state); }
  void RegistrationStateChanged(RegistrationState) override {}
  std::vector<int> GetCategories() const override { return {3, 9}; }

  int starts = 0;
  bool stopping = false;
  std::vector<RegistrationState> states;

 private:
  boost::uuids::uuid id_{{1, 2, 3, 4, 5, 6, 0x47, 8, 0x89, 10, 11, 12, 13, 14, 15, 16}};
  std::string name_ = "stub";
};

class PingReceiverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Transaction::Init([this](const Transaction::OutgoingPtr& m) { sent_.push_back(m); },
                      std::make_shared<std::atomic<int32_t>>(0), service_->GetServiceId());
    Transaction::Instance().SetScheduler(scheduler_);
    receiver_ = std::make_unique<PingReceiver>(proxy_, scheduler_, service_, PingTimings{}, [this] { return now_; });
    receiver_->Start();
  }
  void Check() { receiver_->CheckPings(State::Normal, nullptr); }
  // A new service, scheduler and receiver, as at the test's start.
  void Restart() {
    now_ = 5'000'000'000;
    scheduler_ = std::make_shared<RecordingScheduler>();
    service_ = std::make_shared<StubService>();
    sent_.clear();
    SetUp();
  }
  std::shared_ptr<M::Concrete::Ack::AckMessage> Ack(bool success, uint32_t tid) {
    auto ack = std::make_shared<M::Concrete::Ack::AckMessage>();
    ack->Success = success;
    ack->FailureReason = success ? M::FailureReasons_NO_FAILURE : M::FailureReasons_REQUEST_REJECTED;
    ack->Response = true;
    ack->TransactionId = tid;
    ack->Target = service_->GetServiceIdBytes();
    return ack;
  }
  int Registers() const {
    int n = 0;
    for (const auto& m : sent_) n += m->GetType() == M::ORX_REGISTER;
    return n;
  }

  Logger::ScopedHolder logger_;
  int64_t now_ = 5'000'000'000;  // 5 s after boot: the first check still registers at once
  NoTransportProxy proxy_;
  std::shared_ptr<RecordingScheduler> scheduler_ = std::make_shared<RecordingScheduler>();
  std::shared_ptr<StubService> service_ = std::make_shared<StubService>();
  std::unique_ptr<PingReceiver> receiver_;
  std::vector<Transaction::OutgoingPtr> sent_;
};

TEST_F(PingReceiverTest, ChecksPeriodicallyAndRegistersAtOnce) {
  ASSERT_EQ(scheduler_->entries.size(), 1u);
  EXPECT_TRUE(scheduler_->entries[0].periodic);
  EXPECT_EQ(scheduler_->entries[0].priority, 2);
  EXPECT_EQ(scheduler_->entries[0].delayMs, 3000);
  Check();
  ASSERT_EQ(sent_.size(), 1u);
  auto reg = std::dynamic_pointer_cast<M::Interfaces::Service::IRegister>(sent_[0]);
  ASSERT_TRUE(reg);
  EXPECT_EQ(reg->GetServiceName(), "stub");
  EXPECT_EQ(reg->GetServiceType(), 12u);
  EXPECT_EQ(reg->GetCategories(), (std::vector<uint32_t>{3, 9}));
  EXPECT_EQ(reg->GetTarget(), std::vector<uint8_t>(16, 0));
  EXPECT_EQ(reg->GetTransactionId(), 1u);
  EXPECT_EQ(service_->states, (std::vector<RegistrationState>{RegistrationState::Registering}));

  receiver_->HandleMessage(Ack(true, 1));
  EXPECT_EQ(service_->starts, 1);
  EXPECT_EQ(service_->states.back(), RegistrationState::Registered);
}

TEST_F(PingReceiverTest, SilentBrokerTimesOutThenRegistersAfterTheSilenceLimit) {
  Check();
  EXPECT_EQ(scheduler_->FireDelay(1000), 1);
  EXPECT_EQ(service_->states.back(), RegistrationState::NoResponse);
  // 9 s after the attempt is not more than the limit; 12 s is.
  for (int64_t seconds : {3, 6, 9}) {
    now_ = 5'000'000'000 + seconds * 1'000'000'000;
    Check();
  }
  EXPECT_EQ(Registers(), 1);
  now_ = 5'000'000'000 + 12'000'000'000;
  Check();
  EXPECT_EQ(Registers(), 2);
  const std::vector<RegistrationState> want{RegistrationState::Registering, RegistrationState::NoResponse,
                                            RegistrationState::PingsLost, RegistrationState::Registering};
  EXPECT_EQ(service_->states, want);
}

TEST_F(PingReceiverTest, PingsKeepTheRegistrationAndAreAnswered) {
  Check();
  receiver_->HandleMessage(Ack(true, 1));
  for (int i = 1; i <= 5; ++i) {
    now_ += 3'000'000'000;
    auto ping = std::make_shared<BusRequests::Ping>();
    ping->TransactionId = 900 + i;
    ping->Source.assign(16, 0xEE);
    ping->Target = service_->GetServiceIdBytes();
    if (i % 2) ping->Attributes[MessageAttributes::kSourceTransport] = std::string("UdpUnicast");
    receiver_->HandleMessage(ping);
    Check();
    const auto& reply = sent_.back();
    EXPECT_EQ(reply->GetType(), M::ORX_ACKMESSAGE);
    EXPECT_TRUE(reply->IsResponse());
    EXPECT_EQ(reply->GetTransactionId(), 900u + i);
    EXPECT_EQ(reply->GetTarget(), std::vector<uint8_t>(16, 0xEE));
  }
  EXPECT_EQ(Registers(), 1);
}

// The broker registered the service but its acknowledgement was lost, and
// it keeps pinging: until a registration is accepted the pings do not hold
// the next Register off. It goes out at the first check more than the
// silence limit after the last attempt, and its acceptance starts the
// service; from then on the pings keep the registration as before.
TEST_F(PingReceiverTest, PingsDoNotHoldOffTheNextRegisterUntilOneIsAccepted) {
  // From the given time on: a ping every second and, right after every
  // third, a check.
  const auto pingAndCheck = [this](int64_t fromNs, int seconds) {
    for (int s = 1; s <= seconds; ++s) {
      now_ = fromNs + s * 1'000'000'000LL;
      auto ping = std::make_shared<BusRequests::Ping>();
      ping->TransactionId = 900;
      ping->Source.assign(16, 0xEE);
      ping->Target = service_->GetServiceIdBytes();
      receiver_->HandleMessage(ping);
      if (s % 3 == 0) Check();
    }
  };
  const int64_t first = now_;
  Check();
  now_ += 1'000'000'000;
  EXPECT_EQ(scheduler_->FireDelay(1000), 1) << "the first acknowledgement is lost";
  pingAndCheck(first, 9);
  EXPECT_EQ(Registers(), 1) << "9000 ms after the attempt is not more than the limit";
  now_ = first + 9'001'000'000;
  Check();
  ASSERT_EQ(Registers(), 2);

  // The second acknowledgement is lost as well: the check 12 s after the
  // attempt sends the next Register.
  const int64_t second = now_;
  now_ += 1'000'000'000;
  EXPECT_EQ(scheduler_->FireDelay(1000), 1);
  pingAndCheck(second, 9);
  EXPECT_EQ(Registers(), 2);
  pingAndCheck(second + 9'000'000'000, 3);
  ASSERT_EQ(Registers(), 3);
  receiver_->HandleMessage(Ack(true, sent_.back()->GetTransactionId()));
  EXPECT_EQ(service_->starts, 1);
  const std::vector<RegistrationState> want{RegistrationState::Registering, RegistrationState::NoResponse,
                                            RegistrationState::Registering, RegistrationState::NoResponse,
                                            RegistrationState::Registering, RegistrationState::Registered};
  EXPECT_EQ(service_->states, want) << "pings were heard: no pings-lost state";

  // Registered: the pings keep the registration, a minute long.
  pingAndCheck(now_, 60);
  EXPECT_EQ(Registers(), 3);
  EXPECT_EQ(service_->starts, 1);
}

TEST_F(PingReceiverTest, RegistrationRequestAndRefusals) {
  Check();
  receiver_->HandleMessage(Ack(false, 1));
  EXPECT_EQ(service_->states.back(), RegistrationState::Rejected);
  receiver_->HandleMessage(std::make_shared<BusRequests::RegisterRequest>());
  EXPECT_EQ(Registers(), 2);
  auto wrong = std::make_shared<BusRequests::Hello>();
  wrong->Response = true;
  wrong->TransactionId = 2;
  wrong->Target = service_->GetServiceIdBytes();
  receiver_->HandleMessage(std::make_shared<BusRequests::RegisterRequest>());
  EXPECT_TRUE(Transaction::OnResponse(wrong));
  EXPECT_EQ(service_->states.back(), RegistrationState::Rejected);
  EXPECT_EQ(service_->starts, 0);

  receiver_->CheckPings(State::Timeout, nullptr);
  EXPECT_EQ(Registers(), 2) << "the second request joined the registration under way, and a check that was not "
                               "run normally registers nothing";
}

TEST_F(PingReceiverTest, AFloodOfRegisterRequestsCostsOneRegistrationAndOneAfterIt) {
  PingTimings timings;
  timings.requestPauseMs = 700;  // apart from the Register's 1000 ms time-out
  receiver_ = std::make_unique<PingReceiver>(proxy_, scheduler_, service_, timings, [this] { return now_; });
  Check();
  receiver_->HandleMessage(Ack(true, 1));
  ASSERT_EQ(service_->starts, 1);
  const auto request = std::make_shared<BusRequests::RegisterRequest>();
  const auto pendingFollowUps = [this] {
    int n = 0;
    for (const auto& e : scheduler_->entries) n += e.delayMs == 700 && !e.task->IsCancelled();
    return n;
  };

  // 5000 requests 100 us apart; the broker accepts every Register at once,
  // except that it answers the first only after the next 100 requests.
  uint32_t answered = 1;
  for (int i = 0; i < 5000; ++i) {
    now_ += 100'000;
    receiver_->HandleMessage(request);
    const uint32_t last = sent_.back()->GetTransactionId();
    if (sent_.back()->GetType() == M::ORX_REGISTER && last != answered && i >= 100) {
      receiver_->HandleMessage(Ack(true, last));
      answered = last;
    }
    // The follow-up comes due in the middle of the stream and waits on.
    if (i == 2500) {
      EXPECT_EQ(scheduler_->FireDelay(700), 1);
    }
  }
  EXPECT_EQ(Registers(), 2) << "requests while the registration was under way joined it";
  EXPECT_EQ(service_->starts, 2);
  EXPECT_EQ(pendingFollowUps(), 1);

  // The stream has paused: one more registration answers its requests.
  now_ += 700'000'000;
  EXPECT_GE(scheduler_->FireDelay(700), 1);
  ASSERT_EQ(Registers(), 3);
  receiver_->HandleMessage(Ack(true, sent_.back()->GetTransactionId()));
  EXPECT_EQ(service_->starts, 3);
  EXPECT_EQ(pendingFollowUps(), 0);

  // A request long after the stream registers at once again, and one that
  // comes while that registration is under way joins it, however far apart.
  now_ += 5'000'000'000;
  receiver_->HandleMessage(request);
  EXPECT_EQ(Registers(), 4);
  now_ += 800'000'000;
  receiver_->HandleMessage(request);
  EXPECT_EQ(Registers(), 4);
  EXPECT_EQ(pendingFollowUps(), 0);
}

// A registration under way when the service's stop begins is not the
// broker's failure: its wait ends with a line that says so, whether the stop
// ended it or the time-out came after the stop began, and the stopping
// service registers no more.
TEST_F(PingReceiverTest, AStopEndsTheRegistrationWaitWithoutAFailure) {
  struct Case {
    const char* name;
    bool stopEndsTheWait;
  };
  const Case cases[] = {{"the stop ends the wait", true}, {"the time-out comes after the stop began", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    transport_test::LogCapture log;
    Check();
    ASSERT_EQ(Registers(), 1);
    service_->stopping = true;
    if (c.stopEndsTheWait) Transaction::EndOpenAtStop();
    EXPECT_EQ(scheduler_->FireDelay(1000), c.stopEndsTheWait ? 0 : 1);
    const auto ended =
        log.Matching("The wait for a response to our service Register message ended because the service is stopping");
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].level, LogLevel_Notice);
    EXPECT_TRUE(log.Matching("Failed to receive a response").empty());
    EXPECT_EQ(service_->states, (std::vector<RegistrationState>{RegistrationState::Registering}));

    // Neither the broker's silence nor its request registers it again.
    now_ += 12'000'000'000;
    Check();
    receiver_->HandleMessage(std::make_shared<BusRequests::RegisterRequest>());
    EXPECT_EQ(Registers(), 1);
    EXPECT_TRUE(log.Matching("Haven't received pings").empty());
  }
}

TEST_F(PingReceiverTest, DeadServiceIsNotRegistered) {
  service_.reset();
  Check();
  EXPECT_TRUE(sent_.empty());
}

}  // namespace
