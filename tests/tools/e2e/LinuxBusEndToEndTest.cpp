// End-to-end tests of a service on the message bus: the test service and the
// stand-in broker run as real processes inside a network namespace of the
// test's own (see in_private_network.sh); the test plays the broker itself
// where it needs to decide what the broker answers.

#include <gtest/gtest.h>

#include <boost/uuid/uuid_io.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "messages/concrete/AckMessage.h"
#include "messages/concrete/Register.h"
#include "messages/interfaces/Ack.h"
#include "messages/interfaces/Logging.h"
#include "messages/interfaces/Service.h"
#include "platform/Platform.h"
#include "tests/tools/e2e/E2eRequirements.h"
#include "tests/tools/support/BusPeer.h"
#include "tools/broker/BusRequests.h"

namespace {

namespace fs = std::filesystem;
namespace M = Orx::Message::Messages;
using boost::asio::ip::udp;
using namespace std::chrono_literals;

constexpr uint16_t kBrokerPort = 17999;
constexpr uint16_t kMulticastStart = 18000;
constexpr uint32_t kBridgeId = 7;
// How long a test waits for a line or datagram another process sends. Every
// wait ends as soon as what it waits for comes: only a failing test waits
// this long, and a loaded machine may take seconds for a process's start.
constexpr auto kPatience = 60s;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The times of day, in ms, that the service's console lines holding text
// start with ("HH:MM:SS.mmm "), in their order; -1 for a line without one.
std::vector<int64_t> MillisecondsOfLines(const std::string& output, const std::string& text) {
  std::vector<int64_t> times;
  for (std::size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1)) {
    const std::size_t newline = output.rfind('\n', at);
    const std::size_t start = newline == std::string::npos ? 0 : newline + 1;
    int hours = 0, minutes = 0, seconds = 0, millis = 0;
    const bool timed = std::sscanf(output.c_str() + start, "%2d:%2d:%2d.%3d", &hours, &minutes, &seconds, &millis) == 4;
    times.push_back(timed ? ((hours * 60 + minutes) * 60 + seconds) * int64_t{1000} + millis : -1);
  }
  return times;
}

// From one time of day to a later one, across midnight.
int64_t MillisecondsBetween(int64_t from, int64_t to) { return (to - from + 86'400'000) % 86'400'000; }

int CountOf(const std::string& output, const std::string& text) {
  return static_cast<int>(MillisecondsOfLines(output, text).size());
}

bool IsRegister(const BusPeer::MessagePtr& m) { return m->GetType() == M::ORX_REGISTER; }

// Polls until the condition holds; false when the time-out passed first.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds timeout = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A program started in the background through the shell, with its output in
// a file and its exit status written when it ends.
class Program {
 public:
  Program(const fs::path& folder, const std::string& name, const std::string& commandLine)
      : out_(folder / (name + ".out")), pid_(folder / (name + ".pid")), rc_(folder / (name + ".rc")) {
    for (const fs::path& file : {out_, pid_, rc_}) fs::remove(file);
    const std::string script = commandLine + " > '" + out_.string() + "' 2>&1 < /dev/null & echo \\$! > '" +
                               pid_.string() + "'; wait \\$!; echo \\$? > '" + rc_.string() + "'";
    // The shell's own output goes nowhere: an inherited pipe would keep the
    // test runner waiting for it.
    std::system(("sh -c \"" + script + "\" > /dev/null 2>&1 &").c_str());
    // Its id, without which it could not be ended.
    WaitUntil([this] { return !ReadFile(pid_).empty(); });
  }
  ~Program() { Kill(); }

  std::string Output() const { return ReadFile(out_); }

  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout = kPatience) const {
    return WaitForCount(text, 1, timeout);
  }
  // Until the output holds text count times.
  bool WaitForCount(const std::string& text, int count, std::chrono::milliseconds timeout = kPatience) const {
    return WaitUntil([&] { return CountOf(Output(), text) >= count; }, timeout);
  }

  // The exit status, or -1 while the program still runs after the time-out.
  int WaitForExit(std::chrono::milliseconds timeout = kPatience) const {
    if (!WaitUntil([this] { return !ReadFile(rc_).empty(); }, timeout)) return -1;
    return std::atoi(ReadFile(rc_).c_str());
  }

  void Kill() {
    const int pid = std::atoi(ReadFile(pid_).c_str());
    if (pid > 0 && ReadFile(rc_).empty()) std::system(("kill -9 " + std::to_string(pid) + " 2>/dev/null").c_str());
    // The program and its shell inherit the test's sockets (Boost.Asio does
    // not open them close-on-exec); let them go before a port is bound again.
    WaitForExit();
  }

 private:
  fs::path out_, pid_, rc_;
};

class BusEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ORX_E2E_REQUIRE(std::getenv("ORX_PRIVATE_NETWORK") != nullptr, "a private network namespace (unshare -rn)");
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = fs::temp_directory_path() / ("orx-bus-" + std::string(info->name()) + "-" + std::to_string(platform::CurrentThreadId()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    platform::SetEnv("ORX_PROGRAMDATA", (folder_ / "programdata").string().c_str());
    std::ofstream(folder_ / "orx.xml") << "<Orx><OrxId>" << kBridgeId << "</OrxId><Transports>"
                                       << "<unicast_server_address>127.0.0.1</unicast_server_address>"
                                       << "<unicast_udp_port>" << kBrokerPort << "</unicast_udp_port>"
                                       << "<udp_multicast_address>239.255.77.1</udp_multicast_address>"
                                       << "<multicast_starting_port>" << kMulticastStart
                                       << "</multicast_starting_port></Transports></Orx>\n";
  }
  void TearDown() override {
    service_.reset();
    broker_.reset();
    std::error_code ec;
    if (!folder_.empty() && !HasFailure()) fs::remove_all(folder_, ec);
  }

  std::string Settings() const { return (folder_ / "orx.xml").string(); }

  void StartService(const std::string& extra = "") {
    service_ = std::make_unique<Program>(folder_, "service",
                                         std::string(ORX_BINARY_DIR) + "/tests/tools/support/orx_test_service '" + Settings() +
                                             "' e2e_service " + extra);
  }
  void StartBroker(const std::string& extra = "") {
    broker_ = std::make_unique<Program>(
        folder_, "broker", std::string(ORX_BINARY_DIR) + "/tools/broker/orx_broker '" + Settings() + "' " + extra);
    ASSERT_TRUE(broker_->WaitForOutput("listening")) << broker_->Output();
  }

  // Plays the broker: takes the service's Register and answers it.
  BusPeer::Received AcceptRegistration(BusPeer& broker) {
    auto reg = broker.WaitFor(IsRegister, kPatience);
    EXPECT_TRUE(reg.has_value());
    if (!reg) return {};
    auto ack = std::make_shared<M::Concrete::Ack::AckMessage>();
    ack->Success = true;
    Answer(broker, *reg, ack);
    return *reg;
  }

  // Starts the service and plays the broker that registers it; the Register,
  // without a message when the service did not start.
  BusPeer::Received StartRegistered(BusPeer& broker, const std::string& extra = "") {
    StartService(extra);
    BusPeer::Received reg = AcceptRegistration(broker);
    if (reg.message && !service_->WaitForOutput("TestService::Start - started 1 time(s)")) {
      ADD_FAILURE() << service_->Output();
      reg.message.reset();
    }
    return reg;
  }

  // The service's disk log, once it holds a row with the text.
  fs::path DiskLogWith(const std::string& text) const {
    fs::path log;
    WaitUntil([&] {
      std::error_code ec;
      for (const auto& entry : fs::recursive_directory_iterator(folder_ / "programdata", ec)) {
        if (entry.path().filename().string().find("_log.csv") != std::string::npos) log = entry.path();
      }
      return !log.empty() && ReadFile(log).find(text) != std::string::npos;
    });
    return log;
  }

  // The EpochTime (UTC ms) of the service's first disk log row holding the
  // text; -1 when there is none.
  int64_t EpochMsOfRow(const std::string& text) const {
    const std::string rows = ReadFile(DiskLogWith(text));
    const std::size_t at = rows.find(text);
    if (at == std::string::npos) return -1;
    const std::size_t start = rows.rfind('\n', at) + 1;  // after the header at least
    std::istringstream row(rows.substr(start, at - start));
    std::string date, time, epoch;
    std::getline(row, date, ',');
    std::getline(row, time, ',');
    std::getline(row, epoch, ',');
    return std::atoll(epoch.c_str());
  }

  static void Answer(BusPeer& peer, const BusPeer::Received& request, const BusPeer::OutgoingPtr& reply) {
    reply->Response = true;
    reply->TransactionId = request.message->GetTransactionId();
    reply->BridgeId = kBridgeId;
    reply->Target = request.message->GetSource();
    peer.Send(reply, request.from);
  }

  // A request from the playing broker to the service, by unicast.
  static void Request(BusPeer& peer, const BusPeer::Received& registration, const BusPeer::OutgoingPtr& request,
                      uint32_t transactionId, bool targeted = true) {
    request->TransactionId = transactionId;
    request->BridgeId = kBridgeId;
    if (targeted) request->Target = registration.message->GetSource();
    peer.Send(request, registration.from);
  }

  static std::function<bool(const BusPeer::MessagePtr&)> ResponseTo(uint32_t transactionId) {
    return [transactionId](const BusPeer::MessagePtr& m) {
      return m->IsResponse() && m->GetTransactionId() == transactionId;
    };
  }

  fs::path folder_;
  std::unique_ptr<Program> service_;
  std::unique_ptr<Program> broker_;
};

