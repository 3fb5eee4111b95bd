// The host's bus service: what it does with each message it receives, when
// it asks for the web server, and the host's run command around it.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "ServiceHostTestSupport.h"
#include "framework/BaseServiceDecorator.h"
#include "framework/MessageAttributes.h"
#include "messages/concrete/AckMessage.h"
#include "messages/concrete/OrxMessage.h"
#include "messages/concrete/QueryServiceInfo.h"
#include "messages/concrete/ServiceInfoResp.h"
#include "messages/concrete/ShutdownRequest.h"
#include "messages/interfaces/Logging.h"
#include "messages/interfaces/Service.h"
#include "messages/interfaces/System.h"
#include "servicehost/OrxWindowsMicroservice.h"

using namespace servicehost_test;
namespace M = Orx::Message::Messages;
using Orx::Service::WindowsService::OrxWindowsMicroservice;

namespace {

// A ping with no fields of its own. It shows the Trace level of a ping's Received line.
class Ping : public M::Concrete::CategoryMessage<M::Interfaces::System::ISystem>,
             public virtual M::Interfaces::System::IPing {};

class Shutdown : public M::Concrete::CategoryMessage<M::Interfaces::System::ISystem>,
                 public virtual M::Interfaces::System::IShutdown {
 public:
  // The flag asks for the process to exit. The row passes only because the test process goes on
  // after HandleMessage.
  bool ShouldExitProcess() const override { return true; }
};

// A base-service request whose handling shows in the log.
class SetDiskLogLevel : public M::Concrete::CategoryMessage<M::Interfaces::Logging::ILog>,
                        public virtual M::Interfaces::Logging::ISetDiskLogLevel {
 public:
  // The base service answers this request with either a Notice that the disk limit changed or a
  // Warning that it couldn't. HandlesEachMessage counts both.
  LogLevel GetDiskLevel() const override { return LogLevel_Warning; }
};

// Records what the service sends. The mutex is needed because sends can come from the run
// command's thread while the test thread reads.
struct Sent {
  std::mutex mutex;
  std::vector<IServe::MessagePtr> messages;
  // Called with each message after it was recorded, on the sending thread.
  std::function<void()> onSend;
  // Copies the types under the lock, so a send on another thread cannot change the vector while it
  // is read.
  std::vector<uint32_t> Types() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<uint32_t> types;
    for (const auto& m : messages) types.push_back(m->GetType());
    return types;
  }
};

std::shared_ptr<OrxWindowsMicroservice> MakeService(Sent& sent) {
  auto service = std::make_shared<OrxWindowsMicroservice>();
  service->SetSendFunction([&sent](const IServe::MessagePtr& m) {
    {
      std::lock_guard<std::mutex> lock(sent.mutex);
      sent.messages.push_back(m);
    }
    // onSend runs outside the lock. An onSend that blocks, like the held query in the run command
    // test, then does not block Types() on the test thread.
    if (sent.onSend) sent.onSend();
  });
  return service;
}

// Only ServiceName is set. The service compares it with "web_server" to decide whether the web
// server runs.
std::shared_ptr<M::IOrxMessage> InfoResponse(const std::string& name) {
  auto response = std::make_shared<M::Concrete::Service::ServiceInfoResp>();
  response->ServiceName = name;
  return response;
}

TEST(OrxWindowsMicroserviceTest, IdentityOnTheBus) {
  OrxWindowsMicroservice service;
  EXPECT_EQ(service.GetServiceName(), "orx_windows_service");
  EXPECT_EQ(service.GetServiceType(), 8);
  EXPECT_EQ(service.GetCategories(), std::vector<int>{9});
  // A shutdown that the bus service handles does not end the host's process.
  EXPECT_FALSE(service.ShouldExitOnShutdown());
}

