#include "advisor/SystemAdvisorService.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "foundation/SharedBuffer.h"
#include "framework/MessageAttributes.h"
#include "messages/MessageCodec.h"
#include "tests/advisor/support/AdvisorMessages.h"
#include "tests/advisor/support/FakeZylapi.h"

namespace {

namespace fb = flatbuffers;
namespace T = OrxTest;
namespace M = Orx::Message::Messages;
using Orx::Advisor::AdvisorConfigPaths;
using Orx::Advisor::SystemAdvisorService;

using advisor_test::StatusEvent;
using advisor_test::SystemInformation;

class SystemAdvisorServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { fake_zylapi::ClearJournal(); }
  void TearDown() override { SystemAdvisorService::DeleteContext(); }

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

  static std::string ContextText() { return fake_zylapi::PointerText(SystemAdvisorService::Context()); }

  std::ostringstream readerOut;
};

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
  for (const Case& c : {Case{"hex.tnlcfx", 31}, Case{"missing.tnlcfx", 0xFFFFFFFFu}}) {
    SCOPED_TRACE(c.gatewayFile);
    fake_zylapi::ClearJournal();
    auto service = MakeService(c.gatewayFile);
    fake_zylapi::ClearJournal();

    service->HandleMessage(SystemInformation(0, 50000, 5));
    EXPECT_FALSE(service->IsZylInitialized());
    EXPECT_TRUE(fake_zylapi::Journal().empty());

    service->HandleMessage(SystemInformation(0x0A000001, 50001, 77));
    ASSERT_TRUE(service->IsZylInitialized());
    std::vector<std::string> want = ParameterCalls(0x0A000001, 50001, 77, c.receiverSiteId);
    const std::string context = ContextText();
    const std::string self = fake_zylapi::PointerText(service.get());
    want.push_back("zyl_context_new");  // the launcher's address is checked below
    for (const char* name : {"onRoleAssignment", "onTrunkedControllerStatusChanged", "onDeviceStatusChanged",
                             "onVUZConnectionResponse", "onFESKDestinationsChanged"}) {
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
  const int64_t kTopBit = static_cast<int64_t>(UINT64_C(0x8000000000000000));
  const std::string kyx = "zyl_context_orx_update_kyx_connection_status";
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
  auto service = MakeService("hex.tnlcfx");
  service->HandleMessage(StatusEvent(54, 2, false));
  service->HandleMessage(StatusEvent(54, 9, true));
  service->HandleMessage(StatusEvent(48, 1, false));  // older: only ignored
  service->HandleMessage(StatusEvent(52, 9, false));
  EXPECT_EQ(service->LastEventStamp(), 9);
  fake_zylapi::ClearJournal();
  service->HandleMessage(SystemInformation(0x0A000001, 50000, 77));
  service->HandleMessage(StatusEvent(54, 8, false));  // older than 9: ignored
  std::vector<std::string> got = fake_zylapi::Journal();
  ASSERT_GE(got.size(), 3u);
  const std::string context = ContextText();
  EXPECT_EQ(got[got.size() - 3], "zyl_context_start " + context);
  EXPECT_EQ(got[got.size() - 2], "zyl_context_orx_update_jov_connection_status " + context + " 0");
  EXPECT_EQ(got[got.size() - 1], "zyl_context_orx_update_kyx_connection_status " + context + " 1");
}

// A context that could not be created gets no registration, start or update.
TEST_F(SystemAdvisorServiceTest, AFailedContextIsNeverUsed) {
  auto service = MakeService("hex.tnlcfx");
  service->HandleMessage(StatusEvent(54, 1, true));
  fake_zylapi::FailNextContextNew();
  service->HandleMessage(SystemInformation(0x0A000001, 50000, 77));
  service->HandleMessage(StatusEvent(48, 2, true));
  service->HandleMessage(SystemInformation(0x0A000002, 50000, 77));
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
    const bool fired = fake_zylapi::Fire(c.event);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(fired);
    // The logger thread may write its own lines meanwhile.
    std::vector<std::string> received;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("Received", 0) == 0) received.push_back(line + "\n");
    }
    EXPECT_EQ(received, std::vector<std::string>{c.line}) << out;
    EXPECT_NE(out.find(c.line), std::string::npos);
  }
}

}  // namespace
