#pragma once

#include <cstdint>
#include <vector>

#include "messages/IOrxMessage.h"

namespace Orx::Message::Messages::Concrete {

// The envelope of a message built in memory for sending. The sender makes the
// message empty and writes the members directly; the send path writes the
// bridge id, the source, the transaction id and, for a reply, Response and
// Target.
class OrxMessage : public virtual IOrxMessage {
 public:
  std::vector<uint8_t> Source;  // the sending service's id, 16 bytes
  std::vector<uint8_t> Target;  // empty: addressed to no particular service
  bool Response = false;
  uint32_t TransactionId = 0;
  uint32_t BridgeId = 0;
  bool SecondFlag = false;  // has no meaning here; stays false

  // Final: the encoder reads Source and Target in place rather than through
  // these copies, which is only the same while no subclass answers otherwise.
  std::vector<uint8_t> GetSource() const final { return Source; }
  std::vector<uint8_t> GetTarget() const final { return Target; }
  bool IsResponse() const override { return Response; }
  uint32_t GetTransactionId() const override { return TransactionId; }
  uint32_t GetBridgeId() const override { return BridgeId; }
  bool GetSecondFlag() const override { return SecondFlag; }
  // Unlike a received view, the bytes change after the message is made (the
  // send path writes the source, a reply its target), so the cached id is
  // checked against them on every call.
  UuidPtr GetSourceId() const override;
  UuidPtr GetTargetId() const override;

 protected:
  OrxMessage() = default;
};

// A category base adds nothing: the constants come from the category interface.
template <class CategoryI>
class CategoryMessage : public OrxMessage, public virtual CategoryI {
 protected:
  CategoryMessage() = default;
};

}  // namespace Orx::Message::Messages::Concrete
