/*
 * Drives SystemAdvisorService against the fake zylapi, whose journal records each library call as
 * a line of text. Expected lines are built from the journal's pointer text of the current static
 * context. Each test creates services from gateway files, feeds them SystemInformation,
 * status-event and other messages, and compares the journal, the stored event stamp and captured
 * log records. A recording scheduler lets the retry test fire delayed tasks by hand.
 */
#include "advisor/SystemAdvisorService.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "foundation/SharedBuffer.h"
#include "framework/MessageAttributes.h"
#include "messages/MessageCodec.h"
#include "messages/concrete/AckMessage.h"
#include "messages/concrete/OrxMessage.h"
#include "messages/concrete/QueryServiceInfo.h"
#include "messages/interfaces/Logging.h"
#include "messages/interfaces/System.h"
#include "tests/advisor/support/AdvisorMessages.h"
#include "tests/advisor/support/FakeZylapi.h"
#include "tests/framework/RecordingScheduler.h"
#include "tests/streaming/LogCapture.h"

namespace {

namespace fb = flatbuffers;
namespace T = OrxTest;
namespace M = Orx::Message::Messages;
using Orx::Advisor::AdvisorConfigPaths;
using Orx::Advisor::SystemAdvisorService;

using advisor_test::PresenceWithoutSystemInfo;
using advisor_test::StatusEvent;
using advisor_test::SystemInformation;

// The journal and the context are process-wide. SetUp empties the journal, and TearDown deletes
// the context so that the next test starts without one.
class SystemAdvisorServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { fake_zylapi::ClearJournal(); }
  void TearDown() override { SystemAdvisorService::DeleteContext(); }

  // readerOut collects the reader's "Error opening document" line; the reader itself is moved into
  // the service.
  std::shared_ptr<SystemAdvisorService> MakeService(const char* gatewayFile) {
    auto reader = std::make_unique<AdvisorConfigPaths>(
        std::filesystem::path(ORX_GATEWAY_FILES) / gatewayFile, readerOut);
    return std::make_shared<SystemAdvisorService>(std::move(reader));
  }

  // The service started with the given gateway file; the journal emptied.
  std::shared_ptr<SystemAdvisorService> StartedService(const char* gatewayFile = "hex.tnlcfx") {
    auto service = MakeService(gatewayFile);
    service->HandleMessage(SystemInformation(0x0A000001, 50000, 77));
    EXPECT_TRUE(service->IsZylInitialized());
    fake_zylapi::ClearJournal();
    return service;
  }

  // Expected lines name the context by the same pointer text that the fake writes into its
  // journal.
  static std::string ContextText() { return fake_zylapi::PointerText(SystemAdvisorService::Context()); }

  std::ostringstream readerOut;
};

// The 16 parameter lines in the order the service sets them. SystemInformation's address, port and
// system id appear as intermediary_ip, intermediary_port and system_id, and the receiver site id
// comes from the gateway file. Every other value is the same in every start.
std::vector<std::string> ParameterCalls(uint32_t ip, uint32_t port, uint32_t systemId, uint32_t receiverSiteId) {
  const std::string u = "zyl_launcher_set_uint_param ";
  const std::string b = "zyl_launcher_set_bool_param ";
  return {u + "ip 2130706433",
          u + "base_port 49101",
          u + "intermediary_ip " + std::to_string(ip),
          u + "intermediary_port " + std::to_string(port),
          u + "device_type 10",
          u + "device_version 0",
          u + "system_id " + std::to_string(systemId),
          u + "site_id 0",
          u + "server_id 0",
          u + "receiver_site_id " + std::to_string(receiverSiteId),
          u + "peer_id 10",
          u + "redundancy_group 0",
          u + "vaht_radio_id 0",
          b + "vaht_csbk_loc_report_requested_slot_1 0",
          b + "vaht_csbk_loc_report_requested_slot_2 0",
          u + "vaht_talkpaths 0"};
}

