/*
 * Describes the wire layout of every bus message as compile-time table layouts, and uses those
 * layouts to encode and decode messages. The Envelope layout is the root table. Its category union
 * picks one of ten category tables, and each category table's own union picks the message view.
 * Encode borrows the thread's kept builder, writes the tree through EncodeRoot, finishes the
 * buffer and copies the bytes out. Decode checks the size, verifies the whole tree against the
 * same layouts, then wraps the root in a view bound to the buffer. The free Encode*, Decode* and
 * Verify* functions give other code each category's layout one at a time.
 */
#include "messages/MessageCodec.h"

#include <flatbuffers/flatbuffers.h>

#include <optional>

#include "messages/CodecSteps.h"
#include "messages/concrete/OrxMessage.h"
#include "messages/wire/TableIds.h"
#include "messages/wire/TableLayout.h"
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

namespace Orx::Message::Messages {

namespace {

using namespace Wire;
using ViewPtr = std::shared_ptr<Wrappers::OrxMessage>;
using UnionIndex = Scalar<uint8_t>;

// The category tables. Each names its union's members, the message views, in
// index order; the gaps (System 5 and 6, Event 4, 7, 8 and 14) are indexes
// that fail verification.
template <class CategoryI, bool MemberRequired, class... Views>
using OrdinaryCategoryLayout =
    TableLayout<CategoryI,                                                     //
                Field<CategoryId::kMessageType, UnionIndex, &CategoryI::GetMessageUnionType>,  //
                UnionField<CategoryId::kMessage, &CategoryI::GetMessageUnionType, Union<Views...>, MemberRequired>>;

using Acknowledgements = OrdinaryCategoryLayout<Interfaces::Ack::IAcknowledgements, true, Wrappers::Ack::AckMessage>;

namespace WS = Wrappers::Service;
using Service = OrdinaryCategoryLayout<Interfaces::Service::IService, true, WS::Register, WS::RegisterRequest,
                                       WS::Deregister, WS::QueryServiceInfo, WS::ServiceInfoResp>;

namespace WSys = Wrappers::System;
using System = OrdinaryCategoryLayout<Interfaces::System::ISystem, true, WSys::Restart, WSys::Shutdown, WSys::Ping,
                                      WSys::Hello, WSys::ShutdownRequest>;

namespace WL = Wrappers::Logging;
using Log = OrdinaryCategoryLayout<Interfaces::Logging::ILog, true, WL::LogMessage, WL::SetLogLevel, WL::GetLogLevel,
                                   WL::GetLogLevelResp, WL::ExtendLoggingOffTimer, WL::SetDiskLogLevel>;

namespace WP = Wrappers::Presence;
using Presence = OrdinaryCategoryLayout<Interfaces::Presence::IPresence, false, WP::GroupRegistrationSet,
                                        WP::SubscriberRegistrationSet, WP::PresenceInfo, WP::ManagerPresenceInfo,
                                        WP::ManagerPresenceInfoRequest>;

namespace WC = Wrappers::Call;
using BaseCall = OrdinaryCategoryLayout<Interfaces::Call::IBaseCall, false, WC::Call, WC::CallRequest, WC::JoinCall,
                                        WC::LeaveCall, WC::CallVoiceStateChange>;

namespace WCfg = Wrappers::Config;
using Config = OrdinaryCategoryLayout<Interfaces::Config::IConfig, true, WCfg::SystemManagerConfiguration,
                                      WCfg::ConfigSetRequest, WCfg::ConfigQuery, WCfg::ConfigQueryResponse>;

namespace WU = Wrappers::Urmigration;
using BaseUrMigration =
    OrdinaryCategoryLayout<Interfaces::Urmigration::IBaseUrMigration, true, WU::MigrationRequest, WU::MigrationStatus>;

namespace WCr = Wrappers::Callregistration;
using ICallRegistration = Interfaces::Callregistration::ICallRegistration;
using CallRegistration = TableLayout<
    ICallRegistration,                                                                         //
    Field<CallRegistrationId::kByteVector, Bytes, &ICallRegistration::GetByteVector>,          //
    Field<CallRegistrationId::kByteValue, Byte<>, &ICallRegistration::GetByteValue>,           //
    Field<CallRegistrationId::kIntValue, UInt, &ICallRegistration::GetIntValue>,               //
    Field<CallRegistrationId::kMessageType, UnionIndex, &ICallRegistration::GetMessageUnionType>,  //
    UnionField<CallRegistrationId::kMessage, &ICallRegistration::GetMessageUnionType,
               Union<WCr::CallRegistrationRequest, WCr::CallRegistrationResponse, WCr::CallRegistrationEnd>, true>>;

namespace WE = Wrappers::Event;
using IEvent = Interfaces::Event::IEvent;
using Event = TableLayout<
    IEvent,                                                                  //
    Field<EventId::kMessageType, UnionIndex, &IEvent::GetMessageUnionType>,  //
    UnionField<EventId::kMessage, &IEvent::GetMessageUnionType,
               Union<WE::EventLogFull, WE::EventLogCleared, WE::EventOrxOpStatus, WE::EventKyxConnStatus,
                     WE::EventKyxAuthFail, WE::EventJovConnStatus, WE::EventQzConnStatus, WE::EventCallError,
                     WE::EventClockChange, WE::EventBoot, WE::EventQomQzConnStatus, WE::EventQomJovJuxConnStatus,
                     WE::EventLogCleared100>,
               true>,
    Field<EventId::kTimestamp, Long, &IEvent::GetTimestamp>,  //
    Field<EventId::kStatus, Bool, &IEvent::GetStatus>>;

// A member of the envelope's category union: the category table, whose own
// union picks the message view.
template <CategoryType Index, class CategoryLayout, unsigned MessageId = CategoryId::kMessage>
struct CategoryMember {
  // The category's union index, as a uint8_t to match the width of the envelope's category-type
  // field.
  static constexpr uint8_t kIndex = Index;
  using Interface = typename CategoryLayout::Interface;
  using Layout = CategoryLayout;