TEST(OrxWindowsMicroserviceTest, HandlesEachMessage) {
  struct Row {
    const char* name;
    std::shared_ptr<M::IOrxMessage> message;
    bool viaTransport;
    std::vector<std::pair<LogLevel, std::string>> lines;  // Received and response lines
    bool webServerRunning;
    bool baseHandled;  // the base service's handler ran (its disk-level line)
  };
  // Both prefixes carry two spaces. Only lines that begin with one of them are compared, so other
  // log output of the base service does not disturb the comparison.
  const std::string received = "orx_windows_service Received:  ";
  const std::string responseLine = "OrxWindowsMicroservice::HandleServiceInfoResponse - ServiceName: ";
  const Row rows[] = {
      {"the web server's answer", InfoResponse("web_server"), true,
       {{LogLevel_Debug, received + "ORX_SERVICEINFORESP  via transport:  udp_unicast"},
        {LogLevel_Debug, responseLine + "web_server == web_server  isWebServer: true"}},
       true, false},
      {"another service's answer", InfoResponse("streaming_server"), true,
       {{LogLevel_Debug, received + "ORX_SERVICEINFORESP  via transport:  udp_unicast"},
        {LogLevel_Debug, responseLine + "streaming_server != web_server  isWebServer: false"}},
       false, false},
      {"a ping: Trace, then the base service", std::make_shared<Ping>(), true,
       {{LogLevel_Trace, received + "ORX_PING  via transport:  udp_unicast"}}, false, false},
      {"without a transport: no Received line, still handled", std::make_shared<SetDiskLogLevel>(), false, {}, false,
       true},
      {"via a transport: Debug, then the base service", std::make_shared<SetDiskLogLevel>(), true,
       {{LogLevel_Debug, received + "ORX_SETDISKLOGLEVEL  via transport:  udp_unicast"}}, false, true},
      {"a shutdown with its flag does not end the process", std::make_shared<Shutdown>(), false, {}, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LogCapture log;
    Sent sent;
    auto service = MakeService(sent);
    // The transport attribute is what brings the Received line. Rows without it expect no such
    // line, yet the base service still handles the message.
    if (row.viaTransport) row.message->Attributes[MessageAttributes::kSourceTransport] = std::string("udp_unicast");
    service->HandleMessage(row.message);
    std::vector<std::pair<LogLevel, std::string>> lines;
    for (const LogLine& line : log.Lines()) {
      if (line.message.rfind(received, 0) == 0 || line.message.rfind(responseLine, 0) == 0) {
        lines.emplace_back(line.level, line.message);
      }
    }
    EXPECT_EQ(lines, row.lines);
    EXPECT_EQ(service->IsWebServerRunning(), row.webServerRunning);
    // A SetDiskLogLevel row expects exactly one of the two outcome lines, and every other row
    // expects none. The sum is taken because which of the two appears is not asserted.
    EXPECT_EQ(log.Find(LogLevel_Warning, "Couldn't change disk logging limit").size() +
                  log.Find(LogLevel_Notice, "Changed disk logging limit").size(),
              row.baseHandled ? 1u : 0u);
    // None of these messages makes the service send anything.
    EXPECT_TRUE(sent.Types().empty());
    row.message->Attributes.clear();
  }
}

// A message of no fields of its own, of the interface's type.
template <class Interface>
class Bare : public M::Concrete::CategoryMessage<typename Interface::CategoryInterfaceType>, public virtual Interface {};

// The Received line of every message type that a transport delivered: Trace
// for the four that come all the time, Debug for every other.
TEST(OrxWindowsMicroserviceTest, ReceivedLineLevelByType) {
  namespace I = M::Interfaces;
  struct Row {
    std::shared_ptr<M::IOrxMessage> message;
    const char* typeName;
    LogLevel level;
  };
  // The four Trace rows are Ack, ExtendLoggingOffTimer, Hello and Ping. Every other type is logged
  // at Debug.
  const Row rows[] = {
      {std::make_shared<M::Concrete::Ack::AckMessage>(), "ORX_ACKMESSAGE", LogLevel_Trace},
      {std::make_shared<Bare<I::Logging::IExtendLoggingOffTimer>>(), "ORX_EXTENDLOGGINGOFFTIMER", LogLevel_Trace},
      {std::make_shared<Bare<I::System::IHello>>(), "ORX_HELLO", LogLevel_Trace},
      {std::make_shared<Bare<I::System::IPing>>(), "ORX_PING", LogLevel_Trace},
      {std::make_shared<M::Concrete::Service::QueryServiceInfo>(), "ORX_QUERYSERVICEINFO", LogLevel_Debug},
      {std::make_shared<M::Concrete::System::ShutdownRequest>(), "ORX_SHUTDOWNREQUEST", LogLevel_Debug},
      {std::make_shared<SetDiskLogLevel>(), "ORX_SETDISKLOGLEVEL", LogLevel_Debug},
      {InfoResponse("streaming_server"), "ORX_SERVICEINFORESP", LogLevel_Debug},
  };
  const std::string received = "orx_windows_service Received:  ";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.typeName);
    LogCapture log;
    Sent sent;
    auto service = MakeService(sent);
    service->Launch();
    row.message->Attributes[MessageAttributes::kSourceTransport] = std::string("udp_multicast");
    service->HandleMessage(row.message);
    std::vector<std::pair<LogLevel, std::string>> lines;
    for (const LogLine& line : log.Lines()) {
      if (line.message.rfind(received, 0) == 0) lines.emplace_back(line.level, line.message);
    }
    // Exactly one Received line per message, ending with the transport's name.
    EXPECT_EQ(lines, (std::vector<std::pair<LogLevel, std::string>>{
                         {row.level, received + row.typeName + "  via transport:  udp_multicast"}}));
  }
}