// Construction alone calls only zyl_launcher_new; parameters and the context wait for
// SystemInformation.
TEST_F(SystemAdvisorServiceTest, RegistersAsTheSystemAdvisor) {
  auto service = MakeService("hex.tnlcfx");
  EXPECT_EQ(service->GetServiceName(), "system_advisor");
  EXPECT_EQ(service->GetServiceType(), 7);
  EXPECT_EQ(service->GetCategories(), (std::vector<int>{9, 11}));
  EXPECT_EQ(fake_zylapi::Journal(), (std::vector<std::string>{"zyl_launcher_new"}));
}

TEST_F(SystemAdvisorServiceTest, StartsOnTheFirstSystemInformationWithAnAddress) {
  struct Case {
    const char* gatewayFile;
    uint32_t receiverSiteId;
  };
  // The receiver site id comes from the gateway file: 31 for hex, and 0xFFFFFFFF when the file is
  // missing.
  for (const Case& c : {Case{"hex.tnlcfx", 31}, Case{"missing.tnlcfx", 0xFFFFFFFFu}}) {
    SCOPED_TRACE(c.gatewayFile);
    fake_zylapi::ClearJournal();
    auto service = MakeService(c.gatewayFile);
    fake_zylapi::ClearJournal();

    // Address 0 does not start the service, and no parameter is set.
    service->HandleMessage(SystemInformation(0, 50000, 5));
    EXPECT_FALSE(service->IsZylInitialized());
    EXPECT_TRUE(fake_zylapi::Journal().empty());

    service->HandleMessage(SystemInformation(0x0A000001, 50001, 77));
    ASSERT_TRUE(service->IsZylInitialized());
    std::vector<std::string> want = ParameterCalls(0x0A000001, 50001, 77, c.receiverSiteId);
    const std::string context = ContextText();
    const std::string self = fake_zylapi::PointerText(service.get());
    // The zyl_context_new line carries a pointer that changes from run to run. It follows the 16
    // parameter lines, so it is checked to be non-null and then replaced by the bare name before
    // the comparison.
    want.push_back("zyl_context_new");  // the launcher's address is checked below
    for (const char* name : {"onRoleAssignment", "onTrunkedControllerStatusChanged", "onDeviceStatusChanged",
                             "onVUZConnectionResponse", "onFESKDestinationsChanged"}) {
      // onRoleAssignment is registered with null user data; the four others get the service's own
      // pointer.
      const std::string userData = std::string(name) == "onRoleAssignment" ? "null" : self;
      want.push_back("zyl_context_register_callback " + context + " " + name + " 1 callback " + userData);
    }
    want.push_back("zyl_context_start " + context);
    std::vector<std::string> got = fake_zylapi::Journal();
    ASSERT_EQ(got.size(), want.size());
    ASSERT_EQ(got[16].rfind("zyl_context_new ", 0), 0u) << got[16];
    EXPECT_NE(got[16], "zyl_context_new null");
    got[16] = "zyl_context_new";
    EXPECT_EQ(got, want);

    // A third fills nothing and starts nothing.
    fake_zylapi::ClearJournal();
    service->HandleMessage(SystemInformation(0x0A000002, 50002, 78));
    EXPECT_TRUE(fake_zylapi::Journal().empty());
    // TearDown runs once per test, so each loop case deletes the context itself before the next
    // service starts.
    SystemAdvisorService::DeleteContext();
  }
}