  // Builds the message view from the category table's own union field. MessageId is kMessage for
  // the ordinary layouts, and the layout's own id for CallRegistration and Event, whose union sits
  // at a different field.
  static ViewPtr Wrap(const Table* category) {
    // The result is empty when the category's union index names no view in its Union.
    ViewPtr view = Layout::template FieldAt<MessageId>::template Wrap<ViewPtr>(category);
    // Only a non-empty view is bound to the category table, so the category interface's getters,
    // such as Event's timestamp and status, can read that table.
    if (view) view->BindCategory(category);
    return view;
  }
};

using AcknowledgementsMember = CategoryMember<CategoryType_Acknowledgements, Acknowledgements>;
using ServiceMember = CategoryMember<CategoryType_Service, Service>;
using SystemMember = CategoryMember<CategoryType_System, System>;
using LogMember = CategoryMember<CategoryType_Log, Log>;
using PresenceMember = CategoryMember<CategoryType_Presence, Presence>;
using BaseCallMember = CategoryMember<CategoryType_BaseCall, BaseCall>;
using ConfigMember = CategoryMember<CategoryType_Config, Config>;
using CallRegistrationMember =
    CategoryMember<CategoryType_CallRegistration, CallRegistration, CallRegistrationId::kMessage>;
using BaseUrMigrationMember = CategoryMember<CategoryType_BaseUrMigration, BaseUrMigration>;
using EventMember = CategoryMember<CategoryType_Event, Event, EventId::kMessage>;

using Categories = Union<AcknowledgementsMember, ServiceMember, SystemMember, LogMember, PresenceMember,
                         BaseCallMember, ConfigMember, CallRegistrationMember, BaseUrMigrationMember, EventMember>;

using CategoryField = UnionField<EnvelopeId::kCategory, &IOrxMessage::GetCategoryType, Categories, true>;

// The root table of every buffer.
using Envelope = TableLayout<IOrxMessage,                                                              //
                             LentField<EnvelopeId::kSource, Bytes, &IOrxMessage::GetSource,
                                       &Concrete::OrxMessage::Source, /*Required=*/true>,  //
                             LentField<EnvelopeId::kTarget, Bytes, &IOrxMessage::GetTarget,
                                       &Concrete::OrxMessage::Target>,  //
                             Field<EnvelopeId::kIsResponse, Bool, &IOrxMessage::IsResponse>,             //
                             Field<EnvelopeId::kType, Scalar<uint32_t, MessageType>, &IOrxMessage::GetType>,  //
                             Field<EnvelopeId::kTransactionId, UInt, &IOrxMessage::GetTransactionId>,    //
                             Field<EnvelopeId::kBridgeId, UInt, &IOrxMessage::GetBridgeId>,              //
                             Field<EnvelopeId::kCategoryType, Scalar<uint8_t, CategoryType>,
                                   &IOrxMessage::GetCategoryType>,  //
                             CategoryField,                         //
                             Field<EnvelopeId::kSecondFlag, Bool, &IOrxMessage::GetSecondFlag>>;

// The capacity each builder starts with, whether it is the kept builder or a spare. A message
// whose bytes fit in 512 needs no growth.
constexpr std::size_t kInitialBuilderSize = 512;
// A builder that grew past this for one large message gives the memory back
// rather than keeping it for the life of the thread.
constexpr std::size_t kMaxKeptBuilderSize = 64 * 1024;
// Passed to the Verifier in Decode: tables nested deeper than this fail verification.
constexpr flatbuffers::uoffset_t kMaxDepth = 64;
// More tables than this in one buffer fail verification, which bounds the work a single Decode can
// cost.
constexpr flatbuffers::uoffset_t kMaxTables = 1000000;

// Allocating and freeing a builder's buffer cost as much as building a small
// message, so each thread keeps one builder and clears it before every use.
// The bytes do not depend on the builder's history: a cleared builder writes
// exactly what a new one writes. A getter that encodes a message of its own
// while the thread's builder is busy gets a builder of its own.
class ThreadBuilder {
 public:
  // Acquire runs in builder_'s initializer, so spare_ (declared first) already exists when Acquire
  // may emplace into it. Clear drops the bytes of the thread's previous message.
  ThreadBuilder() : builder_(Acquire()) { builder_.Clear(); }
  // A spare builder is freed together with spare_. Only the kept builder needs releasing, which is
  // why the addresses are compared.
  ~ThreadBuilder() {
    if (&builder_ != &Kept().builder) return;
    // A builder that grew, for example to 200 KiB for one message, is Reset rather than merely
    // cleared. A builder still at 512 bytes keeps its buffer.
    if (builder_.Capacity() > kMaxKeptBuilderSize) builder_.Reset();
    // Lets the next ThreadBuilder on this thread take the kept builder again. A nested one that
    // got a spare never touches this flag.
    Kept().busy = false;
  }
  // Copies are deleted because builder_ may refer into this object's own spare_, and the
  // destructor compares its address with the kept builder's.
  ThreadBuilder(const ThreadBuilder&) = delete;
  ThreadBuilder& operator=(const ThreadBuilder&) = delete;