TEST(OrxWindowsMicroserviceTest, AsksForTheWebServerFromRegistrationToAnswer) {
  Sent sent;
  auto service = MakeService(sent);
  // Before Start, a poll returns false and sends nothing.
  EXPECT_FALSE(service->PollWebServer());
  EXPECT_TRUE(sent.Types().empty()) << "nothing before the registration";
  service->Start();
  EXPECT_FALSE(service->PollWebServer());
  EXPECT_FALSE(service->PollWebServer());
  // After Start, each poll that finds no web server sends one QueryServiceInfo, so two polls give
  // two queries.
  ASSERT_EQ(sent.Types(), (std::vector<uint32_t>{M::ORX_QUERYSERVICEINFO, M::ORX_QUERYSERVICEINFO}));
  // The queries carry no target.
  for (const auto& m : sent.messages) EXPECT_TRUE(m->GetTarget().empty());
  service->HandleMessage(InfoResponse("web_server"));
  // After the web_server answer, a poll returns true and sends no further query.
  EXPECT_TRUE(service->PollWebServer());
  EXPECT_EQ(sent.Types().size(), 2u) << "nothing after the answer";
  service->SendShutdownRequest();
  EXPECT_EQ(sent.Types().back(), M::ORX_SHUTDOWNREQUEST);
}