// Stamps and types of status events after the start, and the update calls
// they make.
TEST_F(SystemAdvisorServiceTest, ForwardsStatusEventsThatAreNotOlder) {
  struct Event {
    uint32_t type;
    int64_t stamp;
    bool status;
  };
  struct Case {
    const char* name;
    std::vector<Event> events;
    std::vector<std::string> want;  // "function flag"
    int64_t lastStamp;
  };
  // The top bit alone is the most negative int64. It counts as older than stamp 5, so that event
  // is ignored and the last stamp stays 5.
  const int64_t kTopBit = static_cast<int64_t>(UINT64_C(0x8000000000000000));
  const std::string kyx = "zyl_context_orx_update_kyx_connection_status";
  // Tracing "5, 3, 5, 7": stamp 5 sends 1, stamp 3 is older and is skipped, an equal 5 still sends
  // 0, and 7 sends 1, leaving 7 as the last stamp.
  const Case cases[] = {
      {"5, 3, 5, 7",
       {{54, 5, true}, {54, 3, false}, {54, 5, false}, {54, 7, true}},
       {kyx + " 1", kyx + " 0", kyx + " 1"},
       7},
      {"top bit after 5", {{54, 5, true}, {54, kTopBit, false}}, {kyx + " 1"}, 5},
      {"55 and 60 go to the base handler", {{55, 9, true}, {60, 10, true}}, {}, 0},
      {"48", {{48, 1, true}}, {"zyl_context_orx_update_orx_operational_status 1"}, 1},
      {"50", {{50, 1, false}}, {"zyl_context_orx_update_qz_connection_status 0"}, 1},
      {"52", {{52, 1, true}}, {"zyl_context_orx_update_jov_connection_status 1"}, 1},
      {"53", {{53, 1, false}}, {"zyl_context_orx_update_kyx_auth_failure 0"}, 1},
      {"54", {{54, 1, true}}, {kyx + " 1"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto service = StartedService();
    for (const Event& e : c.events) service->HandleMessage(StatusEvent(e.type, e.stamp, e.status));
    std::vector<std::string> want;
    // Expectations are written without the context, and its pointer text is inserted after the
    // function name, so "f 1" becomes "f <context> 1".
    for (const std::string& call : c.want) {
      const std::size_t blank = call.find(' ');
      want.push_back(call.substr(0, blank) + " " + ContextText() + call.substr(blank));
    }
    EXPECT_EQ(fake_zylapi::Journal(), want);
    EXPECT_EQ(service->LastEventStamp(), c.lastStamp);
    SystemAdvisorService::DeleteContext();
  }
}

// A status that never changes again after the start is still reported: the
// newest status per type before the start goes out, in type order, right
// after the start; the stamp rule stays as it is.
TEST_F(SystemAdvisorServiceTest, StatusesBeforeTheStartAreSentAtTheStart) {
  // This status is later overwritten by type 54's stamp-9 event; only the newest status per type
  // is kept for the start.
  auto service = MakeService("hex.tnlcfx");
  service->HandleMessage(StatusEvent(54, 2, false));
  service->HandleMessage(StatusEvent(54, 9, true));
  service->HandleMessage(StatusEvent(48, 1, false));  // older: only ignored
  // An equal stamp is not older, so type 52 is kept with status false.
  service->HandleMessage(StatusEvent(52, 9, false));
  EXPECT_EQ(service->LastEventStamp(), 9);
  fake_zylapi::ClearJournal();
  service->HandleMessage(SystemInformation(0x0A000001, 50000, 77));
  service->HandleMessage(StatusEvent(54, 8, false));  // older than 9: ignored
  std::vector<std::string> got = fake_zylapi::Journal();
  ASSERT_GE(got.size(), 3u);
  const std::string context = ContextText();
  // After zyl_context_start come type 52 (jov) and then 54 (kyx), in ascending type order. The
  // stamp-8 event after the start adds no line, so kyx 1 stays last.
  EXPECT_EQ(got[got.size() - 3], "zyl_context_start " + context);
  EXPECT_EQ(got[got.size() - 2], "zyl_context_orx_update_jov_connection_status " + context + " 0");
  EXPECT_EQ(got[got.size() - 1], "zyl_context_orx_update_kyx_connection_status " + context + " 1");
}

// A context that could not be created gets no registration, start or update.
TEST_F(SystemAdvisorServiceTest, AFailedContextIsNeverUsed) {
  // The status held from before the start is never sent, because the context could not be made.
  auto service = MakeService("hex.tnlcfx");
  service->HandleMessage(StatusEvent(54, 1, true));
  fake_zylapi::FailNextContextNew();
  service->HandleMessage(SystemInformation(0x0A000001, 50000, 77));
  service->HandleMessage(StatusEvent(48, 2, true));
  service->HandleMessage(SystemInformation(0x0A000002, 50000, 77));
  // The service counts as initialized even though Context() is null. The second SystemInformation
  // makes no new attempt, so the journal still ends with the failed zyl_context_new.
  EXPECT_TRUE(service->IsZylInitialized());
  EXPECT_EQ(SystemAdvisorService::Context(), nullptr);
  const std::vector<std::string> got = fake_zylapi::Journal();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().rfind("zyl_context_new ", 0), 0u) << got.back();
}

// Each callback, fired on a thread of zylapi's, writes its one line.
TEST_F(SystemAdvisorServiceTest, CallbacksWriteTheirLines) {
  auto service = StartedService();
  struct Case {
    const char* event;
    const char* line;
  };
  const Case cases[] = {
      {"onRoleAssignment", "Received OnRoleAssignment\n"},
      {"onTrunkedControllerStatusChanged", "Received OnTcStatusChanged\n"},
      {"onDeviceStatusChanged", "Received OnDevStatusChange\n"},
      {"onVUZConnectionResponse", "Received onVUZConnectionResponse\n"},
      {"onFESKDestinationsChanged", "Received onFESKDestinationsChanged\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    testing::internal::CaptureStdout();
    // Fire is expected to find each registered callback and to report that it ran it.
    const bool fired = fake_zylapi::Fire(c.event);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(fired);
    // The logger thread may write its own lines meanwhile, in more than one
    // write: the callback's line is found wherever it lands in a line.
    std::vector<std::string> received;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      if (const std::size_t at = line.find("Received "); at != std::string::npos) received.push_back(line.substr(at) + "\n");
    }
    EXPECT_EQ(received, std::vector<std::string>{c.line}) << out;
    EXPECT_NE(out.find(c.line), std::string::npos);
  }
}

}  // namespace

