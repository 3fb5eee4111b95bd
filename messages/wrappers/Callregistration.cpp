/*
 * Reads the three fields that the call-registration category table holds before its message union,
 * whose type and member take ids 3 and 4.
 */
#include "messages/wrappers/Callregistration.h"

#include "messages/wire/TableIds.h"

namespace Orx::Message::Messages::Wrappers::Callregistration {

using namespace Wire;

std::vector<uint8_t> CallRegistration::GetByteVector() const {
  return Bytes::Read(category_, FieldOffset(CallRegistrationId::kByteVector), buffer_);
}
int32_t CallRegistration::GetByteValue() const {
  // Stored as a byte, returned as int32_t.
  return Byte<>::Read(category_, FieldOffset(CallRegistrationId::kByteValue), buffer_);
}
uint32_t CallRegistration::GetIntValue() const {
  return UInt::Read(category_, FieldOffset(CallRegistrationId::kIntValue), buffer_);
}

}  // namespace Orx::Message::Messages::Wrappers::Callregistration
