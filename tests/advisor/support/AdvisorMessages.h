/*
 * Builds bus messages with the test schema's generated builders and decodes them with
 * MessageCodec, so tests receive them as the advisor would from the bus. Each builder creates its
 * tables in one FlatBufferBuilder and passes the top member to Finish. Finish wraps that member in
 * the root message, finishes the buffer, decodes it and tags the transport attribute.
 */
#pragma once
// Bus messages for the advisor tests, built by the flatc-generated code of
// the test schema and decoded by the codec as a received message would be.

#include <memory>
#include <vector>

#include "foundation/SharedBuffer.h"
#include "framework/MessageAttributes.h"
#include "messages/MessageCodec.h"
#include "orx_generated.h"

namespace advisor_test {

namespace fb = flatbuffers;
namespace T = OrxTest;
namespace M = Orx::Message::Messages;

// A failed decode records a non-fatal test failure naming the type and returns null. The transport
// attribute is set only on a decoded message, so callers must allow for null.
inline std::shared_ptr<M::IOrxMessage> Finish(fb::FlatBufferBuilder& b, uint32_t type, T::CategoryUnion category,
                                       fb::Offset<void> member) {
  auto source = b.CreateVector(std::vector<uint8_t>(16, 1));
  auto root = T::CreateOrxMessage(b, source, 0, false, type, 0, 7, category, member);
  T::FinishOrxMessageBuffer(b, root);
  auto message = M::MessageCodec::Decode(CopyToSharedBuffer(b.GetBufferPointer(), b.GetSize()));
  EXPECT_TRUE(message) << "type " << type;
  if (message) message->Attributes[MessageAttributes::kSourceTransport] = std::string("UdpUnicast");
  return message;
}

inline std::shared_ptr<M::IOrxMessage> SystemInformation(uint32_t ip, uint16_t port, uint32_t systemId) {
  fb::FlatBufferBuilder b;
  auto text = b.CreateString("");
  auto system = T::CreateSystemInfo(b, systemId, text);
  auto tarvix = T::CreateTarvixSystemInfo(b, ip, port, systemId);
  // The zero arguments are null offsets or default scalars, which flatbuffers leaves out of the
  // table; only SystemInfo and TarvixSystemInfo are set here.
  auto presence = T::CreateManagerPresenceInfo(b, 0, system, 0, 0, 0, tarvix);
  return Finish(b, M::ORX_MANAGERPRESENCEINFO, T::CategoryUnion_Presence,
                T::CreatePresence(b, T::PresenceUnion_ManagerPresenceInfo, presence.Union()).Union());
}

// A ManagerPresenceInfo whose TarvixSystemInfo is absent.
inline std::shared_ptr<M::IOrxMessage> PresenceWithoutSystemInfo(uint32_t systemId) {
  fb::FlatBufferBuilder b;
  auto text = b.CreateString("");
  auto system = T::CreateSystemInfo(b, systemId, text);
  // Passing 0 as the last argument leaves TarvixSystemInfo out, which is the only difference from
  // SystemInformation.
  auto presence = T::CreateManagerPresenceInfo(b, 0, system, 0, 0, 0, 0);
  return Finish(b, M::ORX_MANAGERPRESENCEINFO, T::CategoryUnion_Presence,
                T::CreatePresence(b, T::PresenceUnion_ManagerPresenceInfo, presence.Union()).Union());
}

inline std::shared_ptr<M::IOrxMessage> StatusEvent(uint32_t type, int64_t stamp, bool status) {
  struct Member {
    uint32_t type;
    T::EventUnion index;
  };
  // Maps each supported bus type to its Event union tag. A type not listed leaves the index at
  // NONE, which EXPECT_NE reports without stopping, so the message is still built and sent with a
  // NONE tag.
  static const Member kMembers[] = {
      {M::ORX_EVENTORXOPSTATUS, T::EventUnion_EventOrxOpStatus},
      {M::ORX_EVENTQZCONNSTATUS, T::EventUnion_EventQzConnStatus},
      {M::ORX_EVENTJOVCONNSTATUS, T::EventUnion_EventJovConnStatus},
      {M::ORX_EVENTKYXAUTHFAIL, T::EventUnion_EventKyxAuthFail},
      {M::ORX_EVENTKYXCONNSTATUS, T::EventUnion_EventKyxConnStatus},
      {M::ORX_EVENTBOOT, T::EventUnion_EventBoot},
      {M::ORX_EVENTQOMQZCONNSTATUS, T::EventUnion_EventQomQzConnStatus},
  };
  fb::FlatBufferBuilder b;
  T::EventUnion index = T::EventUnion_NONE;
  for (const Member& m : kMembers) {
    if (m.type == type) index = m.index;
  }
  EXPECT_NE(index, T::EventUnion_NONE) << type;
  // Every member table here may be empty: its fields are optional.
  fb::Offset<void> empty = T::CreateEventBoot(b).Union();
  // The same fieldless EventBoot table serves as the member whatever the tag. The stamp and status
  // sit on the Event itself.
  auto event = T::CreateEvent(b, index, empty, stamp, status);
  return Finish(b, type, T::CategoryUnion_Event, event.Union());
}

}  // namespace advisor_test
