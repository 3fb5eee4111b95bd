/*
 * Exercises BaseService through a minimal subclass. It covers how Send stamps bridge id, source
 * and transaction ids; how BeginStop ends pending Transaction requests; which standard bus
 * requests the service answers; how SetLogLevel switches log broadcasting on and off through the
 * scheduler; and how registration state changes are logged. The fixture gives each test a service
 * with bridge id 9, a RecordingScheduler whose delayed tasks tests fire by hand, and a send
 * function that collects outgoing messages in sent_. Launch must run before any test that needs
 * the service id in messages or Transaction requests.
 */
#include "framework/BaseService.h"

#include <gtest/gtest.h>

#include <boost/uuid/uuid.hpp>

#include <string>
#include <vector>

#include "foundation/Log.h"
#include "foundation/Logger.h"
#include "framework/Transaction.h"
#include "messages/concrete/AckMessage.h"
#include "messages/interfaces/Ack.h"
#include "messages/interfaces/Logging.h"
#include "tests/framework/RecordingScheduler.h"
#include "tools/broker/BusRequests.h"

namespace {

namespace M = Orx::Message::Messages;

// Smallest concrete service: fixed name, type and category, and a Start that does nothing, so only
// BaseService's own behaviour is under test.
class Service : public BaseService {
 public:
  const std::string& GetServiceName() const override { return name_; }
  int GetServiceType() const override { return 3; }
  std::vector<int> GetCategories() const override { return {6}; }
  void Start() override {}

 private:
  std::string name_ = "unit_service";
};

class BaseServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_ = std::make_shared<Service>();
    service_->SetBridgeId(9);
    service_->SetScheduler(scheduler_);
    service_->SetSendFunction([this](const IServe::MessagePtr& m) { sent_.push_back(m); });
  }
  void Launch() {
    service_->Launch();
    // The Transaction singleton is pointed at the same scheduler so request time-outs land in
    // scheduler_, where tests can fire or count them.
    Transaction::Instance().SetScheduler(scheduler_);
  }
  // Builds a request with the given transaction id and a source of sixteen 0xAB octets, so an
  // answer is recognised by its target; an empty target addresses nobody in particular.
  template <class Request>
  std::shared_ptr<Request> Make(uint32_t tid, std::vector<uint8_t> target = {}) {
    auto request = std::make_shared<Request>();
    request->TransactionId = tid;
    request->Source.assign(16, 0xAB);
    request->Target = std::move(target);
    return request;
  }
  std::vector<uint8_t> OwnId() const { return service_->GetServiceIdBytes(); }

  // Holds the logger for the fixture's lifetime, so Log and record sinks work in every test.
  Logger::ScopedHolder logger_;
  std::shared_ptr<RecordingScheduler> scheduler_ = std::make_shared<RecordingScheduler>();
  std::shared_ptr<Service> service_;
  std::vector<IServe::MessagePtr> sent_;
};

TEST_F(BaseServiceTest, StampsBridgeSourceAndOneTransactionSequence) {
  auto before = std::make_shared<M::Concrete::Ack::AckMessage>();
  service_->Send(before);
  // Before Launch there is no source to stamp, but the transaction id and bridge id are already
  // assigned.
  EXPECT_TRUE(before->Source.empty()) << "no source before Launch";
  EXPECT_EQ(before->TransactionId, 1u);
  EXPECT_EQ(before->BridgeId, 9u);

  Launch();
  auto second = std::make_shared<M::Concrete::Ack::AckMessage>();
  service_->Send(second);
  EXPECT_EQ(second->TransactionId, 2u);
  EXPECT_EQ(second->Source, OwnId());
  auto request = std::make_shared<BusRequests::Hello>();
  // Transaction::Send draws from the same counter as the service's Send, so after ids 1 and 2 this
  // request gets 3.
  Transaction::Send(request, 1000, [](int32_t, const IServe::MessagePtr&) { return false; });
  EXPECT_EQ(request->TransactionId, 3u);
  auto kept = std::make_shared<M::Concrete::Ack::AckMessage>();
  // An id the caller set is kept rather than replaced from the counter.
  kept->TransactionId = 55;
  service_->Send(kept);
  EXPECT_EQ(kept->TransactionId, 55u);

  // The service id is a random version 4 UUID, different for each new service.
  const boost::uuids::uuid& id = service_->GetServiceId();
  EXPECT_EQ(id.version(), boost::uuids::uuid::version_random_number_based);
  EXPECT_EQ(id.variant(), boost::uuids::uuid::variant_rfc_4122);
  EXPECT_NE(id, std::make_shared<Service>()->GetServiceId());
}

// The beginning of the stop ends the requests still waiting, on the service
// thread and once, and the service says from then on that it is stopping.
TEST_F(BaseServiceTest, BeginStopEndsTheOpenRequests) {
  Launch();
  std::vector<int32_t> codes;
  Transaction::Send(std::make_shared<BusRequests::Hello>(), 1000, [&codes](int32_t code, const IServe::MessagePtr&) {
    codes.push_back(code);
    return false;
  });
  EXPECT_FALSE(service_->IsStopping());
  // Called twice on purpose: the pending request must still be ended only once, with
  // Transaction::kStopping.
  service_->BeginStop();
  service_->BeginStop();
  EXPECT_TRUE(service_->IsStopping());
  EXPECT_EQ(codes, std::vector<int32_t>{Transaction::kStopping});
  // FireDelay returns how many tasks were due at that delay; zero shows the request's time-out
  // went with the request.
  EXPECT_EQ(scheduler_->FireDelay(1000), 0) << "the time-out is cancelled";
}