TEST_F(BusEndToEndTest, RegistersAtOnceAndAnswersPings) {
  BusPeer broker(kBrokerPort);
  StartService();
  auto reg = broker.WaitFor(IsRegister, kPatience);
  ASSERT_TRUE(reg) << service_->Output();
  auto r = std::dynamic_pointer_cast<M::Interfaces::Service::IRegister>(reg->message);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->GetServiceName(), "e2e_service");
  EXPECT_EQ(r->GetServiceType(), 42u);
  EXPECT_EQ(r->GetCategories(), (std::vector<uint32_t>{6, 8, 9}));
  EXPECT_EQ(r->GetTransactionId(), 1u);
  EXPECT_EQ(r->GetBridgeId(), kBridgeId);
  EXPECT_EQ(r->GetTarget(), std::vector<uint8_t>(16, 0));
  const std::vector<uint8_t> source = r->GetSource();
  ASSERT_EQ(source.size(), 16u);
  EXPECT_EQ(source[6] >> 4, 4) << "version-4 id";
  EXPECT_EQ(source[8] >> 6, 2) << "RFC 4122 variant";

  auto ack = std::make_shared<M::Concrete::Ack::AckMessage>();
  ack->Success = true;
  Answer(broker, *reg, ack);
  EXPECT_TRUE(service_->WaitForOutput("Register message was accepted.  Starting the service e2e_service"));
  EXPECT_TRUE(service_->WaitForOutput("TestService::Start - started 1 time(s)"));

  for (uint32_t tid : {500u, 501u}) {
    SCOPED_TRACE(tid);
    Request(broker, *reg, std::make_shared<BusRequests::Ping>(), tid);
    auto pong = broker.WaitFor(ResponseTo(tid), kPatience);
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->message->GetType(), M::ORX_ACKMESSAGE);
    EXPECT_EQ(pong->message->GetTarget(), std::vector<uint8_t>(broker.Id().begin(), broker.Id().end()));
    EXPECT_TRUE(std::dynamic_pointer_cast<M::Interfaces::Ack::IAckMessage>(pong->message)->IsSuccess());
  }

  // At once rather than after the silence limit (9 s): timed on the service's
  // own clock, from its start time to the row of its first registration, so
  // that a slow process start on a loaded machine does not count.
  Request(broker, *reg, std::make_shared<BusRequests::QueryServiceInfo>(), 502);
  auto info = broker.WaitFor(ResponseTo(502), kPatience);
  ASSERT_TRUE(info);
  auto i = std::dynamic_pointer_cast<M::Interfaces::Service::IServiceInfoResp>(info->message);
  ASSERT_TRUE(i);
  const int64_t registeredMs = EpochMsOfRow("Handling a register request...");
  ASSERT_GT(registeredMs, 0) << service_->Output();
  EXPECT_LT(registeredMs - i->GetStartTime(), 5000);
}

