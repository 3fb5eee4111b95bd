/*
 * Checks the compile-time constants each message interface declares against a literal table. Each
 * row holds the interface's message type, the two category numbers of its category interface, and
 * its index in that category's union. RowOf collects the constants of one interface into a Row.
 * The test compares expected and collected rows pair by pair, so both lists must name the
 * interfaces in the same order.
 */
#include <gtest/gtest.h>

#include "messages/interfaces/Ack.h"
#include "messages/interfaces/Call.h"
#include "messages/interfaces/Callregistration.h"
#include "messages/interfaces/Config.h"
#include "messages/interfaces/Event.h"
#include "messages/interfaces/Logging.h"
#include "messages/interfaces/Presence.h"
#include "messages/interfaces/Service.h"
#include "messages/interfaces/System.h"
#include "messages/interfaces/Urmigration.h"

using namespace Orx::Message::Messages;
using namespace Orx::Message::Messages::Interfaces;

namespace {

// The message type table: each interface pairs its type number with one
// category (both numberings) and one member index.
struct Row {
  // The message type number the interface declares as kType.
  MessageType type;
  // Category type and category come from the category interface, so every interface of one
  // category shares them.
  CategoryType categoryType;
  Category category;
  // The index within the category's union. These numbers need not run without gaps; Event, for
  // example, has no 4, 7, 8 or 14 here.
  uint8_t unionIndex;
};

// Compiles only for an interface that has kType, kUnionIndex and a CategoryInterfaceType with
// kCategoryType and kCategory, so an interface missing one of them breaks the build rather than
// the test.
template <class I>
constexpr Row RowOf() {
  using C = typename I::CategoryInterfaceType;
  return {I::kType, C::kCategoryType, C::kCategory, I::kUnionIndex};
}

TEST(InterfacesTest, MessageTypeTable) {
  // The 49 rows follow an order of their own, neither by type nor by category. A new interface
  // needs a row here and a RowOf at the same place in have.
  const Row want[] = {
      {ORX_ACKMESSAGE, CategoryType_Acknowledgements, CAT_ACKNOWLEDGEMENTS, 1},
      {ORX_CALL, CategoryType_BaseCall, CAT_BASECALL, 1},
      {ORX_CALLREQUEST, CategoryType_BaseCall, CAT_BASECALL, 2},
      {ORX_CALLVOICESTATECHANGE, CategoryType_BaseCall, CAT_BASECALL, 5},
      {ORX_JOINCALL, CategoryType_BaseCall, CAT_BASECALL, 3},
      {ORX_LEAVECALL, CategoryType_BaseCall, CAT_BASECALL, 4},
      {ORX_CALLREGISTRATIONEND, CategoryType_CallRegistration, CAT_CALLREGISTRATION, 3},
      {ORX_CALLREGISTRATIONREQUEST, CategoryType_CallRegistration, CAT_CALLREGISTRATION, 1},
      {ORX_CALLREGISTRATIONRESPONSE, CategoryType_CallRegistration, CAT_CALLREGISTRATION, 2},
      {ORX_CONFIGQUERY, CategoryType_Config, CAT_CONFIG, 3},
      {ORX_CONFIGQUERYRESPONSE, CategoryType_Config, CAT_CONFIG, 4},
      {ORX_CONFIGSETREQUEST, CategoryType_Config, CAT_CONFIG, 2},
      {ORX_SYSTEMMANAGERCONFIGURATION, CategoryType_Config, CAT_CONFIG, 1},
      {ORX_EXTENDLOGGINGOFFTIMER, CategoryType_Log, CAT_LOG, 5},
      {ORX_GETLOGLEVEL, CategoryType_Log, CAT_LOG, 3},
      {ORX_GETLOGLEVELRESP, CategoryType_Log, CAT_LOG, 4},
      {ORX_LOGMESSAGE, CategoryType_Log, CAT_LOG, 1},
      {ORX_SETLOGLEVEL, CategoryType_Log, CAT_LOG, 2},
      {ORX_GROUPREGISTRATIONSET, CategoryType_Presence, CAT_PRESENCE, 1},
      {ORX_PRESENCEINFO, CategoryType_Presence, CAT_PRESENCE, 3},
      {ORX_SUBSCRIBERREGISTRATIONSET, CategoryType_Presence, CAT_PRESENCE, 2},
      {ORX_DEREGISTER, CategoryType_Service, CAT_SERVICE, 3},
      {ORX_QUERYSERVICEINFO, CategoryType_Service, CAT_SERVICE, 4},
      {ORX_REGISTER, CategoryType_Service, CAT_SERVICE, 1},
      {ORX_REGISTERREQUEST, CategoryType_Service, CAT_SERVICE, 2},
      {ORX_SERVICEINFORESP, CategoryType_Service, CAT_SERVICE, 5},
      {ORX_HELLO, CategoryType_System, CAT_SYSTEM, 4},
      {ORX_PING, CategoryType_System, CAT_SYSTEM, 3},
      {ORX_RESTART, CategoryType_System, CAT_SYSTEM, 1},
      {ORX_SHUTDOWN, CategoryType_System, CAT_SYSTEM, 2},
      {ORX_MANAGERPRESENCEINFO, CategoryType_Presence, CAT_PRESENCE, 4},
      {ORX_MANAGERPRESENCEINFOREQUEST, CategoryType_Presence, CAT_PRESENCE, 5},
      {ORX_SETDISKLOGLEVEL, CategoryType_Log, CAT_LOG, 6},
      {ORX_MIGRATIONREQUEST, CategoryType_BaseUrMigration, CAT_BASEURMIGRATION, 1},
      {ORX_MIGRATIONSTATUS, CategoryType_BaseUrMigration, CAT_BASEURMIGRATION, 2},
      {ORX_SHUTDOWNREQUEST, CategoryType_System, CAT_SYSTEM, 7},
      {ORX_EVENTLOGFULL, CategoryType_Event, CAT_EVENT, 1},
      {ORX_EVENTLOGCLEARED, CategoryType_Event, CAT_EVENT, 2},
      {ORX_EVENTCALLERROR, CategoryType_Event, CAT_EVENT, 11},
      {ORX_EVENTCLOCKCHANGE, CategoryType_Event, CAT_EVENT, 12},
      {ORX_EVENTORXOPSTATUS, CategoryType_Event, CAT_EVENT, 3},
      {ORX_EVENTQZCONNSTATUS, CategoryType_Event, CAT_EVENT, 10},
      {ORX_EVENTJOVCONNSTATUS, CategoryType_Event, CAT_EVENT, 9},
      {ORX_EVENTKYXAUTHFAIL, CategoryType_Event, CAT_EVENT, 6},
      {ORX_EVENTKYXCONNSTATUS, CategoryType_Event, CAT_EVENT, 5},
      {ORX_EVENTBOOT, CategoryType_Event, CAT_EVENT, 13},
      {ORX_EVENTLOGCLEARED100, CategoryType_Event, CAT_EVENT, 17},
      {ORX_EVENTQOMQZCONNSTATUS, CategoryType_Event, CAT_EVENT, 15},
      {ORX_EVENTQOMJOVJUXCONNSTATUS, CategoryType_Event, CAT_EVENT, 16},
  };
  // Each entry is read from the interface's static constants, in the same order as want.
  const Row have[] = {
      RowOf<Ack::IAckMessage>(),
      RowOf<Call::ICall>(),
      RowOf<Call::ICallRequest>(),
      RowOf<Call::ICallVoiceStateChange>(),
      RowOf<Call::IJoinCall>(),
      RowOf<Call::ILeaveCall>(),
      RowOf<Callregistration::ICallRegistrationEnd>(),
      RowOf<Callregistration::ICallRegistrationRequest>(),
      RowOf<Callregistration::ICallRegistrationResponse>(),
      RowOf<Config::IConfigQuery>(),
      RowOf<Config::IConfigQueryResponse>(),
      RowOf<Config::IConfigSetRequest>(),
      RowOf<Config::ISystemManagerConfiguration>(),
      RowOf<Logging::IExtendLoggingOffTimer>(),
      RowOf<Logging::IGetLogLevel>(),
      RowOf<Logging::IGetLogLevelResp>(),
      RowOf<Logging::ILogMessage>(),
      RowOf<Logging::ISetLogLevel>(),
      RowOf<Presence::IGroupRegistrationSet>(),
      RowOf<Presence::IPresenceInfo>(),
      RowOf<Presence::ISubscriberRegistrationSet>(),
      RowOf<Service::IDeregister>(),
      RowOf<Service::IQueryServiceInfo>(),
      RowOf<Service::IRegister>(),
      RowOf<Service::IRegisterRequest>(),
      RowOf<Service::IServiceInfoResp>(),
      RowOf<System::IHello>(),
      RowOf<System::IPing>(),
      RowOf<System::IRestart>(),
      RowOf<System::IShutdown>(),
      RowOf<Presence::IManagerPresenceInfo>(),
      RowOf<Presence::IManagerPresenceInfoRequest>(),
      RowOf<Logging::ISetDiskLogLevel>(),
      RowOf<Urmigration::IMigrationRequest>(),
      RowOf<Urmigration::IMigrationStatus>(),
      RowOf<System::IShutdownRequest>(),
      RowOf<Event::IEventLogFull>(),
      RowOf<Event::IEventLogCleared>(),
      RowOf<Event::IEventCallError>(),
      RowOf<Event::IEventClockChange>(),
      RowOf<Event::IEventOrxOpStatus>(),
      RowOf<Event::IEventQzConnStatus>(),
      RowOf<Event::IEventJovConnStatus>(),
      RowOf<Event::IEventKyxAuthFail>(),
      RowOf<Event::IEventKyxConnStatus>(),
      RowOf<Event::IEventBoot>(),
      RowOf<Event::IEventLogCleared100>(),
      RowOf<Event::IEventQomQzConnStatus>(),
      RowOf<Event::IEventQomJovJuxConnStatus>(),
  };
  // Equal lengths are checked at compile time. A row in the wrong place still compiles, and it
  // fails in the loop below.
  static_assert(std::size(want) == std::size(have));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    // The trace names the expected type, so a failure points at the row in want.
    SCOPED_TRACE(MessageTypeName(want[i].type));
    EXPECT_EQ(have[i].type, want[i].type);
    EXPECT_EQ(have[i].categoryType, want[i].categoryType);
    EXPECT_EQ(have[i].category, want[i].category);
    EXPECT_EQ(have[i].unionIndex, want[i].unionIndex);
  }
}

}  // namespace
