#pragma once
// Helpers shared by the message tests: wrapping a member table built by
// flatc-generated code into a whole buffer, and reading any message's member
// index.

#include <flatbuffers/flatbuffers.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/SharedBuffer.h"
#include "messages/IOrxMessage.h"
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

namespace orx_test {

using namespace Orx::Message::Messages;

inline std::vector<uint8_t> Sequence(uint8_t first, std::size_t count) {
  std::vector<uint8_t> bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

inline std::vector<uint8_t> BytesOf(const SharedBuffer& buffer) {
  const uint8_t* data = GetBufferData(buffer);
  return std::vector<uint8_t>(data, data + GetBufferSize(buffer));
}

inline SharedBuffer BufferOf(const std::vector<uint8_t>& bytes) { return CopyToSharedBuffer(bytes.data(), bytes.size()); }

inline SharedBuffer BufferOfBuilder(const flatbuffers::FlatBufferBuilder& b) {
  return CopyToSharedBuffer(b.GetBufferPointer(), b.GetSize());
}

// The member index through whichever category interface the message has.
inline int UnionIndexOf(const IOrxMessage& m) {
  namespace I = Interfaces;
  if (auto* c = dynamic_cast<const I::Ack::IAcknowledgements*>(&m)) return c->GetMessageUnionType();
  if (auto* c = dynamic_cast<const I::Service::IService*>(&m)) return c->GetMessageUnionType();
  if (auto* c = dynamic_cast<const I::System::ISystem*>(&m)) return c->GetMessageUnionType();
  if (auto* c = dynamic_cast<const I::Logging::ILog*>(&m)) return c->GetMessageUnionType();
  if (auto* c = dynamic_cast<const I::Presence::IPresence*>(&m)) return c->GetMessageUnionType();
  if (auto* c = dynamic_cast<const I::Call::IBaseCall*>(&m)) return c->GetMessageUnionType();
  if (auto* c = dynamic_cast<const I::Config::IConfig*>(&m)) return c->GetMessageUnionType();
  if (auto* c = dynamic_cast<const I::Callregistration::ICallRegistration*>(&m)) return c->GetMessageUnionType();
  if (auto* c = dynamic_cast<const I::Urmigration::IBaseUrMigration*>(&m)) return c->GetMessageUnionType();
  if (auto* c = dynamic_cast<const I::Event::IEvent*>(&m)) return c->GetMessageUnionType();
  return -1;
}

// The envelope values of a test message.
struct EnvelopeValues {
  std::vector<uint8_t> source = Sequence(0x10, 16);
  std::vector<uint8_t> target = Sequence(0xA0, 16);
  bool isResponse = true;
  uint32_t type = 0;
  uint32_t transactionId = 4711;
  uint32_t bridgeId = 0xC0A80102;
  bool secondFlag = false;
};

}  // namespace orx_test

#include <cstring>

namespace orx_test {

// Byte surgery on encoded buffers, for buffers that no well-behaved encoder
// makes. Positions are offsets into the byte vector.
inline std::size_t PositionOf(const std::vector<uint8_t>& bytes, const void* inside) {
  return static_cast<std::size_t>(static_cast<const uint8_t*>(inside) - bytes.data());
}

inline std::size_t VtableOf(const std::vector<uint8_t>& bytes, std::size_t table) {
  int32_t back;
  std::memcpy(&back, &bytes[table], sizeof back);
  return static_cast<std::size_t>(static_cast<int64_t>(table) - back);
}

// Where field id of the table lies; 0 when the field is absent.
inline std::size_t FieldPosition(const std::vector<uint8_t>& bytes, std::size_t table, unsigned id) {
  const std::size_t vtable = VtableOf(bytes, table);
  uint16_t size;
  std::memcpy(&size, &bytes[vtable], sizeof size);
  const std::size_t entry = 4 + 2 * id;
  if (entry + 2 > size) return 0;
  uint16_t offset;
  std::memcpy(&offset, &bytes[vtable + entry], sizeof offset);
  return offset ? table + offset : 0;
}

// Marks the field absent in the table's vtable (shared vtables change too).
inline void DropField(std::vector<uint8_t>& bytes, std::size_t table, unsigned id) {
  const std::size_t vtable = VtableOf(bytes, table);
  bytes[vtable + 4 + 2 * id] = 0;
  bytes[vtable + 4 + 2 * id + 1] = 0;
}

template <class T>
void Poke(std::vector<uint8_t>& bytes, std::size_t position, T value) {
  std::memcpy(&bytes[position], &value, sizeof value);
}

// The position of the object an offset field points to.
inline std::size_t Follow(const std::vector<uint8_t>& bytes, std::size_t field) {
  uint32_t offset;
  std::memcpy(&offset, &bytes[field], sizeof offset);
  return field + offset;
}

}  // namespace orx_test