namespace {

// A message of no fields of its own, of the interface's type.
template <class Interface>
class Bare : public M::Concrete::CategoryMessage<typename Interface::CategoryInterfaceType>, public virtual Interface {};

// Keeps only the records that start with the Received prefix, together with their levels.
std::vector<std::pair<LogLevel, std::string>> ReceivedLines(LogCapture& log) {
  std::vector<std::pair<LogLevel, std::string>> lines;
  for (const CapturedRecord& r : log.Records()) {
    if (r.message.rfind("system_advisor Received:  ", 0) == 0) lines.emplace_back(r.level, r.message);
  }
  return lines;
}

// The Received line of a message that a transport delivered, before and
// after the start: Trace for the four types that come all the time, Debug
// for every other; none for a message that no transport delivered.
TEST_F(SystemAdvisorServiceTest, ReceivedLineAndItsLevel) {
  namespace I = M::Interfaces;
  struct Row {
    std::shared_ptr<M::IOrxMessage> message;
    const char* typeName;
    LogLevel level;
  };
  // Only messages carrying this attribute get a Received line. The StatusEvent and
  // PresenceWithoutSystemInfo rows expect a line without it, so those helpers set it themselves.
  auto withTransport = [](std::shared_ptr<M::IOrxMessage> m) {
    m->Attributes[MessageAttributes::kSourceTransport] = std::string("UdpUnicast");
    return m;
  };
  const Row rows[] = {
      {withTransport(std::make_shared<M::Concrete::Ack::AckMessage>()), "ORX_ACKMESSAGE", LogLevel_Trace},
      {withTransport(std::make_shared<Bare<I::Logging::IExtendLoggingOffTimer>>()), "ORX_EXTENDLOGGINGOFFTIMER",
       LogLevel_Trace},
      {withTransport(std::make_shared<Bare<I::System::IHello>>()), "ORX_HELLO", LogLevel_Trace},
      {withTransport(std::make_shared<Bare<I::System::IPing>>()), "ORX_PING", LogLevel_Trace},
      {StatusEvent(M::ORX_EVENTKYXCONNSTATUS, 0, true), "ORX_EVENTKYXCONNSTATUS", LogLevel_Debug},
      {StatusEvent(M::ORX_EVENTBOOT, 0, true), "ORX_EVENTBOOT", LogLevel_Debug},
      {PresenceWithoutSystemInfo(5), "ORX_MANAGERPRESENCEINFO", LogLevel_Debug},
      {withTransport(std::make_shared<M::Concrete::Service::QueryServiceInfo>()), "ORX_QUERYSERVICEINFO",
       LogLevel_Debug},
  };
  // Every row is checked before and after the start, because the line ends with the zylInitialized
  // state.
  for (const bool started : {false, true}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.typeName) + (started ? " after the start" : " before the start"));
      auto service = started ? StartedService() : MakeService("hex.tnlcfx");
      service->Launch();
      LogCapture log;
      service->HandleMessage(row.message);
      EXPECT_EQ(ReceivedLines(log),
                (std::vector<std::pair<LogLevel, std::string>>{
                    {row.level, std::string("system_advisor Received:  ") + row.typeName +
                                    "  via transport:  UdpUnicast  zylInitialized: " + (started ? "true" : "false")}}));
      SystemAdvisorService::DeleteContext();
    }
  }
  // A ping built without the transport attribute must leave no Received line.
  LogCapture log;
  auto service = MakeService("hex.tnlcfx");
  auto ping = std::make_shared<Bare<I::System::IPing>>();
  service->HandleMessage(ping);
  EXPECT_TRUE(ReceivedLines(log).empty()) << "no transport, no Received line";
}

