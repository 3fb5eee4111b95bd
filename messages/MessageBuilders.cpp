/*
 * Gives each message and sub-table builder its own name and typed signature. Every function
 * forwards to EncodeAs with one view chosen in its template argument, and that view's
 * Layout::Encode writes the table; the codec runs the same description inside a whole message. The
 * parameter type selects among same-named overloads, the template argument selects the layout, and
 * each call writes only into the builder it receives.
 */
#include "messages/MessageBuilders.h"

#include "messages/wrappers/Call.h"
#include "messages/wrappers/CallSubTables.h"
#include "messages/wrappers/Config.h"
#include "messages/wrappers/Event.h"
#include "messages/wrappers/Logging.h"
#include "messages/wrappers/Presence.h"
#include "messages/wrappers/Service.h"
#include "messages/wrappers/System.h"
#include "messages/wrappers/Urmigration.h"

namespace Orx::Message::Messages {

namespace {

namespace W = Wrappers;
using Wire::Builder;

// The table as the view's description writes it.
template <class View>
uoffset_t EncodeAs(const typename View::Interface& table, Builder& builder) {
  // Layout::Encode takes the builder first, the reverse of these entries. The argument must be the
  // view's Interface type or derive from it, otherwise the call does not compile.
  return View::Layout::Encode(builder, table);
}

}  // namespace

uoffset_t EncodeRegister(const Interfaces::Service::IRegister& m, Builder& b) { return EncodeAs<W::Service::Register>(m, b); }
uoffset_t EncodeServiceInfoResp(const Interfaces::Service::IServiceInfoResp& m, Builder& b) {
  return EncodeAs<W::Service::ServiceInfoResp>(m, b);
}
// Takes a sub-table, so the returned offset is for a field of an enclosing table, not for the
// envelope.
uoffset_t EncodeTarvixSystemInfo(const Interfaces::System::ITarvixSystemInfo& t, Builder& b) {
  return EncodeAs<W::System::TarvixSystemInfo>(t, b);
}

uoffset_t EncodeLogMessage(const Interfaces::Logging::ILogMessage& m, Builder& b) {
  return EncodeAs<W::Logging::LogMessage>(m, b);
}
uoffset_t EncodeGroupRegistrationSet(const Interfaces::Presence::IGroupRegistrationSet& m, Builder& b) {
  return EncodeAs<W::Presence::GroupRegistrationSet>(m, b);
}
uoffset_t EncodeSubscriberRegistrationSet(const Interfaces::Presence::ISubscriberRegistrationSet& m, Builder& b) {
  return EncodeAs<W::Presence::SubscriberRegistrationSet>(m, b);
}
uoffset_t EncodePresenceInfo(const Interfaces::Presence::IPresenceInfo& m, Builder& b) {
  return EncodeAs<W::Presence::PresenceInfo>(m, b);
}
uoffset_t EncodeManagerPresenceInfo(const Interfaces::Presence::IManagerPresenceInfo& m, Builder& b) {
  return EncodeAs<W::Presence::ManagerPresenceInfo>(m, b);
}
uoffset_t EncodeRegistrationInfo(const Interfaces::Presence::IRegistrationInfo& t, Builder& b) {
  return EncodeAs<W::Presence::RegistrationInfo>(t, b);
}

uoffset_t EncodeCall(const Interfaces::Call::ICall& m, Builder& b) { return EncodeAs<W::Call::Call>(m, b); }
uoffset_t EncodeCallRequest(const Interfaces::Call::ICallRequest& m, Builder& b) { return EncodeAs<W::Call::CallRequest>(m, b); }
// Keeps the EncodeCallRequest name for the voice-state change but runs the CallVoiceStateChange
// view. Overload resolution on the parameter type picks this body, so an ICallRequest still
// reaches the CallRequest view above.
uoffset_t EncodeCallRequest(const Interfaces::Call::ICallVoiceStateChange& m, Builder& b) {
  return EncodeAs<W::Call::CallVoiceStateChange>(m, b);
}
uoffset_t EncodeJoinCall(const Interfaces::Call::IJoinCall& m, Builder& b) { return EncodeAs<W::Call::JoinCall>(m, b); }
uoffset_t EncodeLeaveCall(const Interfaces::Call::ILeaveCall& m, Builder& b) { return EncodeAs<W::Call::LeaveCall>(m, b); }
// SystemInfo and CallSystemInfo are sub-tables from the call wrappers, separate from
// TarvixSystemInfo of the system category.
uoffset_t EncodeSystemInfo(const Interfaces::Call::ISystemInfo& t, Builder& b) { return EncodeAs<W::Call::SystemInfo>(t, b); }
uoffset_t EncodeCallSystemInfo(const Interfaces::Call::ICallSystemInfo& t, Builder& b) {
  return EncodeAs<W::Call::CallSystemInfo>(t, b);
}

uoffset_t EncodeSystemManagerConfiguration(const Interfaces::Config::ISystemManagerConfiguration& m, Builder& b) {
  return EncodeAs<W::Config::SystemManagerConfiguration>(m, b);
}
// Both overloads share the name EncodeConfigValueMessage: the set request runs the
// ConfigSetRequest view and the query response runs the ConfigQueryResponse view.
uoffset_t EncodeConfigValueMessage(const Interfaces::Config::IConfigSetRequest& m, Builder& b) {
  return EncodeAs<W::Config::ConfigSetRequest>(m, b);
}
uoffset_t EncodeConfigValueMessage(const Interfaces::Config::IConfigQueryResponse& m, Builder& b) {
  return EncodeAs<W::Config::ConfigQueryResponse>(m, b);
}
uoffset_t EncodeConfigQuery(const Interfaces::Config::IConfigQuery& m, Builder& b) {
  return EncodeAs<W::Config::ConfigQuery>(m, b);
}
uoffset_t EncodeMigrationStatus(const Interfaces::Urmigration::IMigrationStatus& m, Builder& b) {
  return EncodeAs<W::Urmigration::MigrationStatus>(m, b);
}
uoffset_t EncodeConfigValue(const Interfaces::Config::IConfigValue& t, Builder& b) {
  return EncodeAs<W::Config::ConfigValue>(t, b);
}

uoffset_t EncodeEventKyxConnStatus(const Interfaces::Event::IEventKyxConnStatus& m, Builder& b) {
  return EncodeAs<W::Event::EventKyxConnStatus>(m, b);
}
// Four more overloads share EncodeEventKyxConnStatus. Each still runs its own event's view, so a
// Jov, Qz, QomQz or QomJovJux status is written by its own description, not the Kyx one.
uoffset_t EncodeEventKyxConnStatus(const Interfaces::Event::IEventJovConnStatus& m, Builder& b) {
  return EncodeAs<W::Event::EventJovConnStatus>(m, b);
}
uoffset_t EncodeEventKyxConnStatus(const Interfaces::Event::IEventQzConnStatus& m, Builder& b) {
  return EncodeAs<W::Event::EventQzConnStatus>(m, b);
}
uoffset_t EncodeEventKyxConnStatus(const Interfaces::Event::IEventQomQzConnStatus& m, Builder& b) {
  return EncodeAs<W::Event::EventQomQzConnStatus>(m, b);
}
uoffset_t EncodeEventKyxConnStatus(const Interfaces::Event::IEventQomJovJuxConnStatus& m, Builder& b) {
  return EncodeAs<W::Event::EventQomJovJuxConnStatus>(m, b);
}
// Authentication failures and call errors have their own names and views, outside the shared
// connection-status name.
uoffset_t EncodeEventKyxAuthFail(const Interfaces::Event::IEventKyxAuthFail& m, Builder& b) {
  return EncodeAs<W::Event::EventKyxAuthFail>(m, b);
}
uoffset_t EncodeEventCallError(const Interfaces::Event::IEventCallError& m, Builder& b) {
  return EncodeAs<W::Event::EventCallError>(m, b);
}

}  // namespace Orx::Message::Messages
