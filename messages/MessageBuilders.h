#pragma once
// The builder of each message and sub-table table by name. Each takes the
// message's (or sub-table's) interface and the builder, builds the table's
// children and then the table, and returns the table's offset; the buffer is
// not finished. They are thin entries to the table descriptions of the views
// (messages/wrappers), which the codec runs for whole messages, so both give
// the same bytes. The tables of messages without these names (acknowledgement,
// registration request, shutdown, log levels, the empty tables, the call
// registration messages) are written by the same descriptions through the
// category builders of messages/CodecSteps.h.

#include "messages/interfaces/Call.h"
#include "messages/interfaces/Config.h"
#include "messages/interfaces/Event.h"
#include "messages/interfaces/Logging.h"
#include "messages/interfaces/Presence.h"
#include "messages/interfaces/Service.h"
#include "messages/interfaces/System.h"
#include "messages/interfaces/Urmigration.h"
#include "messages/wire/Builder.h"

namespace Orx::Message::Messages {

using Wire::uoffset_t;

// Service and system.
uoffset_t EncodeRegister(const Interfaces::Service::IRegister& message, Wire::Builder& builder);
uoffset_t EncodeServiceInfoResp(const Interfaces::Service::IServiceInfoResp& message, Wire::Builder& builder);
uoffset_t EncodeTarvixSystemInfo(const Interfaces::System::ITarvixSystemInfo& table, Wire::Builder& builder);

// Logging and presence.
uoffset_t EncodeLogMessage(const Interfaces::Logging::ILogMessage& message, Wire::Builder& builder);
uoffset_t EncodeGroupRegistrationSet(const Interfaces::Presence::IGroupRegistrationSet& message, Wire::Builder& builder);
uoffset_t EncodeSubscriberRegistrationSet(const Interfaces::Presence::ISubscriberRegistrationSet& message, Wire::Builder& builder);
uoffset_t EncodePresenceInfo(const Interfaces::Presence::IPresenceInfo& message, Wire::Builder& builder);
uoffset_t EncodeManagerPresenceInfo(const Interfaces::Presence::IManagerPresenceInfo& message, Wire::Builder& builder);
uoffset_t EncodeRegistrationInfo(const Interfaces::Presence::IRegistrationInfo& table, Wire::Builder& builder);

// Calls. One table layout serves the call request and the voice-state change.
uoffset_t EncodeCall(const Interfaces::Call::ICall& message, Wire::Builder& builder);
uoffset_t EncodeCallRequest(const Interfaces::Call::ICallRequest& message, Wire::Builder& builder);
uoffset_t EncodeCallRequest(const Interfaces::Call::ICallVoiceStateChange& message, Wire::Builder& builder);
uoffset_t EncodeJoinCall(const Interfaces::Call::IJoinCall& message, Wire::Builder& builder);
uoffset_t EncodeLeaveCall(const Interfaces::Call::ILeaveCall& message, Wire::Builder& builder);
uoffset_t EncodeSystemInfo(const Interfaces::Call::ISystemInfo& table, Wire::Builder& builder);
uoffset_t EncodeCallSystemInfo(const Interfaces::Call::ICallSystemInfo& table, Wire::Builder& builder);

// Configuration and migration. One table layout serves the set request and
// the query response.
uoffset_t EncodeSystemManagerConfiguration(const Interfaces::Config::ISystemManagerConfiguration& message, Wire::Builder& builder);
uoffset_t EncodeConfigValueMessage(const Interfaces::Config::IConfigSetRequest& message, Wire::Builder& builder);
uoffset_t EncodeConfigValueMessage(const Interfaces::Config::IConfigQueryResponse& message, Wire::Builder& builder);
uoffset_t EncodeConfigQuery(const Interfaces::Config::IConfigQuery& message, Wire::Builder& builder);
uoffset_t EncodeMigrationStatus(const Interfaces::Urmigration::IMigrationStatus& message, Wire::Builder& builder);
uoffset_t EncodeConfigValue(const Interfaces::Config::IConfigValue& table, Wire::Builder& builder);

// Events. One table layout serves the five connection-status events.
uoffset_t EncodeEventKyxConnStatus(const Interfaces::Event::IEventKyxConnStatus& message, Wire::Builder& builder);
uoffset_t EncodeEventKyxConnStatus(const Interfaces::Event::IEventJovConnStatus& message, Wire::Builder& builder);
uoffset_t EncodeEventKyxConnStatus(const Interfaces::Event::IEventQzConnStatus& message, Wire::Builder& builder);
uoffset_t EncodeEventKyxConnStatus(const Interfaces::Event::IEventQomQzConnStatus& message, Wire::Builder& builder);
uoffset_t EncodeEventKyxConnStatus(const Interfaces::Event::IEventQomJovJuxConnStatus& message, Wire::Builder& builder);
uoffset_t EncodeEventKyxAuthFail(const Interfaces::Event::IEventKyxAuthFail& message, Wire::Builder& builder);
uoffset_t EncodeEventCallError(const Interfaces::Event::IEventCallError& message, Wire::Builder& builder);

}  // namespace Orx::Message::Messages
