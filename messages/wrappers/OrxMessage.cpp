/*
 * Reads the envelope fields of a received message from the bytes it arrived in. Each getter finds
 * its field's offset from the envelope id, then reads that field from the root table that
 * BindEnvelope set. The read happens within the shared buffer that keeps those bytes alive.
 */
#include "messages/wrappers/OrxMessage.h"

#include "messages/wire/TableIds.h"

namespace Orx::Message::Messages::Wrappers {

using namespace Wire;

std::vector<uint8_t> OrxMessage::GetSource() const {
  return Bytes::Read(root_, FieldOffset(EnvelopeId::kSource), buffer_);
}
std::vector<uint8_t> OrxMessage::GetTarget() const {
  return Bytes::Read(root_, FieldOffset(EnvelopeId::kTarget), buffer_);
}
bool OrxMessage::IsResponse() const { return Bool::Read(root_, FieldOffset(EnvelopeId::kIsResponse), buffer_); }
uint32_t OrxMessage::GetTransactionId() const {
  return UInt::Read(root_, FieldOffset(EnvelopeId::kTransactionId), buffer_);
}
uint32_t OrxMessage::GetBridgeId() const { return UInt::Read(root_, FieldOffset(EnvelopeId::kBridgeId), buffer_); }
bool OrxMessage::GetSecondFlag() const { return Bool::Read(root_, FieldOffset(EnvelopeId::kSecondFlag), buffer_); }

}  // namespace Orx::Message::Messages::Wrappers