TEST_F(BusEndToEndTest, SilentBrokerGivesNoResponseThenRegistersAgain) {
  BusPeer broker(kBrokerPort);
  StartService();
  auto first = broker.WaitFor(IsRegister, kPatience);
  ASSERT_TRUE(first);
  const std::string failed = "Failed to receive a response to our service Register message!";
  ASSERT_TRUE(service_->WaitForOutput(failed)) << service_->Output();
  auto second = broker.WaitFor(IsRegister, kPatience);
  ASSERT_TRUE(second);
  EXPECT_GT(second->message->GetTransactionId(), first->message->GetTransactionId());
  const std::string attempt = "Handling a register request...";
  ASSERT_TRUE(service_->WaitForCount(attempt, 2)) << service_->Output();
  const std::string output = service_->Output();
  EXPECT_NE(output.find("Haven't received pings in a while:"), std::string::npos) << output;
  // The waits are timed from the service's own lines: the first attempt
  // starts before its Register is sent, so the Register's arrival at the test
  // may come well after it. The lines' times are whole ms on a clock that the
  // logger may set again by a µs between them: 1 ms is left for that.
  const std::vector<int64_t> attempts = MillisecondsOfLines(output, attempt);
  const std::vector<int64_t> gaveUp = MillisecondsOfLines(output, failed);
  ASSERT_GE(attempts[0], 0) << output;
  ASSERT_GE(attempts[1], 0) << output;
  ASSERT_GE(gaveUp[0], 0) << output;
  // The response is awaited for 1000 ms.
  EXPECT_GE(MillisecondsBetween(attempts[0], gaveUp[0]), 999) << output;
  // More than the silence limit (9000 ms) after the first attempt, at the
  // first check after it: checks come every 3000 ms, and 1000 ms are left
  // for a late check on a loaded machine.
  const int64_t again = MillisecondsBetween(attempts[0], attempts[1]);
  EXPECT_GE(again, 8999) << output;
  EXPECT_LE(again, 13000) << output;
}

// The broker registers the service, but the acknowledgement is lost, and it
// pings the service more often than the service's silence limit: the
// service still registers again once that limit has passed since its
// attempt, and starts when that Register is answered.
TEST_F(BusEndToEndTest, ALostAcknowledgementIsFollowedByAnotherRegister) {
  StartBroker("--lose-acks 1 --ping-ms 200");
  StartService("--short-timings");  // a check every 300 ms, a silence limit of 1000 ms
  const std::string started = "TestService::Start - started 1 time(s)";
  ASSERT_TRUE(service_->WaitForOutput(started)) << service_->Output() << broker_->Output();
  // The service's lines until its start, written in the order it logged them.
  const std::string output = service_->Output();
  const std::string beforeStart = output.substr(0, output.find(started));
  EXPECT_NE(beforeStart.find("Failed to receive a response to our service Register message!"), std::string::npos)
      << output;
  EXPECT_NE(beforeStart.find("The Broker pings us, but has not accepted our registration."), std::string::npos)
      << output;
  EXPECT_EQ(CountOf(beforeStart, "Handling a register request..."), 2) << output;
  // The broker writes its line of a datagram after passing it on.
  EXPECT_TRUE(broker_->WaitForOutput(" broker, acknowledgement lost\n")) << broker_->Output();
  EXPECT_TRUE(broker_->WaitForOutput("ORX_ACKMESSAGE")) << "the service answered pings meanwhile";
  EXPECT_TRUE(broker_->WaitForCount("ORX_REGISTER ", 2)) << broker_->Output();
}

TEST_F(BusEndToEndTest, RejectingOrWrongAcknowledgement) {
  struct Case {
    const char* name;
    bool ack;
    std::string expected;
  };
  const Case cases[] = {
      {"refusal", true, "Our Register message was rejected??  Reason:  FailureReasons_REQUEST_REJECTED"},
      {"not an acknowledgement", false, "Received unexpected response to our Register message:  ORX_HELLO"},
  };
  BusPeer broker(kBrokerPort);
  std::vector<uint8_t> previous;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartService("--short-timings");
    // A later attempt of the previous case's service may still wait in the
    // socket.
    auto reg = broker.WaitFor([&](const BusPeer::MessagePtr& m) { return IsRegister(m) && m->GetSource() != previous; },
                              kPatience);
    ASSERT_TRUE(reg);
    previous = reg->message->GetSource();
    if (c.ack) {
      auto refusal = std::make_shared<M::Concrete::Ack::AckMessage>();
      refusal->Success = false;
      refusal->FailureReason = M::FailureReasons_REQUEST_REJECTED;
      Answer(broker, *reg, refusal);
    } else {
      Answer(broker, *reg, std::make_shared<BusRequests::Hello>());
    }
    EXPECT_TRUE(service_->WaitForOutput(c.expected)) << service_->Output();
    // Read once the service has tried again, after the answer's handling.
    EXPECT_TRUE(service_->WaitForCount("Handling a register request...", 2)) << service_->Output();
    EXPECT_EQ(service_->Output().find("Starting the service"), std::string::npos);
    EXPECT_EQ(service_->Output().find("TestService::Start"), std::string::npos);
    service_.reset();
  }
}

