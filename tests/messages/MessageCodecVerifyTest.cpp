// Buffers that must fail verification and buffers that must pass, made from
// valid flatc-built messages by byte surgery.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "messages/MessageCodec.h"
#include "tests/messages/OracleMessages.h"

#ifdef ORX_HAVE_TEST_SCHEMA

namespace {

using namespace orx_test;
namespace T = OrxTest;

using Bytes = std::vector<uint8_t>;

// The valid buffer of a type, and the flatc-generated accessor of its root.
struct Built {
  // Each case edits its own copy of the bytes. root() reinterprets the current data on every call,
  // so it stays usable after byte edits that keep the size.
  Bytes bytes;
  const T::OrxMessage* root() const { return T::GetOrxMessage(bytes.data()); }
  // Turns a pointer into bytes back into a byte position, the form that FieldPosition, DropField
  // and Poke take.
  std::size_t at(const void* table) const { return PositionOf(bytes, table); }
};

Built Make(MessageType type) { return {BytesOf(BuildOracle(type))}; }

struct Case {
  const char* name;
  std::function<Bytes()> make;
};

// Sets the union type byte stored in field id of the table.
Bytes WithUnionType(Built b, std::size_t table, unsigned id, uint8_t value) {
  // Takes Built by value, so the caller's buffer is left untouched. The check matters because a
  // missing field gives position 0, and the write would then land on the root offset instead.
  const std::size_t field = FieldPosition(b.bytes, table, id);
  EXPECT_NE(field, 0u);
  b.bytes[field] = value;
  return b.bytes;
}

Bytes WithoutField(Built b, std::size_t table, unsigned id) {
  // The field must exist first; otherwise the case would test nothing.
  EXPECT_NE(FieldPosition(b.bytes, table, id), 0u);
  DropField(b.bytes, table, id);
  return b.bytes;
}

Bytes UnknownMember(MessageType type, uint8_t index) {
  Built b = Make(type);
  // Field 7 of the envelope is the offset of the category table, and Follow turns it into that
  // table's position.
  const std::size_t category = Follow(b.bytes, FieldPosition(b.bytes, b.at(b.root()), 7));
  // The member union type is field 0 in every category except call registration, where it is field
  // 3.
  const unsigned typeId = type == ORX_CALLREGISTRATIONREQUEST ? 3 : 0;
  return WithUnionType(b, category, typeId, index);
}

// Each case breaks exactly one rule, and Decode must return null rather than a partly valid view.
TEST(MessageCodecVerifyTest, BuffersThatMustFail) {
  const Case cases[] = {
      {"envelope without source",
       [] {
         Built b = Make(ORX_PING);
         return WithoutField(b, b.at(b.root()), 0);
       }},
      {"envelope without category",
       [] {
         Built b = Make(ORX_PING);
         return WithoutField(b, b.at(b.root()), 7);
       }},
      {"category type 11",
       [] {
         Built b = Make(ORX_PING);
         // Field 6 of the envelope is the category union type. This value and 255 must be rejected
         // as categories.
         return WithUnionType(b, b.at(b.root()), 6, 11);
       }},
      {"category type 255",
       [] {
         Built b = Make(ORX_PING);
         return WithUnionType(b, b.at(b.root()), 6, 255);
       }},
      {"acknowledgements member index 2", [] { return UnknownMember(ORX_ACKMESSAGE, 2); }},
      {"service member index 6", [] { return UnknownMember(ORX_REGISTER, 6); }},
      {"system member index 5", [] { return UnknownMember(ORX_PING, 5); }},
      {"system member index 6", [] { return UnknownMember(ORX_PING, 6); }},
      {"system member index 8", [] { return UnknownMember(ORX_PING, 8); }},
      {"log member index 7", [] { return UnknownMember(ORX_LOGMESSAGE, 7); }},
      {"presence member index 6", [] { return UnknownMember(ORX_PRESENCEINFO, 6); }},
      {"basecall member index 6", [] { return UnknownMember(ORX_CALL, 6); }},
      {"config member index 5", [] { return UnknownMember(ORX_CONFIGQUERY, 5); }},
      {"callregistration member index 4", [] { return UnknownMember(ORX_CALLREGISTRATIONREQUEST, 4); }},
      {"migration member index 3", [] { return UnknownMember(ORX_MIGRATIONSTATUS, 3); }},
      {"event member index 4", [] { return UnknownMember(ORX_EVENTBOOT, 4); }},
      {"event member index 7", [] { return UnknownMember(ORX_EVENTBOOT, 7); }},
      {"event member index 8", [] { return UnknownMember(ORX_EVENTBOOT, 8); }},
      {"event member index 14", [] { return UnknownMember(ORX_EVENTBOOT, 14); }},
      {"event member index 18", [] { return UnknownMember(ORX_EVENTBOOT, 18); }},
      {"acknowledgements without member",
       [] {
         Built b = Make(ORX_ACKMESSAGE);
         // Field 1 of a category table is its member table. The member type stays set while the
         // table is removed.
         return WithoutField(b, b.at(b.root()->category_as_Acknowledgements()), 1);
       }},
      {"event without member",
       [] {
         Built b = Make(ORX_EVENTBOOT);
         return WithoutField(b, b.at(b.root()->category_as_Event()), 1);
       }},
      {"register without service name",
       [] {
         Built b = Make(ORX_REGISTER);
         return WithoutField(b, b.at(b.root()->category_as_Service()->message_as_Register()), 1);
       }},
      {"service info response without service name",
       [] {
         Built b = Make(ORX_SERVICEINFORESP);
         return WithoutField(b, b.at(b.root()->category_as_Service()->message_as_ServiceInfoResp()), 0);
       }},
      {"group registration set without second info",
       [] {
         Built b = Make(ORX_GROUPREGISTRATIONSET);
         return WithoutField(b, b.at(b.root()->category_as_Presence()->message_as_GroupRegistrationSet()), 2);
       }},
      {"registration info without system info",
       [] {
         Built b = Make(ORX_PRESENCEINFO);
         // registration_info is a table nested inside PresenceInfo. Dropping its field 0 shows
         // that required fields are checked in nested tables too.
         auto* info = b.root()->category_as_Presence()->message_as_PresenceInfo()->registration_info();
         return WithoutField(b, b.at(info), 0);
       }},
      {"manager presence info without system info",
       [] {
         Built b = Make(ORX_MANAGERPRESENCEINFO);
         return WithoutField(b, b.at(b.root()->category_as_Presence()->message_as_ManagerPresenceInfo()), 1);
       }},
      {"call whose source call info lacks its call id",
       [] {
         Built b = Make(ORX_CALL);
         auto* info = b.root()->category_as_BaseCall()->message_as_Call()->source_system();
         // Field 5 of the call info is its call id. Removing it fails, whereas an empty call id
         // passes in BuffersThatMustPass.
         return WithoutField(b, b.at(info), 5);
       }},
      {"config set request without value",
       [] {
         Built b = Make(ORX_CONFIGSETREQUEST);
         return WithoutField(b, b.at(b.root()->category_as_Config()->message_as_ConfigSetRequest()), 0);
       }},
      {"config query without text",
       [] {
         Built b = Make(ORX_CONFIGQUERY);
         return WithoutField(b, b.at(b.root()->category_as_Config()->message_as_ConfigQuery()), 0);
       }},
      {"string without its terminator",
       [] {
         Built b = Make(ORX_REGISTER);
         auto* name = b.root()->category_as_Service()->message_as_Register()->service_name();
         // Overwrites the 0 byte that must follow a string's last character.
         b.bytes[b.at(name->c_str()) + name->size()] = 'x';
         return b.bytes;
       }},
      {"string length past the end",
       [] {
         Built b = Make(ORX_LOGMESSAGE);
         auto* text = b.root()->category_as_Log()->message_as_LogMessage()->text();
         // A length equal to the whole buffer size cannot fit after the length prefix.
         Poke<uint32_t>(b.bytes, b.at(text), static_cast<uint32_t>(b.bytes.size()));
         return b.bytes;
       }},
      {"vector of 32-bit numbers claiming more elements than the buffer holds",
       [] {
         Built b = Make(ORX_REGISTER);
         auto* list = b.root()->category_as_Service()->message_as_Register()->categories();
         // 1000 elements × 4 bytes = 4000 bytes, far more than the buffer holds.
         Poke<uint32_t>(b.bytes, b.at(list), 1000);
         return b.bytes;
       }},
      {"vector length whose byte size wraps in 32 bits",
       [] {
         Built b = Make(ORX_REGISTER);
         auto* list = b.root()->category_as_Service()->message_as_Register()->categories();
         // A size check that multiplied in 32 bits would see only 4 bytes and pass.
         Poke<uint32_t>(b.bytes, b.at(list), 0x40000001u);  // x4 = 4 modulo 2^32
         return b.bytes;
       }},
      {"byte vector past the end",
       [] {
         Built b = Make(ORX_PING);
         // source is a byte vector, and a length of 0xFFFFFFF0 exceeds any buffer here.
         Poke<uint32_t>(b.bytes, b.at(b.root()->source()), 0xFFFFFFF0u);
         return b.bytes;
       }},
      {"sub-table offset past the end",
       [] {
         Built b = Make(ORX_CALLVOICESTATECHANGE);
         auto* m = b.root()->category_as_BaseCall()->message_as_CallVoiceStateChange();
         // Field 0 of the voice state is its SystemInfo offset. An offset of 0x7FFFFFF0 points
         // past the end.
         Poke<uint32_t>(b.bytes, FieldPosition(b.bytes, b.at(m), 0), 0x7FFFFFF0u);
         return b.bytes;
       }},
      {"vtable outside the buffer",
       [] {
         Built b = Make(ORX_SHUTDOWN);
         // A table's first 4 bytes are a signed offset subtracted from the table's position to
         // find its vtable. −100000 puts the vtable 100000 bytes past the table, outside the
         // buffer.
         Poke<int32_t>(b.bytes, b.at(b.root()->category_as_System()->message_as_Shutdown()), -100000);
         return b.bytes;
       }},
      {"cut before the end of the tree",
       [] {
         Bytes bytes = Make(ORX_SERVICEINFORESP).bytes;
         // Removing 8 trailing bytes cuts off data the tables still refer to.
         bytes.resize(bytes.size() - 8);
         return bytes;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = c.make();
    EXPECT_FALSE(MessageCodec::Decode(BufferOf(bytes)));
  }
}

// Each buffer departs from the usual form yet must decode to a view of the listed type.
TEST(MessageCodecVerifyTest, BuffersThatMustPass) {
  struct Pass {
    const char* name;
    std::function<Bytes()> make;
    MessageType type;
  };
  const Pass cases[] = {
      {"trailing bytes",
       [] {
         Bytes bytes = Make(ORX_REGISTER).bytes;
         // Seven bytes after the tree are never reached from the root, so they do not affect
         // verification.
         bytes.insert(bytes.end(), {0xDE, 0xAD, 0xBE, 0xEF, 0, 0, 0});
         return bytes;
       },
       ORX_REGISTER},
      {"string field present and empty",
       [] { return Make(ORX_CONFIGQUERY).bytes; }, ORX_CONFIGQUERY},
      {"call whose call info has an empty call id", [] { return Make(ORX_CALL).bytes; }, ORX_CALL},
      {"config query response without value",
       [] {
         Built b = Make(ORX_CONFIGQUERYRESPONSE);
         // A query response may lack its value, unlike a set request, which fails above.
         return WithoutField(b, b.at(b.root()->category_as_Config()->message_as_ConfigQueryResponse()), 0);
       },
       ORX_CONFIGQUERYRESPONSE},
      {"manager presence info without tarvix system info",
       [] {
         Built b = Make(ORX_MANAGERPRESENCEINFO);
         // Field 5, the Tarvix system info, is optional.
         return WithoutField(b, b.at(b.root()->category_as_Presence()->message_as_ManagerPresenceInfo()), 5);
       },
       ORX_MANAGERPRESENCEINFO},
      {"call without call infos",
       [] {
         Built b = Make(ORX_CALL);
         const std::size_t call = b.at(b.root()->category_as_BaseCall()->message_as_Call());
         // Fields 3 and 4 are the call's two call infos, and both may be absent.
         DropField(b.bytes, call, 3);
         DropField(b.bytes, call, 4);
         return b.bytes;
       },
       ORX_CALL},
      {"out-of-range enumeration values",
       [] {
         Built b = Make(ORX_CALL);
         const std::size_t call = b.at(b.root()->category_as_BaseCall()->message_as_Call());
         // Field 0 of the call is an enumeration byte. 0x85 lies outside its declared values, yet
         // the buffer must still decode.
         b.bytes[FieldPosition(b.bytes, call, 0)] = 0x85;
         return b.bytes;
       },
       ORX_CALL},
  };
  for (const Pass& c : cases) {
    SCOPED_TRACE(c.name);
    auto view = MessageCodec::Decode(BufferOf(c.make()));
    ASSERT_TRUE(view);
    EXPECT_EQ(view->GetType(), c.type);
  }
}

// A table written by a newer peer: fields this system does not know lie
// beyond the ids it reads, and fields it knows lie beyond the table's short
// vtable. Both read as their defaults or are ignored.
TEST(MessageCodecVerifyTest, FieldsBeyondTheVtableAndUnknownFields) {
  // 4 + 2 * id is the vtable byte offset for field id, because the vtable starts with two 16-bit
  // sizes. Only fields 9 and 1 are written, so fields 0, 2 and 3 of the Register table are absent.
  flatbuffers::FlatBufferBuilder b(512);
  auto source = b.CreateVector(Sequence(1, 16));
  auto name = b.CreateString("newer");
  auto extra = b.CreateString("unknown field 9");
  auto start = b.StartTable();
  b.AddOffset(4 + 2 * 9, extra);
  b.AddOffset(4 + 2 * 1, name);
  // EndTable gives a raw offset, which is wrapped as Offset<void> so it can serve as a union
  // value.
  const flatbuffers::Offset<void> reg(b.EndTable(start));
  auto service = T::CreateService(b, T::ServiceUnion_Register, reg);
  // The envelope's vtable ends after the category: no second flag entry.
  auto root = T::CreateOrxMessage(b, source, 0, false, ORX_REGISTER, 0, 0, T::CategoryUnion_Service, service.Union());
  T::FinishOrxMessageBuffer(b, root);
  auto view = std::dynamic_pointer_cast<Interfaces::Service::IRegister>(MessageCodec::Decode(BufferOfBuilder(b)));
  ASSERT_TRUE(view);
  EXPECT_EQ(view->GetServiceName(), "newer");
  EXPECT_TRUE(view->GetCategories().empty());
  // The absent fields read as their defaults: empty categories, type 0 and false.
  EXPECT_EQ(view->GetServiceType(), 0u);
  EXPECT_FALSE(view->IsMulticastListener());
  EXPECT_FALSE(view->GetSecondFlag());
}

// These buffers pass verification but name no message class, so Decode must still return null.
TEST(MessageCodecVerifyTest, BuffersThatVerifyButNameNoMessage) {
  const Case cases[] = {
      {"category type 0 with a category table",
       [] {
         Built b = Make(ORX_PING);
         // Type 0 is the union's NONE value, while the category table is still present.
         return WithUnionType(b, b.at(b.root()), 6, 0);
       }},
      {"member index 0", [] { return UnknownMember(ORX_PING, 0); }},
      {"basecall member index set, member absent",
       [] {
         Built b = Make(ORX_CALL);
         // The call category keeps its member type, but field 1, the member table, is dropped.
         return WithoutField(b, b.at(b.root()->category_as_BaseCall()), 1);
       }},
      {"presence member index set, member absent",
       [] {
         Built b = Make(ORX_PRESENCEINFO);
         return WithoutField(b, b.at(b.root()->category_as_Presence()), 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(MessageCodec::Decode(BufferOf(c.make())));
  }
}

}  // namespace

#endif  // ORX_HAVE_TEST_SCHEMA
