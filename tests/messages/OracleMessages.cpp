/*
 * Builds reference ("oracle") encodings of every message type with the flatc-generated test
 * schema, independently of the encoder under test, and pairs each one with a check of the decoded
 * object. MakeCases fills a vector of OracleCase entries once. Each entry holds a name, the
 * message type, category type, category and member index, a function that builds the category
 * table in a FlatBufferBuilder, and a function that checks the decoded message's class and fields.
 * BuildOracle wraps a case's category table in the root message with the given envelope values.
 * OracleCases, OracleCaseOf and BuildOracle(type) are the lookups that tests use; all of it
 * compiles only when ORX_HAVE_TEST_SCHEMA is defined.
 */
#include "tests/messages/OracleMessages.h"

#ifdef ORX_HAVE_TEST_SCHEMA

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "messages/wrappers/Ack.h"
#include "messages/wrappers/Call.h"
#include "messages/wrappers/Callregistration.h"
#include "messages/wrappers/Config.h"
#include "messages/wrappers/Event.h"
#include "messages/wrappers/Logging.h"
#include "messages/wrappers/Presence.h"
#include "messages/wrappers/Service.h"
#include "messages/wrappers/System.h"
#include "messages/wrappers/Urmigration.h"

namespace orx_test {

namespace fb = flatbuffers;
namespace T = OrxTest;
namespace W = Orx::Message::Messages::Wrappers;

namespace {

// Casts the decoded message to the expected wrapper class. A mismatch records a non-fatal failure
// and yields a null pointer, which the caller receives unchanged.
template <class View>
std::shared_ptr<View> As(const MessagePtr& m) {
  auto view = std::dynamic_pointer_cast<View>(m);
  EXPECT_TRUE(view) << "decoded into another class";
  return view;
}


}  // namespace

// Builds one complete message buffer from a case and a set of envelope values. The message type
// written into the root comes from the case, not from the envelope.
SharedBuffer BuildOracle(const OracleCase& c, const EnvelopeValues& e) {
  // 512 is only the starting capacity; the builder grows as needed.
  fb::FlatBufferBuilder b(512);
  // An empty source or target becomes offset 0, which leaves that field absent instead of writing
  // a zero-length vector.
  auto source = e.source.empty() ? 0 : b.CreateVector(e.source);
  auto target = e.target.empty() ? 0 : b.CreateVector(e.target);
  // Every child (both vectors and the whole category subtree) is finished before CreateOrxMessage
  // starts the root table, because a FlatBufferBuilder cannot build a table while another one is
  // open.
  const fb::Offset<void> category = c.buildCategory(b);
  // The case's CategoryType value is used directly as the schema's union tag for the category
  // field.
  auto root = T::CreateOrxMessage(b, source, target, e.isResponse, c.type, e.transactionId, e.bridgeId,
                                  static_cast<T::CategoryUnion>(c.categoryType), category, e.secondFlag);
  T::FinishOrxMessageBuffer(b, root);
  // Copies the finished bytes out, so the returned buffer does not depend on the local builder.
  return BufferOfBuilder(b);
}

namespace {

// flatc-built system info: children in id order, as our encoder makes them.
fb::Offset<T::SystemInfo> SystemInfo(fb::FlatBufferBuilder& b, uint32_t id, const char* text, uint32_t f2,
                                     int8_t f3) {
  // The string goes in before the table starts, as any child object must.
  auto s = b.CreateString(text);
  return T::CreateSystemInfo(b, id, s, f2, f3);
}

// ASSERT_TRUE in a void helper only returns from this helper; the calling check goes on. f3 is
// compared widened to int32_t, so a negative value must survive sign extension.
void ExpectSystemInfo(const std::shared_ptr<Interfaces::Call::ISystemInfo>& info, uint32_t id, const char* text,
                      uint32_t f2, int32_t f3) {
  ASSERT_TRUE(info);
  EXPECT_EQ(info->GetSystemId(), id);
  EXPECT_EQ(info->GetText(), text);
  EXPECT_EQ(info->GetField2(), f2);
  EXPECT_EQ(info->GetField3(), f3);
}

// Uses fixed text "ri" and zero extra fields, so ExpectRegistrationInfo needs only the id and f1
// to match it.
fb::Offset<T::RegistrationInfo> RegistrationInfo(fb::FlatBufferBuilder& b, uint32_t id, int64_t f1) {
  auto s = SystemInfo(b, id, "ri", 0, 0);
  return T::CreateRegistrationInfo(b, s, f1);
}

void ExpectRegistrationInfo(const std::shared_ptr<Interfaces::Presence::IRegistrationInfo>& info, uint32_t id,
                            int64_t f1) {
  ASSERT_TRUE(info);
  ExpectSystemInfo(info->GetSystemInfo(), id, "ri", 0, 0);
  EXPECT_EQ(info->GetField1(), f1);
}

// Builds a per-side call description. The nested system info is fixed at text "12", 3 and -2, and
// the field after the ip address is fixed at 0x1234, which the Call check expects on both sides.
fb::Offset<T::CallSystemInfo> CallSystemInfo(fb::FlatBufferBuilder& b, uint32_t systemId, int8_t state,
                                             const std::vector<uint8_t>& ip, uint16_t port, const char* callId,
                                             uint32_t src, uint32_t tgt, uint32_t voice) {
  auto s = SystemInfo(b, systemId, "12", 3, -2);
  // An empty ip leaves the vector absent; the Call check expects it to decode as an empty vector.
  auto a = ip.empty() ? 0 : b.CreateVector(ip);
  auto id = b.CreateString(callId);
  return T::CreateCallSystemInfo(b, s, state, a, 0x1234, port, id, src, tgt, voice);
}

// Turns a member builder into a category builder. It builds the member table first, then the
// category table that holds the union tag and the member's offset, and returns that table as an
// untyped offset.
template <class Category, class Union>
std::function<fb::Offset<void>(fb::FlatBufferBuilder&)> Member(
    fb::Offset<Category> (*create)(fb::FlatBufferBuilder&, Union, fb::Offset<void>), Union index,
    std::function<fb::Offset<void>(fb::FlatBufferBuilder&)> member) {
  // Captures by value so the returned function stays valid after the arguments are gone; member(b)
  // is evaluated as an argument, so the member is finished before create opens the category table.
  return [=](fb::FlatBufferBuilder& b) { return create(b, index, member(b)).Union(); };
}

// Empty member tables are all alike: started and ended with no field.
fb::Offset<void> EmptyTable(fb::FlatBufferBuilder& b) { return fb::Offset<void>(b.EndTable(b.StartTable())); }

// A check for members that have no fields: only the decoded class is verified.
template <class View>
std::function<void(const MessagePtr&)> IsView() {
  return [](const MessagePtr& m) { As<View>(m); };
}

// Each entry is name, message type, category type, category, member index, category builder and
// decoded-object check. Values are chosen to hit edges: negative numbers, values beyond 32 bits,
// all-ones fields, empty strings and absent vectors.
std::vector<OracleCase> MakeCases() {
  std::vector<OracleCase> cases;
  // Moves each case into the vector, so the builder and check functions are not copied again.
  auto add = [&](OracleCase c) { cases.push_back(std::move(c)); };

  // ---- Acknowledgements
  add({"AckMessage", ORX_ACKMESSAGE, CategoryType_Acknowledgements, CAT_ACKNOWLEDGEMENTS, 1,
       Member(&T::CreateAcknowledgements, T::AckUnion_AckMessage,
              [](fb::FlatBufferBuilder& b) { return T::CreateAckMessage(b, false, 7).Union(); }),
       [](const MessagePtr& m) {
         // A failed ack with a non-zero reason, so the check would notice a flag read as true or a
         // reason read as zero.
         auto v = As<W::Ack::AckMessage>(m);
         EXPECT_FALSE(v->IsSuccess());
         EXPECT_EQ(v->GetFailureReason(), 7u);
       }});

  // ---- Service
  add({"Register", ORX_REGISTER, CategoryType_Service, CAT_SERVICE, 1,
       Member(&T::CreateService, T::ServiceUnion_Register,
              [](fb::FlatBufferBuilder& b) {
                // The categories are deliberately not sorted; the check requires the order 9, 5,
                // 3, 4 to survive decoding.
                auto cats = b.CreateVector<uint32_t>({9, 5, 3, 4});
                auto name = b.CreateString("streaming_server");
                return T::CreateRegister(b, cats, name, 3, true).Union();
              }),
       [](const MessagePtr& m) {
         auto v = As<W::Service::Register>(m);
         EXPECT_EQ(v->GetCategories(), (std::vector<uint32_t>{9, 5, 3, 4}));
         EXPECT_EQ(v->GetServiceName(), "streaming_server");
         EXPECT_EQ(v->GetServiceType(), 3u);
         EXPECT_TRUE(v->IsMulticastListener());
       }});
  // A negative value shows whether the field is read as a signed number.
  add({"RegisterRequest", ORX_REGISTERREQUEST, CategoryType_Service, CAT_SERVICE, 2,
       Member(&T::CreateService, T::ServiceUnion_RegisterRequest,
              [](fb::FlatBufferBuilder& b) { return T::CreateRegisterRequest(b, -3).Union(); }),
       [](const MessagePtr& m) { EXPECT_EQ(As<W::Service::RegisterRequest>(m)->GetField0(), -3); }});
  // Members without fields use EmptyTable and are checked by class alone.
  add({"Deregister", ORX_DEREGISTER, CategoryType_Service, CAT_SERVICE, 3,
       Member(&T::CreateService, T::ServiceUnion_Deregister, EmptyTable), IsView<W::Service::Deregister>()});
  add({"QueryServiceInfo", ORX_QUERYSERVICEINFO, CategoryType_Service, CAT_SERVICE, 4,
       Member(&T::CreateService, T::ServiceUnion_QueryServiceInfo, EmptyTable),
       IsView<W::Service::QueryServiceInfo>()});
  add({"ServiceInfoResp", ORX_SERVICEINFORESP, CategoryType_Service, CAT_SERVICE, 5,
       Member(&T::CreateService, T::ServiceUnion_ServiceInfoResp,
              [](fb::FlatBufferBuilder& b) {
                auto name = b.CreateString("system_advisor");
                // An empty string is written as a present field and must decode as "", the same as
                // an absent one.
                auto host = b.CreateString("");
                auto address = b.CreateString("127.0.0.1");
                auto version = b.CreateString("1.2.3");
                // The start time 1700000000123 does not fit in 32 bits, so a truncated read fails
                // the check.
                return T::CreateServiceInfoResp(b, name, 1700000000123, host, address, version, true).Union();
              }),
       [](const MessagePtr& m) {
         auto v = As<W::Service::ServiceInfoResp>(m);
         EXPECT_EQ(v->GetServiceName(), "system_advisor");
         EXPECT_EQ(v->GetStartTime(), 1700000000123);
         EXPECT_EQ(v->GetHostName(), "");
         EXPECT_EQ(v->GetAddress(), "127.0.0.1");
         EXPECT_EQ(v->GetVersion(), "1.2.3");
         EXPECT_TRUE(v->GetField5());
       }});

  // ---- System
  add({"Restart", ORX_RESTART, CategoryType_System, CAT_SYSTEM, 1,
       Member(&T::CreateSystem, T::SystemUnion_Restart, EmptyTable), IsView<W::System::Restart>()});
  add({"Shutdown", ORX_SHUTDOWN, CategoryType_System, CAT_SYSTEM, 2,
       Member(&T::CreateSystem, T::SystemUnion_Shutdown,
              [](fb::FlatBufferBuilder& b) { return T::CreateShutdown(b, true).Union(); }),
       [](const MessagePtr& m) { EXPECT_TRUE(As<W::System::Shutdown>(m)->ShouldExitProcess()); }});
  add({"Ping", ORX_PING, CategoryType_System, CAT_SYSTEM, 3, Member(&T::CreateSystem, T::SystemUnion_Ping, EmptyTable),
       IsView<W::System::Ping>()});
  add({"Hello", ORX_HELLO, CategoryType_System, CAT_SYSTEM, 4,
       Member(&T::CreateSystem, T::SystemUnion_Hello, EmptyTable), IsView<W::System::Hello>()});
  // System member indices jump from 4 to 7 here.
  add({"ShutdownRequest", ORX_SHUTDOWNREQUEST, CategoryType_System, CAT_SYSTEM, 7,
       Member(&T::CreateSystem, T::SystemUnion_ShutdownRequest,
              [](fb::FlatBufferBuilder& b) { return T::CreateShutdownRequest(b, -5000000000).Union(); }),
       [](const MessagePtr& m) { EXPECT_EQ(As<W::System::ShutdownRequest>(m)->GetField0(), -5000000000); }});

  // ---- Log
  add({"LogMessage", ORX_LOGMESSAGE, CategoryType_Log, CAT_LOG, 1,
       Member(&T::CreateLog, T::LogUnion_LogMessage,
              [](fb::FlatBufferBuilder& b) {
                auto text = b.CreateString("Launched streaming_server");
                // 0x123456789AB needs 41 bits, so the steady time must be read as 64-bit.
                return T::CreateLogMessage(b, text, LogLevel_Warning, 1700000000456, 0x123456789AB).Union();
              }),
       [](const MessagePtr& m) {
         auto v = As<W::Logging::LogMessage>(m);
         EXPECT_EQ(v->GetText(), "Launched streaming_server");
         EXPECT_EQ(v->GetLevel(), LogLevel_Warning);
         EXPECT_EQ(v->GetTime(), 1700000000456);
         EXPECT_EQ(v->GetSteadyTime(), 0x123456789AB);
       }});
  add({"SetLogLevel", ORX_SETLOGLEVEL, CategoryType_Log, CAT_LOG, 2,
       Member(&T::CreateLog, T::LogUnion_SetLogLevel,
              [](fb::FlatBufferBuilder& b) { return T::CreateSetLogLevel(b, true, LogLevel_Debug).Union(); }),
       [](const MessagePtr& m) {
         auto v = As<W::Logging::SetLogLevel>(m);
         EXPECT_TRUE(v->IsBroadcastEnabled());
         EXPECT_EQ(v->GetLevel(), LogLevel_Debug);
       }});
  add({"GetLogLevel", ORX_GETLOGLEVEL, CategoryType_Log, CAT_LOG, 3,
       Member(&T::CreateLog, T::LogUnion_GetLogLevel, EmptyTable), IsView<W::Logging::GetLogLevel>()});
  add({"GetLogLevelResp", ORX_GETLOGLEVELRESP, CategoryType_Log, CAT_LOG, 4,
       Member(&T::CreateLog, T::LogUnion_GetLogLevelResp,
              [](fb::FlatBufferBuilder& b) {
                return T::CreateGetLogLevelResp(b, true, LogLevel_Warning, LogLevel_Notice).Union();
              }),
       [](const MessagePtr& m) {
         auto v = As<W::Logging::GetLogLevelResp>(m);
         EXPECT_TRUE(v->IsBroadcastEnabled());
         EXPECT_EQ(v->GetLevel(), LogLevel_Warning);
         EXPECT_EQ(v->GetDiskLevel(), LogLevel_Notice);
       }});
  add({"ExtendLoggingOffTimer", ORX_EXTENDLOGGINGOFFTIMER, CategoryType_Log, CAT_LOG, 5,
       Member(&T::CreateLog, T::LogUnion_ExtendLoggingOffTimer, EmptyTable),
       IsView<W::Logging::ExtendLoggingOffTimer>()});
  add({"SetDiskLogLevel", ORX_SETDISKLOGLEVEL, CategoryType_Log, CAT_LOG, 6,
       Member(&T::CreateLog, T::LogUnion_SetDiskLogLevel,
              [](fb::FlatBufferBuilder& b) { return T::CreateSetDiskLogLevel(b, LogLevel_Error).Union(); }),
       [](const MessagePtr& m) { EXPECT_EQ(As<W::Logging::SetDiskLogLevel>(m)->GetDiskLevel(), LogLevel_Error); }});

  // ---- Presence
  add({"GroupRegistrationSet", ORX_GROUPREGISTRATIONSET, CategoryType_Presence, CAT_PRESENCE, 1,
       Member(&T::CreatePresence, T::PresenceUnion_GroupRegistrationSet,
              [](fb::FlatBufferBuilder& b) {
                // Two registration infos with distinct ids; 5000000000 and -1 check the 64-bit
                // signed field, and the distinct ids catch the two being swapped.
                auto r1 = RegistrationInfo(b, 11, 5000000000);
                auto r2 = RegistrationInfo(b, 12, -1);
                return T::CreateGroupRegistrationSet(b, -1, r1, r2).Union();
              }),
       [](const MessagePtr& m) {
         auto v = As<W::Presence::GroupRegistrationSet>(m);
         EXPECT_EQ(v->GetField0(), -1);
         ExpectRegistrationInfo(v->GetRegistrationInfo1(), 11, 5000000000);
         ExpectRegistrationInfo(v->GetRegistrationInfo2(), 12, -1);
       }});
  add({"SubscriberRegistrationSet", ORX_SUBSCRIBERREGISTRATIONSET, CategoryType_Presence, CAT_PRESENCE, 2,
       Member(&T::CreatePresence, T::PresenceUnion_SubscriberRegistrationSet,
              [](fb::FlatBufferBuilder& b) {
                auto r = RegistrationInfo(b, 13, 0);
                return T::CreateSubscriberRegistrationSet(b, 4, r).Union();
              }),
       [](const MessagePtr& m) {
         auto v = As<W::Presence::SubscriberRegistrationSet>(m);
         EXPECT_EQ(v->GetField0(), 4);
         ExpectRegistrationInfo(v->GetRegistrationInfo(), 13, 0);
       }});
  add({"PresenceInfo", ORX_PRESENCEINFO, CategoryType_Presence, CAT_PRESENCE, 3,
       Member(&T::CreatePresence, T::PresenceUnion_PresenceInfo,
              [](fb::FlatBufferBuilder& b) {
                auto r = RegistrationInfo(b, 14, 99);
                // -128 sits at the lower bound of a signed byte.
                return T::CreatePresenceInfo(b, 1, r, -128).Union();
              }),
       [](const MessagePtr& m) {
         auto v = As<W::Presence::PresenceInfo>(m);
         EXPECT_EQ(v->GetField0(), 1);
         ExpectRegistrationInfo(v->GetRegistrationInfo(), 14, 99);
         EXPECT_EQ(v->GetField2(), -128);
       }});
  add({"ManagerPresenceInfo", ORX_MANAGERPRESENCEINFO, CategoryType_Presence, CAT_PRESENCE, 4,
       Member(&T::CreatePresence, T::PresenceUnion_ManagerPresenceInfo,
              [](fb::FlatBufferBuilder& b) {
                auto s = SystemInfo(b, 21, "7", 0, 0);
                // Built as an int8 vector but expected as int32 values, so -56 and -3 must be
                // sign-extended, not read as 200 and 253.
                auto list = b.CreateVector<int8_t>({1, -56, -3});
                // Port 50000 is above the signed 16-bit maximum, so a signed read of the port
                // fails the check.
                auto tarvix = T::CreateTarvixSystemInfo(b, 0x0A000001, 50000, 77);
                return T::CreateManagerPresenceInfo(b, 2, s, list, 3, -4, tarvix).Union();
              }),
       [](const MessagePtr& m) {
         auto v = As<W::Presence::ManagerPresenceInfo>(m);
         EXPECT_EQ(v->GetField0(), 2);
         ExpectSystemInfo(v->GetSystemInfo(), 21, "7", 0, 0);
         EXPECT_EQ(v->GetField2(), (std::vector<int32_t>{1, -56, -3}));
         EXPECT_EQ(v->GetField3(), 3);
         EXPECT_EQ(v->GetField4(), -4);
         auto tarvix = v->GetTarvixSystemInfo();
         ASSERT_TRUE(tarvix);
         EXPECT_EQ(tarvix->GetIntermediaryIp(), 0x0A000001u);
         EXPECT_EQ(tarvix->GetIntermediaryPort(), 50000);
         EXPECT_EQ(tarvix->GetSystemId(), 77u);
       }});
  add({"ManagerPresenceInfoRequest", ORX_MANAGERPRESENCEINFOREQUEST, CategoryType_Presence, CAT_PRESENCE, 5,
       Member(&T::CreatePresence, T::PresenceUnion_ManagerPresenceInfoRequest, EmptyTable),
       IsView<W::Presence::ManagerPresenceInfoRequest>()});

  // ---- BaseCall
  add({"Call", ORX_CALL, CategoryType_BaseCall, CAT_BASECALL, 1,
       Member(&T::CreateBaseCall, T::BaseCallUnion_Call,
              [](fb::FlatBufferBuilder& b) {
                // The voice state is VoiceStateJoined | VoiceStateNoKeying, 0x20 | 0x1000 =
                // 0x1020, the value the check expects.
                auto src = CallSystemInfo(b, 7, EnumCallState_InCall, {10, 0, 0, 5}, 50002, "1234", 1001, 9,
                                          VoiceStateJoined | VoiceStateNoKeying);
                // The target side has no ip (absent vector), an empty call id, port 0 and voice
                // state 0, so defaults and absent fields are checked next to a fully set source.
                auto tgt = CallSystemInfo(b, 8, EnumCallState_Setup, {}, 0, "", 0xFFFFFF, 0x800000, 0);
                // Source and target are finished before CreateCall opens the call table.
                return T::CreateCall(b, EnumCallType_EmergencyAlert, EnumCallState_InCall, 0x400, src, tgt).Union();
              }),
       [](const MessagePtr& m) {
         auto v = As<W::Call::Call>(m);
         EXPECT_EQ(v->GetCallType(), EnumCallType_EmergencyAlert);
         EXPECT_EQ(v->GetCallState(), EnumCallState_InCall);
         EXPECT_EQ(v->GetCallFlags(), 0x400u);
         auto src = v->GetSourceSystem();
         ASSERT_TRUE(src);
         ExpectSystemInfo(src->GetSystemInfo(), 7, "12", 3, -2);
         EXPECT_EQ(src->GetCallState(), EnumCallState_InCall);
         EXPECT_EQ(src->GetIpAddress(), (std::vector<uint8_t>{10, 0, 0, 5}));
         EXPECT_EQ(src->GetField3(), 0x1234);
         EXPECT_EQ(src->GetPort(), 50002);
         EXPECT_EQ(src->GetCallId(), "1234");
         EXPECT_EQ(src->GetSourceId(), 1001u);
         EXPECT_EQ(src->GetTargetId(), 9u);
         EXPECT_EQ(src->GetVoiceState(), 0x1020u);
         auto tgt = v->GetTargetSystem();
         ASSERT_TRUE(tgt);
         EXPECT_EQ(tgt->GetCallState(), EnumCallState_Setup);
         EXPECT_TRUE(tgt->GetIpAddress().empty());
         EXPECT_EQ(tgt->GetPort(), 0);
         EXPECT_EQ(tgt->GetCallId(), "");
         EXPECT_EQ(tgt->GetSourceId(), 0xFFFFFFu);
         EXPECT_EQ(tgt->GetTargetId(), 0x800000u);
         EXPECT_EQ(tgt->GetVoiceState(), 0u);
       }});
  add({"CallRequest", ORX_CALLREQUEST, CategoryType_BaseCall, CAT_BASECALL, 2,
       Member(&T::CreateBaseCall, T::BaseCallUnion_CallRequest,
              [](fb::FlatBufferBuilder& b) {
                auto s = SystemInfo(b, 3, "x", 4, 5);
                auto id = b.CreateString("55");
                // 0xFFFFFFFF checks that the field keeps all 32 bits unsigned.
                return T::CreateCallRequest(b, s, EnumCallType_PrivateCall, 1, 2, 0xFFFFFFFF, id).Union();
              }),
       [](const MessagePtr& m) {
         auto v = As<W::Call::CallRequest>(m);
         ExpectSystemInfo(v->GetSystemInfo(), 3, "x", 4, 5);
         EXPECT_EQ(v->GetCallType(), EnumCallType_PrivateCall);
         EXPECT_EQ(v->GetSourceRadioId(), 1u);
         EXPECT_EQ(v->GetTargetRadioId(), 2u);
         EXPECT_EQ(v->GetField4(), 0xFFFFFFFFu);
         EXPECT_EQ(v->GetCallId(), "55");
       }});
  add({"JoinCall", ORX_JOINCALL, CategoryType_BaseCall, CAT_BASECALL, 3,
       Member(&T::CreateBaseCall, T::BaseCallUnion_JoinCall,
              [](fb::FlatBufferBuilder& b) {
                auto s = SystemInfo(b, 3, "", 0, 0);
                auto f5 = b.CreateVector<uint8_t>({1, 2, 3});
                auto f8 = b.CreateString("eight");
                // -7 checks a signed field, 65535 the top of an unsigned 16-bit range, and the
                // byte vector and trailing string cover the later field ids.
                return T::CreateJoinCall(b, s, EnumCallType_GroupCall, 10, 20, -7, f5, 6, 65535, f8).Union();
              }),
       [](const MessagePtr& m) {
         auto v = As<W::Call::JoinCall>(m);
         ExpectSystemInfo(v->GetSystemInfo(), 3, "", 0, 0);
         EXPECT_EQ(v->GetCallType(), EnumCallType_GroupCall);
         EXPECT_EQ(v->GetSourceRadioId(), 10u);
         EXPECT_EQ(v->GetTargetRadioId(), 20u);
         EXPECT_EQ(v->GetField4(), -7);
         EXPECT_EQ(v->GetField5(), (std::vector<uint8_t>{1, 2, 3}));
         EXPECT_EQ(v->GetField6(), 6);
         EXPECT_EQ(v->GetField7(), 65535);
         EXPECT_EQ(v->GetField8(), "eight");
       }});
  add({"LeaveCall", ORX_LEAVECALL, CategoryType_BaseCall, CAT_BASECALL, 4,
       Member(&T::CreateBaseCall, T::BaseCallUnion_LeaveCall,
              [](fb::FlatBufferBuilder& b) {
                auto s = SystemInfo(b, 4, "9", 0, 0);
                auto f5 = b.CreateString("five");
                // The call type is the raw number 5, which the call type name table has no name
                // for; the check compares it as an int, so an out-of-table value must pass through
                // unchanged.
                return T::CreateLeaveCall(b, s, 5, 30, 40, 127, f5).Union();
              }),
       [](const MessagePtr& m) {
         auto v = As<W::Call::LeaveCall>(m);
         ExpectSystemInfo(v->GetSystemInfo(), 4, "9", 0, 0);
         EXPECT_EQ(static_cast<int>(v->GetCallType()), 5);
         EXPECT_EQ(v->GetSourceRadioId(), 30u);
         EXPECT_EQ(v->GetTargetRadioId(), 40u);
         EXPECT_EQ(v->GetField4(), 127);
         EXPECT_EQ(v->GetField5(), "five");
       }});
  add({"CallVoiceStateChange", ORX_CALLVOICESTATECHANGE, CategoryType_BaseCall, CAT_BASECALL, 5,
       Member(&T::CreateBaseCall, T::BaseCallUnion_CallVoiceStateChange,
              [](fb::FlatBufferBuilder& b) {
                auto s = SystemInfo(b, 7, "12", 0, 0);
                auto id = b.CreateString("77");
                // Voice state 18 equals VoiceStateKeyup | VoiceStateEmergency, as the name table
                // test pins.
                return T::CreateCallVoiceStateChange(b, s, EnumCallType_GroupCall, 1001, 9, 18, id).Union();
              }),
       [](const MessagePtr& m) {
         auto v = As<W::Call::CallVoiceStateChange>(m);
         ExpectSystemInfo(v->GetSystemInfo(), 7, "12", 0, 0);
         EXPECT_EQ(v->GetCallType(), EnumCallType_GroupCall);
         EXPECT_EQ(v->GetSourceRadioId(), 1001u);
         EXPECT_EQ(v->GetTargetRadioId(), 9u);
         EXPECT_EQ(v->GetVoiceState(), 18u);
         EXPECT_EQ(v->GetCallId(), "77");
       }});

  // ---- Config
  add({"SystemManagerConfiguration", ORX_SYSTEMMANAGERCONFIGURATION, CategoryType_Config, CAT_CONFIG, 1,
       Member(&T::CreateConfig, T::ConfigUnion_SystemManagerConfiguration,
              [](fb::FlatBufferBuilder& b) {
                auto f0 = b.CreateVector<uint8_t>({0xDE, 0xAD});
                // A one-element vector holding a zero byte must stay distinct from an empty one.
                auto f2 = b.CreateVector<uint8_t>({0});
                auto f4 = b.CreateString("four");
                auto f5 = b.CreateString("");
                return T::CreateSystemManagerConfiguration(b, f0, -9, f2, 4321, f4, f5).Union();
              }),
       [](const MessagePtr& m) {
         auto v = As<W::Config::SystemManagerConfiguration>(m);
         EXPECT_EQ(v->GetField0(), (std::vector<uint8_t>{0xDE, 0xAD}));
         EXPECT_EQ(v->GetField1(), -9);
         EXPECT_EQ(v->GetField2(), (std::vector<uint8_t>{0}));
         EXPECT_EQ(v->GetField3(), 4321);
         EXPECT_EQ(v->GetField4(), "four");
         EXPECT_EQ(v->GetField5(), "");
       }});
  add({"ConfigSetRequest", ORX_CONFIGSETREQUEST, CategoryType_Config, CAT_CONFIG, 2,
       Member(&T::CreateConfig, T::ConfigUnion_ConfigSetRequest,
              [](fb::FlatBufferBuilder& b) {
                auto name = b.CreateString("level");
                auto value = b.CreateVector<uint8_t>({1, 2});
                // The nested config value is built as an argument, so it is finished before the
                // request table opens.
                return T::CreateConfigSetRequest(b, T::CreateConfigValue(b, name, value)).Union();
              }),
       [](const MessagePtr& m) {
         auto value = As<W::Config::ConfigSetRequest>(m)->GetConfigValue();
         ASSERT_TRUE(value);
         EXPECT_EQ(value->GetName(), "level");
         EXPECT_EQ(value->GetValue(), (std::vector<uint8_t>{1, 2}));
       }});
  add({"ConfigQuery", ORX_CONFIGQUERY, CategoryType_Config, CAT_CONFIG, 3,
       Member(&T::CreateConfig, T::ConfigUnion_ConfigQuery,
              [](fb::FlatBufferBuilder& b) { return T::CreateConfigQuery(b, b.CreateString("")).Union(); }),
       [](const MessagePtr& m) { EXPECT_EQ(As<W::Config::ConfigQuery>(m)->GetField0(), ""); }});
  add({"ConfigQueryResponse", ORX_CONFIGQUERYRESPONSE, CategoryType_Config, CAT_CONFIG, 4,
       Member(&T::CreateConfig, T::ConfigUnion_ConfigQueryResponse,
              [](fb::FlatBufferBuilder& b) {
                auto name = b.CreateString("name");
                // Passing 0 as the value leaves the vector absent; the check expects an empty
                // vector back.
                return T::CreateConfigQueryResponse(b, T::CreateConfigValue(b, name, 0)).Union();
              }),
       [](const MessagePtr& m) {
         auto value = As<W::Config::ConfigQueryResponse>(m)->GetConfigValue();
         ASSERT_TRUE(value);
         EXPECT_EQ(value->GetName(), "name");
         EXPECT_TRUE(value->GetValue().empty());
       }});

  // ---- CallRegistration: the category table's own three fields as well
  auto callRegistration = [](T::CallRegistrationUnion index,
                             std::function<fb::Offset<void>(fb::FlatBufferBuilder&)> member) {
    return [=](fb::FlatBufferBuilder& b) {
      auto bytes = b.CreateVector<uint8_t>({0xFF, 0x00, 0x7F});
      const fb::Offset<void> m = member(b);
      // -100 checks a signed byte and 0x80000000 the high bit of an unsigned 32-bit field.
      return T::CreateCallRegistration(b, bytes, -100, 0x80000000, index, m).Union();
    };
  };
  // Reads the category fields through the category interface, so every CallRegistration case
  // checks them no matter which member class it decodes to.
  auto checkCallRegistration = [](const MessagePtr& m) {
    auto c = std::dynamic_pointer_cast<Interfaces::Callregistration::ICallRegistration>(m);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->GetByteVector(), (std::vector<uint8_t>{0xFF, 0x00, 0x7F}));
    EXPECT_EQ(c->GetByteValue(), -100);
    EXPECT_EQ(c->GetIntValue(), 0x80000000u);
  };
  // Captures checkCallRegistration by copy so the check stays valid after MakeCases returns.
  add({"CallRegistrationRequest", ORX_CALLREGISTRATIONREQUEST, CategoryType_CallRegistration, CAT_CALLREGISTRATION, 1,
       callRegistration(T::CallRegistrationUnion_CallRegistrationRequest,
                        [](fb::FlatBufferBuilder& b) { return T::CreateCallRegistrationRequest(b, 777).Union(); }),
       [=](const MessagePtr& m) {
         checkCallRegistration(m);
         EXPECT_EQ(As<W::Callregistration::CallRegistrationRequest>(m)->GetField0(), 777);
       }});
  add({"CallRegistrationResponse", ORX_CALLREGISTRATIONRESPONSE, CategoryType_CallRegistration,
       CAT_CALLREGISTRATION, 2,
       callRegistration(T::CallRegistrationUnion_CallRegistrationResponse,
                        [](fb::FlatBufferBuilder& b) {
                          return T::CreateCallRegistrationResponse(b, true, 65535).Union();
                        }),
       [=](const MessagePtr& m) {
         checkCallRegistration(m);
         auto v = As<W::Callregistration::CallRegistrationResponse>(m);
         EXPECT_TRUE(v->GetField0());
         EXPECT_EQ(v->GetField1(), 65535);
       }});
  add({"CallRegistrationEnd", ORX_CALLREGISTRATIONEND, CategoryType_CallRegistration, CAT_CALLREGISTRATION, 3,
       callRegistration(T::CallRegistrationUnion_CallRegistrationEnd, EmptyTable), [=](const MessagePtr& m) {
         checkCallRegistration(m);
         As<W::Callregistration::CallRegistrationEnd>(m);
       }});