TEST_F(BusEndToEndTest, AnswersStandardRequestsAndFilters) {
  BusPeer broker(kBrokerPort);
  const int64_t beforeStartMs = platform::UtcNowMicros() / 1000;
  const BusPeer::Received reg = StartRegistered(broker);
  ASSERT_TRUE(reg.message);

  Request(broker, reg, std::make_shared<BusRequests::QueryServiceInfo>(), 600);
  auto info = broker.WaitFor(ResponseTo(600), kPatience);
  ASSERT_TRUE(info);
  auto i = std::dynamic_pointer_cast<M::Interfaces::Service::IServiceInfoResp>(info->message);
  ASSERT_TRUE(i);
  EXPECT_EQ(i->GetServiceName(), "e2e_service");
  EXPECT_EQ(i->GetVersion(), "R02.80.00.0379_914");
  EXPECT_EQ(i->GetAddress(), "127.0.0.1");
  EXPECT_FALSE(i->GetHostName().empty());
  EXPECT_GE(i->GetStartTime(), beforeStartMs);
  EXPECT_LE(i->GetStartTime(), platform::UtcNowMicros() / 1000);

  // Not for this service: another bridge, its own id as source, another target.
  auto otherBridge = std::make_shared<BusRequests::Hello>();
  otherBridge->TransactionId = 601;
  otherBridge->BridgeId = kBridgeId + 1;
  broker.Send(otherBridge, reg.from);
  auto ownSource = std::make_shared<BusRequests::Hello>();
  ownSource->Source = reg.message->GetSource();
  Request(broker, reg, ownSource, 602);
  auto foreign = std::make_shared<BusRequests::Hello>();
  foreign->TransactionId = 603;
  foreign->BridgeId = kBridgeId;
  foreign->Target = std::vector<uint8_t>(16, 0x5A);
  broker.Send(foreign, reg.from);
  // A corrupt datagram is dropped, and the next request is still answered:
  // the service handles the datagrams in order, so whatever it would have
  // answered of those before comes before this answer.
  broker.SendRaw({0x01, 0x02, 0x03, 0x04, 0xFF}, reg.from);
  Request(broker, reg, std::make_shared<BusRequests::Hello>(), 604, false);
  auto hello = broker.WaitFor(ResponseTo(604), kPatience);
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->message->GetType(), M::ORX_ACKMESSAGE);
  for (const BusPeer::Received& skipped : broker.Skipped()) {
    if (!skipped.message) continue;
    EXPECT_NE(skipped.message->GetTransactionId(), 602u);
    EXPECT_NE(skipped.message->GetTransactionId(), 603u);
    if (skipped.message->IsResponse()) {
      EXPECT_NE(skipped.message->GetTransactionId(), 601u);
    }
  }

  // Log levels: the broadcast threshold and flag, the disk level.
  auto set = std::make_shared<BusRequests::SetLogLevel>();
  set->BroadcastEnabled = true;
  set->Level = LogLevel_Notice;
  Request(broker, reg, set, 610);
  auto setAck = broker.WaitFor(ResponseTo(610), kPatience);
  ASSERT_TRUE(setAck);
  EXPECT_EQ(setAck->message->GetType(), M::ORX_ACKMESSAGE);
  auto disk = std::make_shared<BusRequests::SetDiskLogLevel>();
  disk->DiskLevel = LogLevel_Warning;
  Request(broker, reg, disk, 611);
  Request(broker, reg, std::make_shared<BusRequests::GetLogLevel>(), 612);
  auto level = broker.WaitFor(ResponseTo(612), kPatience);
  ASSERT_TRUE(level);
  auto l = std::dynamic_pointer_cast<M::Interfaces::Logging::IGetLogLevelResp>(level->message);
  ASSERT_TRUE(l);
  EXPECT_TRUE(l->IsBroadcastEnabled());
  EXPECT_EQ(l->GetLevel(), LogLevel_Notice);
  EXPECT_EQ(l->GetDiskLevel(), LogLevel_Warning);
  // The broadcast carries the Notice line of the disk level change.
  const auto isChangeLine = [](const BusPeer::MessagePtr& m) {
    auto log = std::dynamic_pointer_cast<M::Interfaces::Logging::ILogMessage>(m);
    return log && log->GetText() == "Changed disk logging limit to LogLevel_Warning";
  };
  bool broadcast = false;
  for (const BusPeer::Received& skipped : broker.Skipped()) broadcast = broadcast || isChangeLine(skipped.message);
  EXPECT_TRUE(broadcast || broker.WaitFor(isChangeLine, kPatience));
}