// A ManagerPresenceInfo without TarvixSystemInfo stores and starts nothing;
// the next one with it starts with its own values.
TEST_F(SystemAdvisorServiceTest, APresenceWithoutSystemInfoStartsNothing) {
  auto service = MakeService("hex.tnlcfx");
  fake_zylapi::ClearJournal();
  // A presence without system info neither starts the service nor calls the library.
  service->HandleMessage(PresenceWithoutSystemInfo(5));
  EXPECT_FALSE(service->IsZylInitialized());
  EXPECT_TRUE(fake_zylapi::Journal().empty());
  service->HandleMessage(SystemInformation(0x0A000003, 50003, 79));
  ASSERT_TRUE(service->IsZylInitialized());
  const std::vector<std::string> got = fake_zylapi::Journal();
  ASSERT_GE(got.size(), 16u);
  // The start uses the second message's own values, and 31 from the hex gateway file.
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 16), ParameterCalls(0x0A000003, 50003, 79, 31));
}

// Event-category messages that are no bridge status (ORX_EVENTBOOT 55,
// ORX_EVENTQOMQZCONNSTATUS 60) go to the base service's handler: they move
// no stamp, make no update and are not kept for the start.
TEST_F(SystemAdvisorServiceTest, OtherEventsGoToTheBaseHandler) {
  auto service = MakeService("hex.tnlcfx");
  service->Launch();
  // Neither event moves the stamp, so it stays at its initial 0.
  service->HandleMessage(StatusEvent(M::ORX_EVENTBOOT, 9, true));
  service->HandleMessage(StatusEvent(M::ORX_EVENTQOMQZCONNSTATUS, 10, true));
  EXPECT_EQ(service->LastEventStamp(), 0);
  fake_zylapi::ClearJournal();
  service->HandleMessage(SystemInformation(0x0A000001, 50000, 77));
  service->HandleMessage(StatusEvent(M::ORX_EVENTBOOT, 11, false));
  const std::vector<std::string> got = fake_zylapi::Journal();
  ASSERT_FALSE(got.empty());
  // Neither event was kept, so nothing follows zyl_context_start, and the boot event after the
  // start adds nothing either.
  EXPECT_EQ(got.back(), "zyl_context_start " + ContextText()) << "nothing after the start";
  EXPECT_EQ(service->LastEventStamp(), 0);
  // A status event of the table still counts from stamp 0.
  service->HandleMessage(StatusEvent(M::ORX_EVENTKYXCONNSTATUS, 1, true));
  EXPECT_EQ(fake_zylapi::Journal().back(), "zyl_context_orx_update_kyx_connection_status " + ContextText() + " 1");
}