TEST_F(BaseServiceTest, StandardRequestsOnlyForThisServiceOrNobody) {
  Launch();
  struct Case {
    const char* name;
    std::vector<uint8_t> target;
    bool answered;
  };
  // Only an empty target or the service's own id is answered; a nil id counts as another service.
  const Case cases[] = {
      {"no target", {}, true},
      {"own id", OwnId(), true},
      {"another service", std::vector<uint8_t>(16, 0x11), false},
      {"nil id", std::vector<uint8_t>(16, 0), false},
  };
  uint32_t tid = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sent_.clear();
    service_->HandleMessage(Make<BusRequests::GetLogLevel>(++tid, c.target));
    service_->HandleMessage(Make<BusRequests::Hello>(++tid, c.target));
    ASSERT_EQ(sent_.size(), c.answered ? 2u : 0u);
    if (!c.answered) continue;
    EXPECT_EQ(sent_[0]->GetType(), M::ORX_GETLOGLEVELRESP);
    EXPECT_TRUE(sent_[0]->IsResponse());
    // Each case bumps tid twice, so GetLogLevel went out with tid - 1; its answer carries that id
    // and goes back to the request's source.
    EXPECT_EQ(sent_[0]->GetTransactionId(), tid - 1);
    EXPECT_EQ(sent_[0]->GetTarget(), std::vector<uint8_t>(16, 0xAB));
    EXPECT_EQ(sent_[1]->GetType(), M::ORX_ACKMESSAGE);
  }
}

TEST_F(BaseServiceTest, SetLogLevelAcknowledgesAndArmsTheLoggingOffTimer) {
  Launch();
  std::vector<std::string> lines;
  boost::signals2::scoped_connection c = Logger::Helper::ConnectRecordSink(
      [&lines](LogLevel, const boost::posix_time::ptime&, uint64_t, const std::string&, const std::string& text) {
        lines.push_back(text);
      });
  auto on = Make<BusRequests::SetLogLevel>(1);
  on->BroadcastEnabled = true;
  on->Level = LogLevel_Warning;
  service_->HandleMessage(on);
  auto again = Make<BusRequests::SetLogLevel>(2);
  again->BroadcastEnabled = true;
  again->Level = LogLevel_Warning;
  // The same setting arrives twice: both get a success acknowledgement, but only the first
  // announces the switch.
  service_->HandleMessage(again);
  ASSERT_EQ(sent_.size(), 2u);
  for (const auto& ack : sent_) {
    EXPECT_TRUE(std::dynamic_pointer_cast<M::Interfaces::Ack::IAckMessage>(ack)->IsSuccess());
  }
  // Broadcast: Warning goes out, Notice and local records do not.
  sent_.clear();
  Log(LogLevel_Notice, "below the threshold");
  Log(LogLevel_Warning, "at the threshold");
  LogLocal(LogLevel_Error, "stays in the process");
  // Drain hands pending log records to the sinks and the broadcaster, so sent_ can be checked
  // right after.
  Logger::Helper::Drain();
  ASSERT_EQ(sent_.size(), 1u);
  auto log = std::dynamic_pointer_cast<M::Interfaces::Logging::ILogMessage>(sent_[0]);
  ASSERT_TRUE(log);
  EXPECT_EQ(log->GetText(), "at the threshold");
  EXPECT_EQ(log->GetLevel(), LogLevel_Warning);
  // A broadcast log message carries no target.
  EXPECT_TRUE(sent_[0]->GetTarget().empty());

  // The first timer was re-armed by the repeat: only one logging-off task fires.
  EXPECT_EQ(scheduler_->FireDelay(15000), 1);
  // Once the timer has fired, broadcasting is off, so even an Error record produces no message.
  sent_.clear();
  Log(LogLevel_Error, "after the switch-off");
  Logger::Helper::Drain();
  EXPECT_TRUE(sent_.empty());
  int turnedOn = 0, turnedOff = 0;
  for (const std::string& line : lines) {
    turnedOn += line == "Turning on log message broadcast as requested!";
    turnedOff += line == "Turning off log message broadcast due to no more listeners!";
  }
  EXPECT_EQ(turnedOn, 1) << "a repeated setting is not announced";
  EXPECT_EQ(turnedOff, 1);
}

TEST_F(BaseServiceTest, RegistrationStateChangesAreLoggedOnce) {
  std::vector<std::string> lines;
  boost::signals2::scoped_connection c = Logger::Helper::ConnectRecordSink(
      [&lines](LogLevel, const boost::posix_time::ptime&, uint64_t, const std::string&, const std::string& text) {
        lines.push_back(text);
      });
  service_->SetRegistrationState(RegistrationState::Registering);
  service_->SetRegistrationState(RegistrationState::Registering);
  service_->SetRegistrationState(RegistrationState::Registered);
  Logger::Helper::Drain();
  // States are logged by number, Registering as 1 and Registered as 2, and the repeated
  // Registering not at all.
  EXPECT_EQ(lines, (std::vector<std::string>{"BaseService::RegistrationStateChanged:  1",
                                             "BaseService::RegistrationStateChanged:  2"}));
  EXPECT_EQ(service_->GetRegistrationState(), RegistrationState::Registered);
}

}  // namespace