TEST_F(BusEndToEndTest, LogBroadcastSwitchesItselfOff) {
  BusPeer broker(kBrokerPort);
  StartService("--short-timings");
  const BusPeer::Received reg = AcceptRegistration(broker);
  ASSERT_TRUE(reg.message);
  auto set = std::make_shared<BusRequests::SetLogLevel>();
  set->BroadcastEnabled = true;
  set->Level = LogLevel_Warning;
  Request(broker, reg, set, 700);
  ASSERT_TRUE(broker.WaitFor(ResponseTo(700), kPatience));
  EXPECT_TRUE(service_->WaitForOutput("Turning on log message broadcast as requested!"));
  EXPECT_TRUE(service_->WaitForOutput("Turning off log message broadcast due to no more listeners!"));
  Request(broker, reg, std::make_shared<BusRequests::GetLogLevel>(), 701);
  auto level = broker.WaitFor(ResponseTo(701), kPatience);
  ASSERT_TRUE(level);
  EXPECT_FALSE(std::dynamic_pointer_cast<M::Interfaces::Logging::IGetLogLevelResp>(level->message)->IsBroadcastEnabled());
}

TEST_F(BusEndToEndTest, RegistrationRequestRegistersAndStartsAgain) {
  BusPeer broker(kBrokerPort);
  const BusPeer::Received reg = StartRegistered(broker);
  ASSERT_TRUE(reg.message);
  Request(broker, reg, std::make_shared<BusRequests::RegisterRequest>(), 800);
  const BusPeer::Received again = AcceptRegistration(broker);
  ASSERT_TRUE(again.message);
  EXPECT_EQ(again.message->GetSource(), reg.message->GetSource());
  EXPECT_TRUE(service_->WaitForOutput("TestService::Start - started 2 time(s)")) << service_->Output();
}

TEST_F(BusEndToEndTest, ShutdownEndsTheProcessOnlyWithItsFlag) {
  BusPeer broker(kBrokerPort);
  const BusPeer::Received reg = StartRegistered(broker);
  ASSERT_TRUE(reg.message);
  Request(broker, reg, std::make_shared<BusRequests::Shutdown>(), 900);
  // Keeps running without the flag: read once the service has logged a line
  // 15 s after the shutdown (the log broadcast ends that long after its
  // request, handled after the shutdown), three times the 5 s after which the
  // flag ends the process.
  auto broadcast = std::make_shared<BusRequests::SetLogLevel>();
  broadcast->BroadcastEnabled = true;
  broadcast->Level = LogLevel_Warning;
  Request(broker, reg, broadcast, 902);
  ASSERT_TRUE(broker.WaitFor(ResponseTo(902), kPatience));
  const std::string later = "Turning off log message broadcast due to no more listeners!";
  WaitUntil([&] { return service_->Output().find(later) != std::string::npos || service_->WaitForExit(0ms) != -1; });
  ASSERT_EQ(service_->WaitForExit(0ms), -1) << "keeps running without the flag\n" << service_->Output();
  ASSERT_NE(service_->Output().find(later), std::string::npos) << service_->Output();
  auto shutdown = std::make_shared<BusRequests::Shutdown>();
  shutdown->ExitProcess = true;
  // Addressed to another service: a shutdown is obeyed whatever its target.
  shutdown->TransactionId = 901;
  shutdown->BridgeId = kBridgeId;
  shutdown->Target = std::vector<uint8_t>(16, 0x33);
  const auto sent = std::chrono::steady_clock::now();
  broker.Send(shutdown, reg.from);
  EXPECT_EQ(service_->WaitForExit(), 0) << service_->Output();
  const auto after = std::chrono::steady_clock::now() - sent;
  EXPECT_GE(after, 4500ms);
}

