#pragma once
// The message codec's steps, each callable on its own: the envelope's and
// every category table's builder, decoder and verifier. Each is a thin entry
// to the table descriptions that MessageCodec::Encode and Decode run, so a
// step gives exactly the bytes (or the view) that the whole codec gives.
//
// A builder takes the interface and the builder and returns the offset of
// the finished table; children are built first, the buffer is not finished.
// A decoder takes a verified category table and returns the view of its
// message, bound to the category but not yet to an envelope (WrapRoot does
// that); empty when the table is null or names no message.

#include <cstdint>
#include <memory>

#include "messages/Category.h"
#include "messages/MessageType.h"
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
#include "messages/wire/Builder.h"
#include "messages/wire/FieldKinds.h"
#include "messages/wrappers/OrxMessage.h"

namespace Orx::Message::Messages {

using Wire::uoffset_t;
using DecodedView = std::shared_ptr<Wrappers::OrxMessage>;

// The envelope from its nine values, in field order; offsets of 0 (and
// scalars of 0) are left out. The children (source and target vectors, the
// category table) are built before, in that order.
uoffset_t CreateOrxMessage(Wire::Builder& builder, uoffset_t source, uoffset_t target, bool isResponse,
                           MessageType type, uint32_t transactionId, uint32_t bridgeId, CategoryType categoryType,
                           uoffset_t category, bool secondFlag);

uoffset_t EncodeAcknowledgements(const Interfaces::Ack::IAcknowledgements& message, Wire::Builder& builder);
uoffset_t EncodeService(const Interfaces::Service::IService& message, Wire::Builder& builder);
uoffset_t EncodeSystem(const Interfaces::System::ISystem& message, Wire::Builder& builder);
uoffset_t EncodeLog(const Interfaces::Logging::ILog& message, Wire::Builder& builder);
uoffset_t EncodePresence(const Interfaces::Presence::IPresence& message, Wire::Builder& builder);
uoffset_t EncodeBaseCall(const Interfaces::Call::IBaseCall& message, Wire::Builder& builder);
uoffset_t EncodeConfig(const Interfaces::Config::IConfig& message, Wire::Builder& builder);
uoffset_t EncodeCallRegistration(const Interfaces::Callregistration::ICallRegistration& message,
                                 Wire::Builder& builder);
uoffset_t EncodeBaseUrMigration(const Interfaces::Urmigration::IBaseUrMigration& message, Wire::Builder& builder);
uoffset_t EncodeEvent(const Interfaces::Event::IEvent& message, Wire::Builder& builder);

DecodedView DecodeAcknowledgements(const flatbuffers::Table* category);
DecodedView DecodeService(const flatbuffers::Table* category);
DecodedView DecodeSystem(const flatbuffers::Table* category);
DecodedView DecodeLog(const flatbuffers::Table* category);
DecodedView DecodePresence(const flatbuffers::Table* category);
DecodedView DecodeBaseCall(const flatbuffers::Table* category);
DecodedView DecodeConfig(const flatbuffers::Table* category);
DecodedView DecodeCallRegistration(const flatbuffers::Table* category);
DecodedView DecodeBaseUrMigration(const flatbuffers::Table* category);
DecodedView DecodeEvent(const flatbuffers::Table* category);

// The envelope's verifier, which runs through the whole tree below it; and
// the verifier of the category union alone (type 0 passes, a type above 10
// fails).
bool VerifyOrxMessage(Wire::Verifier& verifier, const flatbuffers::Table* root);
bool VerifyCategory(Wire::Verifier& verifier, uint8_t categoryType, const flatbuffers::Table* category);

}  // namespace Orx::Message::Messages