// A context whose start fails (its ZYL port taken) is started again every
// 5 s until it starts; one Error names the port, and the statuses that came
// meanwhile go out once it has started.
TEST_F(SystemAdvisorServiceTest, AFailedStartIsTriedAgainEveryFiveSeconds) {
  LogCapture log;
  auto scheduler = std::make_shared<RecordingScheduler>();
  auto service = MakeService("hex.tnlcfx");
  service->SetScheduler(scheduler);
  // The first start and the first retry fail; the second retry, attempt 3, succeeds.
  fake_zylapi::FailNextContextStarts(2);
  service->HandleMessage(SystemInformation(0x0A000001, 50000, 77));
  EXPECT_TRUE(service->IsZylInitialized());
  EXPECT_FALSE(service->IsZylStarted());
  const std::string start = "zyl_context_start " + ContextText();
  EXPECT_EQ(fake_zylapi::Journal().back(), start);
  EXPECT_EQ(log.Messages(LogLevel_Error),
            std::vector<std::string>{"system_advisor: the connectivity client could not start: its port 49102 could "
                                     "not be bound; trying again every 5000 ms"});
  // A failed start schedules exactly one retry after 5000 ms.
  ASSERT_EQ(scheduler->entries.size(), 1u);
  EXPECT_EQ(scheduler->entries[0].delayMs, 5000);

  // A status that arrives while the context is not started is held for the start.
  service->HandleMessage(StatusEvent(M::ORX_EVENTKYXCONNSTATUS, 1, true));
  fake_zylapi::ClearJournal();
  // FireDelay returns the number of tasks it ran. The failed retry schedules the next one, and its
  // only call is the start.
  EXPECT_EQ(scheduler->FireDelay(5000), 1);  // the port is still taken
  EXPECT_EQ(fake_zylapi::Journal(), std::vector<std::string>{start});
  EXPECT_FALSE(service->IsZylStarted());

  fake_zylapi::ClearJournal();
  EXPECT_EQ(scheduler->FireDelay(5000), 1);  // now it is free
  EXPECT_TRUE(service->IsZylStarted());
  EXPECT_EQ(fake_zylapi::Journal(),
            (std::vector<std::string>{start, "zyl_context_orx_update_kyx_connection_status " + ContextText() + " 1"}));
  // Once started, no further retry is scheduled, and the Error was logged only for the first
  // failure.
  EXPECT_EQ(scheduler->FireDelay(5000), 0) << "no more tries";
  EXPECT_EQ(log.Messages(LogLevel_Error).size(), 1u);
  EXPECT_EQ(log.Messages(LogLevel_Notice),
            std::vector<std::string>{"system_advisor: the connectivity client started on port 49102 at attempt 3"});
  // After the start, a newer status is forwarded immediately.
  service->HandleMessage(StatusEvent(M::ORX_EVENTKYXCONNSTATUS, 2, false));
  EXPECT_EQ(fake_zylapi::Journal().back(), "zyl_context_orx_update_kyx_connection_status " + ContextText() + " 0");
}

}  // namespace
