#pragma once

#include <memory>

#include "foundation/SharedBuffer.h"
#include "messages/IOrxMessage.h"

namespace flatbuffers {
class Table;
}

namespace Orx::Message::Messages {

namespace Wire {
class Builder;
}

// Turns one message into the bytes of one bus datagram and back. Stateless:
// both run concurrently on any thread, each call with its own builder or
// verifier.
class MessageCodec {
 public:
  // Reads the message only through its interfaces, so an in-memory message
  // and a received view encode alike. Never returns an empty buffer. Writes
  // what it is given: a missing source, an unknown category or member is left
  // out, and receivers reject the buffer where that is required.
  static SharedBuffer Encode(const IOrxMessage& message);
  static SharedBuffer Encode(const std::shared_ptr<IOrxMessage>& message) { return Encode(*message); }

  // Verifies the whole buffer (table depth 64, at most 1,000,000 tables, no
  // alignment check) and returns a view over it that keeps the buffer alive;
  // empty when the buffer does not verify or names no message. Logs nothing.
  static std::shared_ptr<IOrxMessage> Decode(const SharedBuffer& buffer);

  // The two halves of the work above, for callers that hold the builder or
  // the verified buffer themselves (messages/CodecSteps.h has the rest).
  // EncodeRoot writes the envelope and everything below it and returns the
  // envelope's offset, leaving the buffer unfinished; WrapRoot makes the view
  // of an envelope that VerifyOrxMessage accepted, empty when it names no
  // message.
  static uint32_t EncodeRoot(Wire::Builder& builder, const IOrxMessage& message);
  static std::shared_ptr<IOrxMessage> WrapRoot(const flatbuffers::Table* root, const SharedBuffer& buffer);
};

}  // namespace Orx::Message::Messages