TEST_F(BusEndToEndTest, StandInBrokerRegistersPingsAndRoutes) {
  StartBroker();
  StartService();
  ASSERT_TRUE(service_->WaitForOutput("TestService::Start - started 1 time(s)")) << broker_->Output();
  // The service answers the broker's first ping, 3 s after its registration.
  EXPECT_TRUE(broker_->WaitForOutput("ORX_ACKMESSAGE")) << broker_->Output();

  // A peer registers with the broker and asks everyone for their service
  // information: the broker multicasts it, the service answers by unicast
  // through the broker.
  BusPeer peer;
  const udp::endpoint brokerAt(boost::asio::ip::address_v4::loopback(), kBrokerPort);
  auto reg = std::make_shared<M::Concrete::Service::Register>();
  reg->ServiceName = "peer";
  reg->Target.assign(16, 0);
  reg->TransactionId = 1;
  reg->BridgeId = kBridgeId;
  peer.Send(reg, brokerAt);
  ASSERT_TRUE(peer.WaitFor(ResponseTo(1), kPatience));
  auto query = std::make_shared<BusRequests::QueryServiceInfo>();
  query->TransactionId = 2;
  query->BridgeId = kBridgeId;
  peer.Send(query, brokerAt);
  auto info = peer.WaitFor(ResponseTo(2), kPatience);
  ASSERT_TRUE(info) << broker_->Output();
  EXPECT_EQ(info->message->GetType(), M::ORX_SERVICEINFORESP);
  EXPECT_TRUE(broker_->WaitForOutput("ORX_QUERYSERVICEINFO source=" + boost::uuids::to_string(peer.Id()) +
                                     " target=- multicast 18007"))
      << broker_->Output();
}

// The service's datagrams and its disk log, read by tools of their own:
// flatc decodes the Register from the test schema, and Python's csv module
// reads the log file.
TEST_F(BusEndToEndTest, DatagramsAndDiskLogReadByIndependentTools) {
#if !defined(ORX_FLATC)
  GTEST_SKIP() << "flatc is not installed";
#else
  BusPeer broker(kBrokerPort);
  const BusPeer::Received reg = StartRegistered(broker);
  ASSERT_TRUE(reg.message);

  const fs::path bin = folder_ / "register.bin";
  std::ofstream(bin, std::ios::binary)
      .write(reinterpret_cast<const char*>(GetBufferData(reg.bytes)), static_cast<std::streamsize>(GetBufferSize(reg.bytes)));
  const std::string flatc = std::string(ORX_FLATC) + " --json --strict-json --raw-binary -o '" + folder_.string() +
                            "' " + ORX_TEST_SCHEMA + " -- '" + bin.string() + "' 2>&1";
  ASSERT_EQ(std::system(flatc.c_str()), 0) << flatc;
  std::string json = ReadFile(folder_ / "register.json");
  json.erase(std::remove_if(json.begin(), json.end(), [](char c) { return c == ' ' || c == '\n'; }), json.end());
  EXPECT_NE(json.find("\"service_name\":\"e2e_service\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"service_type\":42"), std::string::npos) << json;
  EXPECT_NE(json.find("\"bridge_id\":7"), std::string::npos) << json;

  // The service ends itself, so that everything it logged is on disk: a
  // process ended from outside may leave its last row half written.
  auto shutdown = std::make_shared<BusRequests::Shutdown>();
  shutdown->ExitProcess = true;
  Request(broker, reg, shutdown, 910);
  ASSERT_EQ(service_->WaitForExit(), 0) << service_->Output();
  const fs::path log = DiskLogWith("Register message was accepted.");
  ASSERT_FALSE(log.empty()) << "no disk log under " << (folder_ / "programdata");
  const fs::path script = folder_ / "read_log.py";
  std::ofstream(script) << "import csv, sys\n"
                           "rows = list(csv.reader(open(sys.argv[1], newline='')))\n"
                           "assert rows[0] == ['Date', 'Timestamp', 'EpochTime', 'NanoTime', 'Log Level', 'Process', "
                           "'Thread', 'Message'], rows[0]\n"
                           "assert all(len(r) == 8 for r in rows), [r for r in rows if len(r) != 8]\n"
                           "hits = [r for r in rows[1:] if r[7].startswith('Register message was accepted.')]\n"
                           "assert len(hits) == 1, hits\n"
                           "print('ok', len(rows) - 1)\n";
  const std::string python = "python3 '" + script.string() + "' '" + log.string() + "' > '" +
                             (folder_ / "read_log.out").string() + "' 2>&1";
  EXPECT_EQ(std::system(python.c_str()), 0) << ReadFile(folder_ / "read_log.out");
#endif
}

}  // namespace