  // ---- BaseUrMigration
  add({"MigrationRequest", ORX_MIGRATIONREQUEST, CategoryType_BaseUrMigration, CAT_BASEURMIGRATION, 1,
       Member(&T::CreateBaseUrMigration, T::BaseUrMigrationUnion_MigrationRequest, EmptyTable),
       IsView<W::Urmigration::MigrationRequest>()});
  add({"MigrationStatus", ORX_MIGRATIONSTATUS, CategoryType_BaseUrMigration, CAT_BASEURMIGRATION, 2,
       Member(&T::CreateBaseUrMigration, T::BaseUrMigrationUnion_MigrationStatus,
              [](fb::FlatBufferBuilder& b) {
                auto f3 = b.CreateString("three");
                auto f4 = b.CreateString("four");
                // 3000000000 is above the int32 maximum, so the field must be read as unsigned
                // 32-bit.
                return T::CreateMigrationStatus(b, -1, 2, 3000000000u, f3, f4).Union();
              }),
       [](const MessagePtr& m) {
         auto v = As<W::Urmigration::MigrationStatus>(m);
         EXPECT_EQ(v->GetField0(), -1);
         EXPECT_EQ(v->GetField1(), 2);
         EXPECT_EQ(v->GetField2(), 3000000000u);
         EXPECT_EQ(v->GetField3(), "three");
         EXPECT_EQ(v->GetField4(), "four");
       }});