  Builder& Get() { return builder_; }

 private:
  // The thread's kept builder, with busy set while some ThreadBuilder on this thread holds it.
  struct Slot {
    Builder builder{kInitialBuilderSize};
    bool busy = false;
  };
  // A function-local thread_local: each thread creates its Slot on first use and destroys it when
  // the thread exits.
  static Slot& Kept() {
    thread_local Slot slot;
    return slot;
  }
  // The first ThreadBuilder on a thread takes the kept builder. An inner one, created while the
  // kept builder is busy, gets a new 512-byte spare owned by spare_.
  Builder& Acquire() {
    Slot& slot = Kept();
    if (slot.busy) return spare_.emplace(kInitialBuilderSize);
    slot.busy = true;
    return slot.builder;
  }

  // Must stay declared before builder_, because builder_'s initializer may construct it.
  std::optional<Builder> spare_;
  Builder& builder_;
};

// A null category table yields an empty view; otherwise the member's Wrap builds it.
template <class Member>
ViewPtr DecodeCategory(const Table* category) {
  return category ? Member::Wrap(category) : nullptr;
}

// Decode's last step and WrapRoot's body, inlined into Decode.
[[gnu::always_inline]] inline std::shared_ptr<IOrxMessage> WrapVerifiedRoot(const Table* root,
                                                                            const SharedBuffer& buffer) {
  // The class, and so the type, follows from the two union indexes; the
  // envelope's type field is not consulted.
  ViewPtr view = CategoryField::Wrap<ViewPtr>(root);
  // The result is empty when the envelope's category index names no member, or when the category's
  // own index names no view.
  if (!view) return nullptr;
  // The envelope table and the buffer are bound only to a non-empty view. Holding the buffer is
  // what keeps the bytes alive for as long as the view exists.
  view->BindEnvelope(root, buffer);
  return view;
}

}  // namespace

SharedBuffer MessageCodec::Encode(const IOrxMessage& message) {
  // Released at scope exit, after the copy below, so the builder is free again for the thread's
  // next Encode.
  ThreadBuilder kept;
  Builder& builder = kept.Get();
  // Writes all children before the envelope, and returns the envelope's offset for Finish.
  const uoffset_t root = EncodeRoot(builder, message);
  // No file identifier, no size prefix: the buffer starts with the root offset.
  builder.Finish(flatbuffers::Offset<void>(root));
  // A copy is required because the builder's bytes are cleared or overwritten by the next Encode
  // on this thread.
  return CopyToSharedBuffer(builder.GetBufferPointer(), builder.GetSize());
}

std::shared_ptr<IOrxMessage> MessageCodec::Decode(const SharedBuffer& buffer) {
  const uint8_t* data = GetBufferData(buffer);
  const std::size_t size = GetBufferSize(buffer);
  // Rejects null data, a buffer too short to hold the 4-byte root offset (for example 3 bytes),
  // and any buffer at or above the FlatBuffers size limit.
  if (!data || size < sizeof(uoffset_t) || size >= FLATBUFFERS_MAX_BUFFER_SIZE) return nullptr;

  // With alignment checking off, scalars at unaligned addresses are accepted.
  Verifier verifier(data, size, kMaxDepth, kMaxTables, /*check_alignment=*/false);
  // Reads the root offset at byte 0 and checks that it lands inside the buffer. The Verifier
  // reports failure as 0.
  const uoffset_t rootOffset = verifier.VerifyOffset(0);
  if (rootOffset == 0) return nullptr;
  const auto* root = reinterpret_cast<const Table*>(data + rootOffset);
  // The whole tree is verified through the Envelope layout before any field is read through a
  // view.
  if (!VerifyOrxMessage(verifier, root)) return nullptr;
  return WrapVerifiedRoot(root, buffer);
}

// The builder is left unfinished, so the caller can still choose how to finish it.
uint32_t MessageCodec::EncodeRoot(Builder& builder, const IOrxMessage& message) {
  return Envelope::Encode(builder, message);
}

// Performs no verification: root must already have been accepted by VerifyOrxMessage.
std::shared_ptr<IOrxMessage> MessageCodec::WrapRoot(const Table* root, const SharedBuffer& buffer) {
  return WrapVerifiedRoot(root, buffer);
}

// The source, target and category offsets must already be written into the same builder, because a
// table can only point to data written before it.
uoffset_t CreateOrxMessage(Builder& builder, uoffset_t source, uoffset_t target, bool isResponse, MessageType type,
                           uint32_t transactionId, uint32_t bridgeId, CategoryType categoryType, uoffset_t category,
                           bool secondFlag) {
  // The order every table of the bus is written in (TableLayout): 4-byte
  // values and offsets in descending id, then the 1-byte values; so these
  // bytes are the ones EncodeRoot writes for the same values.
  TableWriter<9> table(builder);
  table.AddOffset(FieldOffset(EnvelopeId::kCategory), category);
  table.AddScalar<uint32_t>(FieldOffset(EnvelopeId::kBridgeId), bridgeId);
  table.AddScalar<uint32_t>(FieldOffset(EnvelopeId::kTransactionId), transactionId);
  table.AddScalar<uint32_t>(FieldOffset(EnvelopeId::kType), type);
  table.AddOffset(FieldOffset(EnvelopeId::kTarget), target);
  table.AddOffset(FieldOffset(EnvelopeId::kSource), source);
  // Bools are written as one byte holding 1 or 0.
  table.AddScalar<uint8_t>(FieldOffset(EnvelopeId::kSecondFlag), secondFlag ? 1 : 0);
  table.AddScalar<uint8_t>(FieldOffset(EnvelopeId::kCategoryType), categoryType);
  table.AddScalar<uint8_t>(FieldOffset(EnvelopeId::kIsResponse), isResponse ? 1 : 0);
  return table.End();
}

// Each category encoder writes one category table, including its message, from the interface
// alone, and returns that table's offset for CreateOrxMessage.
uoffset_t EncodeAcknowledgements(const Interfaces::Ack::IAcknowledgements& m, Builder& b) {
  return Acknowledgements::Encode(b, m);
}
uoffset_t EncodeService(const Interfaces::Service::IService& m, Builder& b) { return Service::Encode(b, m); }
uoffset_t EncodeSystem(const Interfaces::System::ISystem& m, Builder& b) { return System::Encode(b, m); }
uoffset_t EncodeLog(const Interfaces::Logging::ILog& m, Builder& b) { return Log::Encode(b, m); }
uoffset_t EncodePresence(const Interfaces::Presence::IPresence& m, Builder& b) { return Presence::Encode(b, m); }
uoffset_t EncodeBaseCall(const Interfaces::Call::IBaseCall& m, Builder& b) { return BaseCall::Encode(b, m); }
uoffset_t EncodeConfig(const Interfaces::Config::IConfig& m, Builder& b) { return Config::Encode(b, m); }
uoffset_t EncodeCallRegistration(const ICallRegistration& m, Builder& b) { return CallRegistration::Encode(b, m); }
uoffset_t EncodeBaseUrMigration(const Interfaces::Urmigration::IBaseUrMigration& m, Builder& b) {
  return BaseUrMigration::Encode(b, m);
}
uoffset_t EncodeEvent(const IEvent& m, Builder& b) { return Event::Encode(b, m); }

// Each category decoder wraps an already-verified category table. A null table gives an empty
// view.
DecodedView DecodeAcknowledgements(const Table* c) { return DecodeCategory<AcknowledgementsMember>(c); }
DecodedView DecodeService(const Table* c) { return DecodeCategory<ServiceMember>(c); }
DecodedView DecodeSystem(const Table* c) { return DecodeCategory<SystemMember>(c); }
DecodedView DecodeLog(const Table* c) { return DecodeCategory<LogMember>(c); }
DecodedView DecodePresence(const Table* c) { return DecodeCategory<PresenceMember>(c); }
DecodedView DecodeBaseCall(const Table* c) { return DecodeCategory<BaseCallMember>(c); }
DecodedView DecodeConfig(const Table* c) { return DecodeCategory<ConfigMember>(c); }
DecodedView DecodeCallRegistration(const Table* c) { return DecodeCategory<CallRegistrationMember>(c); }
DecodedView DecodeBaseUrMigration(const Table* c) { return DecodeCategory<BaseUrMigrationMember>(c); }
DecodedView DecodeEvent(const Table* c) { return DecodeCategory<EventMember>(c); }

// Verifies the envelope and every table beneath it, using the same layouts the encoder writes
// with.
bool VerifyOrxMessage(Verifier& verifier, const Table* root) { return Envelope::Verify(verifier, root); }

// Verifies a single category table, choosing the layout by its union index.
bool VerifyCategory(Verifier& verifier, uint8_t categoryType, const Table* category) {
  return Categories::Verify(verifier, categoryType, category);
}

}  // namespace Orx::Message::Messages