// Each wait of the run command ends with the line of what ended it: a wait
// that the stop ended claims no success. A stop before the registration
// begins the bus service's stop too, which ends its own wait for the
// broker's answer.
TEST(OrxWindowsMicroserviceTest, RunCommandSignalsRegistrationAndWebServer) {
  // Marks where in the run command the stop arrives.
  enum class Stop { Never, BeforeRegistration, BeforeTheWebServer, AsTheWebServerAnswers };
  struct Row {
    const char* name;
    Stop stop;
    std::vector<std::string> lines;
    // Only a stop before the registration is expected to begin the bus service's stop.
    bool busStopping;
  };
  const std::string prefix = "OrxWindowsServiceController::MicroserviceStart - Launcher::CreateAndStartService::runCommand - ";
  const Row rows[] = {
      {"registered, then answered", Stop::Never,
       {"Entered", "Waiting for bridge_manager to accept our registration...",
        "bridge_manager accepted our registration!", "Waiting for web server to check-in...",
        "web server is now running!", "Exiting"},
       false},
      {"stopped before the registration", Stop::BeforeRegistration,
       {"Entered", "Waiting for bridge_manager to accept our registration...",
        "The wait for bridge_manager to accept our registration ended because the service is stopping; the web server "
        "is not waited for",
        "Exiting"},
       true},
      {"registered, stopped before the web server answered", Stop::BeforeTheWebServer,
       {"Entered", "Waiting for bridge_manager to accept our registration...",
        "bridge_manager accepted our registration!", "Waiting for web server to check-in...",
        "The wait for the web server to check in ended because the service is stopping", "Exiting"},
       false},
      // The answer is there when the stop ends the wait: no line says that
      // the web server runs after the stop.
      {"registered, the web server answered as the stop came", Stop::AsTheWebServerAnswers,
       {"Entered", "Waiting for bridge_manager to accept our registration...",
        "bridge_manager accepted our registration!", "Waiting for web server to check-in...",
        "The web server checked in as the service stops; it is stopped with it", "Exiting"},
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LogCapture log;
    Sent sent;
    auto bus = MakeService(sent);
    auto launched = std::make_shared<FakeLaunched>(bus);
    auto controller = std::make_shared<TestController>(ShortTimings(), ".", std::make_shared<RecordingReporter>(),
                                                       [](int) {});
    // The run command's first query for the web server is held until the
    // answer has come and the stop has begun.
    std::promise<void> querying, release;
    std::shared_future<void> released = release.get_future().share();
    bool held = false;
    if (row.stop == Stop::AsTheWebServerAnswers) {
      sent.onSend = [&] {
        // Only the first send is held; every later one passes straight through.
        if (held) return;
        held = true;
        querying.set_value();
        // The run command's thread blocks here inside its send until the test has delivered the
        // answer and signalled the stop.
        released.wait();
      };
    }
    ASSERT_TRUE(controller->CreateEvents());
    // runCommand blocks until the events come, so it runs on its own thread.
    std::thread run([&] { controller->runCommand(launched); });
    using E = TestController::EventId;
    if (row.stop == Stop::BeforeRegistration) {
      controller->SignalEvent(E::ServiceStopping);
      // A stop before the registration still signals both events, so anything waiting on them goes
      // on. No query is sent.
      EXPECT_TRUE(controller->WaitEvent(E::MicroserviceStart, 5000));
      EXPECT_TRUE(controller->WaitEvent(E::WebServerRunning, 5000));
      EXPECT_TRUE(sent.Types().empty());
    } else {
      // For 50 ms no registration is signalled before the bus service's Start.
      EXPECT_FALSE(controller->WaitEvent(E::MicroserviceStart, 50));
      bus->Start();  // the broker accepted the registration
      EXPECT_TRUE(controller->WaitEvent(E::MicroserviceStart, 5000));
      // No web server is signalled before an answer comes.
      EXPECT_FALSE(controller->WaitEvent(E::WebServerRunning, 50));
      if (row.stop == Stop::BeforeTheWebServer) {
        controller->SignalEvent(E::ServiceStopping);
      } else if (row.stop == Stop::AsTheWebServerAnswers) {
        // Waits for the held query, so the answer and the stop both arrive while the run command
        // is inside that send.
        EXPECT_EQ(querying.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
        bus->HandleMessage(InfoResponse("web_server"));
        controller->SignalEvent(E::ServiceStopping);
        release.set_value();
      } else {
        bus->HandleMessage(InfoResponse("web_server"));
      }
      // WebServerRunning is signalled in every row, even when the stop ended the wait.
      EXPECT_TRUE(controller->WaitEvent(E::WebServerRunning, 5000));
      EXPECT_FALSE(sent.Types().empty());
    }
    // The run thread is joined only after the launched service has been stopped.
    launched->Stop(true);
    run.join();
    EXPECT_EQ(bus->IsStopping(), row.busStopping);
    std::vector<std::string> lines;
    for (const LogLine& line : log.Lines()) {
      // Only the run command's lines count, with the long prefix stripped.
      if (line.message.rfind(prefix, 0) == 0) lines.push_back(line.message.substr(prefix.size()));
    }
    EXPECT_EQ(lines, row.lines);
  }
}

// The host's request that the other processes shut down begins the bus
// service's stop, whose thread runs on until the service is stopped.
TEST(OrxWindowsMicroserviceTest, RequestShutdownBeginsTheBusServicesStop) {
  Logger::ScopedHolder logger;
  Sent sent;
  auto bus = MakeService(sent);
  auto launched = std::make_shared<FakeLaunched>(bus);
  auto controller =
      std::make_shared<TestController>(ShortTimings(), ".", std::make_shared<RecordingReporter>(), [](int) {});
  ASSERT_TRUE(controller->CreateEvents());
  std::thread run([&] { controller->runCommand(launched); });
  using E = TestController::EventId;
  bus->Start();
  EXPECT_TRUE(controller->WaitEvent(E::MicroserviceStart, 5000));
  bus->HandleMessage(InfoResponse("web_server"));
  EXPECT_TRUE(controller->WaitEvent(E::WebServerRunning, 5000));
  EXPECT_FALSE(bus->IsStopping());
  // The qualified call runs the base class's RequestShutdown, not any TestController override.
  controller->OrxWindowsServiceController::RequestShutdown();
  EXPECT_TRUE(bus->IsStopping());
  ASSERT_FALSE(sent.Types().empty());
  // The request sent is a ShutdownRequest, and it is the last message sent.
  EXPECT_EQ(sent.Types().back(), M::ORX_SHUTDOWNREQUEST);
  // The bus service has begun its stop, but the launched service is not yet stopped; that comes
  // only from the explicit Stop below.
  EXPECT_FALSE(launched->Stopped());
  launched->Stop(true);
  run.join();
}

// A launched service that is not the host's bus service: the host stops at
// once instead of waiting for a registration that cannot come.
TEST(OrxWindowsMicroserviceTest, RunCommandWithAnotherServiceStopsTheHost) {
  LogCapture log;
  auto launched = std::make_shared<FakeLaunched>(std::make_shared<OrxWindowsMicroservice>());
  // The inner service is itself a FakeLaunched, not an OrxWindowsMicroservice, so no registration
  // can be awaited.
  auto other = std::make_shared<FakeLaunched>(launched);  // the inner service is a decorator, not the bus service
  auto controller =
      std::make_shared<TestController>(ShortTimings(), ".", std::make_shared<RecordingReporter>(), [](int) {});
  ASSERT_TRUE(controller->CreateEvents());
  // Called on the test thread because it returns without waiting.
  controller->runCommand(other);
  using E = TestController::EventId;
  EXPECT_TRUE(controller->IsServiceError());
  // A zero timeout only checks that each event is already signalled, so later waiters cannot hang.
  EXPECT_TRUE(controller->WaitEvent(E::ServiceStopping, 0));
  EXPECT_TRUE(controller->WaitEvent(E::MicroserviceStart, 0));
  EXPECT_TRUE(controller->WaitEvent(E::WebServerRunning, 0));
  // Exactly one Error line reports the failed start.
  EXPECT_EQ(log.Find(LogLevel_Error, "OrxWindowsServiceController::MicroserviceStart - ").size(), 1u);
}

}  // namespace