  // ---- Event: every event carries the event-wide time stamp and status
  auto event = [](T::EventUnion index, std::function<fb::Offset<void>(fb::FlatBufferBuilder&)> member) {
    return [=](fb::FlatBufferBuilder& b) {
      const fb::Offset<void> m = member(b);
      return T::CreateEvent(b, index, m, -1, true).Union();
    };
  };
  auto checkEvent = [](const MessagePtr& m) {
    auto e = std::dynamic_pointer_cast<Interfaces::Event::IEvent>(m);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->GetTimestamp(), -1);
    EXPECT_TRUE(e->GetStatus());
  };
  // Adds an event with no member fields. The view argument is a std::type_identity carrying the
  // wrapper class as a value, because a lambda with auto parameters cannot take explicit template
  // arguments; decltype(view)::type recovers the class.
  auto emptyEvent = [&](const char* name, MessageType type, int index, T::EventUnion wire, auto view) {
    using View = typename decltype(view)::type;
    add({name, type, CategoryType_Event, CAT_EVENT, index, event(wire, EmptyTable), [=](const MessagePtr& m) {
           checkEvent(m);
           As<View>(m);
         }});
  };
  // Event member indices are not contiguous here: 1, 2, 12, 13 and 17, with the other events in
  // between.
  emptyEvent("EventLogFull", ORX_EVENTLOGFULL, 1, T::EventUnion_EventLogFull,
             std::type_identity<W::Event::EventLogFull>{});
  emptyEvent("EventLogCleared", ORX_EVENTLOGCLEARED, 2, T::EventUnion_EventLogCleared,
             std::type_identity<W::Event::EventLogCleared>{});
  emptyEvent("EventClockChange", ORX_EVENTCLOCKCHANGE, 12, T::EventUnion_EventClockChange,
             std::type_identity<W::Event::EventClockChange>{});
  emptyEvent("EventBoot", ORX_EVENTBOOT, 13, T::EventUnion_EventBoot, std::type_identity<W::Event::EventBoot>{});
  emptyEvent("EventLogCleared100", ORX_EVENTLOGCLEARED100, 17, T::EventUnion_EventLogCleared100,
             std::type_identity<W::Event::EventLogCleared100>{});
  // Values 1 and -2 check that the two fields are read separately and that the second keeps its
  // sign.
  add({"EventOrxOpStatus", ORX_EVENTORXOPSTATUS, CategoryType_Event, CAT_EVENT, 3,
       event(T::EventUnion_EventOrxOpStatus,
             [](fb::FlatBufferBuilder& b) { return T::CreateEventOrxOpStatus(b, 1, -2).Union(); }),
       [=](const MessagePtr& m) {
         checkEvent(m);
         auto v = As<W::Event::EventOrxOpStatus>(m);
         EXPECT_EQ(v->GetField0(), 1);
         EXPECT_EQ(v->GetField1(), -2);
       }});
  // The five connection-status tables share a layout but not a class.
  auto connStatus = [&](const char* name, MessageType type, int index, T::EventUnion wire, auto create, auto view) {
    using View = typename decltype(view)::type;
    add({name, type, CategoryType_Event, CAT_EVENT, index,
         event(wire,
               [=](fb::FlatBufferBuilder& b) {
                 auto text = b.CreateString(name);
                 // -1 in a signed byte and -5 in a 64-bit field check sign handling at both
                 // widths.
                 return create(b, int8_t{-1}, text, int64_t{-5}).Union();
               }),
         [=](const MessagePtr& m) {
           checkEvent(m);
           auto v = As<View>(m);
           EXPECT_EQ(v->GetField0(), -1);
           EXPECT_EQ(v->GetField1(), name);
           EXPECT_EQ(v->GetField2(), -5);
         }});
  };
  connStatus("EventKyxConnStatus", ORX_EVENTKYXCONNSTATUS, 5, T::EventUnion_EventKyxConnStatus,
             &T::CreateEventKyxConnStatus, std::type_identity<W::Event::EventKyxConnStatus>{});
  connStatus("EventJovConnStatus", ORX_EVENTJOVCONNSTATUS, 9, T::EventUnion_EventJovConnStatus,
             &T::CreateEventJovConnStatus, std::type_identity<W::Event::EventJovConnStatus>{});
  connStatus("EventQzConnStatus", ORX_EVENTQZCONNSTATUS, 10, T::EventUnion_EventQzConnStatus,
             &T::CreateEventQzConnStatus, std::type_identity<W::Event::EventQzConnStatus>{});
  connStatus("EventQomQzConnStatus", ORX_EVENTQOMQZCONNSTATUS, 15, T::EventUnion_EventQomQzConnStatus,
             &T::CreateEventQomQzConnStatus, std::type_identity<W::Event::EventQomQzConnStatus>{});
  connStatus("EventQomJovJuxConnStatus", ORX_EVENTQOMJOVJUXCONNSTATUS, 16, T::EventUnion_EventQomJovJuxConnStatus,
             &T::CreateEventQomJovJuxConnStatus, std::type_identity<W::Event::EventQomJovJuxConnStatus>{});
  add({"EventKyxAuthFail", ORX_EVENTKYXAUTHFAIL, CategoryType_Event, CAT_EVENT, 6,
       event(T::EventUnion_EventKyxAuthFail,
             [](fb::FlatBufferBuilder& b) {
               auto text = b.CreateString("auth");
               // 123456789012 does not fit in 32 bits.
               return T::CreateEventKyxAuthFail(b, text, 123456789012).Union();
             }),
       [=](const MessagePtr& m) {
         checkEvent(m);
         auto v = As<W::Event::EventKyxAuthFail>(m);
         EXPECT_EQ(v->GetField0(), "auth");
         EXPECT_EQ(v->GetField1(), 123456789012);
       }});
  add({"EventCallError", ORX_EVENTCALLERROR, CategoryType_Event, CAT_EVENT, 11,
       event(T::EventUnion_EventCallError,
             [](fb::FlatBufferBuilder& b) { return T::CreateEventCallError(b, 1, -1, -5, 1LL << 40, 9, 7).Union(); }),
       [=](const MessagePtr& m) {
         checkEvent(m);
         auto v = As<W::Event::EventCallError>(m);
         EXPECT_EQ(v->GetField0(), 1);
         EXPECT_EQ(v->GetField1(), -1);
         EXPECT_EQ(v->GetField2(), -5);
         EXPECT_EQ(v->GetField3(), 1LL << 40);
         EXPECT_EQ(v->GetField4(), 9);
         EXPECT_EQ(v->GetField5(), 7u);
       }});
  // The cases are returned in the order they were added above.
  return cases;
}

}  // namespace

// MakeCases runs once, on the first call; the function-local static is then shared by every test
// that reads the cases.
const std::vector<OracleCase>& OracleCases() {
  static const std::vector<OracleCase> cases = MakeCases();
  return cases;
}

// Linear search for the first case of that type; callers must pass a type that has a case.
const OracleCase& OracleCaseOf(MessageType type) {
  const auto& cases = OracleCases();
  return *std::find_if(cases.begin(), cases.end(), [type](const OracleCase& c) { return c.type == type; });
}

// Builds a message of the given type with the default envelope values of EnvelopeValues.
SharedBuffer BuildOracle(MessageType type) {
  EnvelopeValues envelope;
  envelope.type = type;
  return BuildOracle(OracleCaseOf(type), envelope);
}

}  // namespace orx_test

#endif  // ORX_HAVE_TEST_SCHEMA
