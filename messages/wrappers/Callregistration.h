/*
 * Views of call-registration messages, whose category table carries three fields of its own
 * besides the message union. CallRegistration reads those fields, so unlike the CategoryView-based
 * categories it is the MessageView base of each message here. The request and response add their
 * own tables, and CallRegistrationEnd has none.
 */
#pragma once

#include "messages/interfaces/Callregistration.h"
#include "messages/wrappers/OrxMessage.h"

namespace Orx::Message::Messages::Wrappers::Callregistration {

// Reads the category table's own three fields.
class CallRegistration : public OrxMessage, public virtual Interfaces::Callregistration::ICallRegistration {
 public:
  std::vector<uint8_t> GetByteVector() const override;
  int32_t GetByteValue() const override;
  uint32_t GetIntValue() const override;

 protected:
  // Protected so that CallRegistration is only built as the base of a message view.
  CallRegistration() = default;
};

class CallRegistrationRequest final
    : public MessageView<CallRegistrationRequest, Interfaces::Callregistration::ICallRegistrationRequest,
                         CallRegistration> {
 public:
  using I = Interfaces::Callregistration::ICallRegistrationRequest;
  using Layout = Wire::TableLayout<I, Wire::Field<0, Wire::UShort, &I::GetField0>>;

  uint16_t GetField0() const override { return Read<0>(); }
};

class CallRegistrationResponse final
    : public MessageView<CallRegistrationResponse, Interfaces::Callregistration::ICallRegistrationResponse,
                         CallRegistration> {
 public:
  using I = Interfaces::Callregistration::ICallRegistrationResponse;
  using Layout = Wire::TableLayout<I,                                     //
                                   Wire::Field<0, Wire::Bool, &I::GetField0>,  //
                                   Wire::Field<1, Wire::UShort, &I::GetField1>>;

  // Field 0 of the response is a flag and field 1 a UShort; when written, a false flag or a 0
  // value is left out.
  bool GetField0() const override { return Read<0>(); }
  uint16_t GetField1() const override { return Read<1>(); }
};

using CallRegistrationEnd = EmptyMessageView<Interfaces::Callregistration::ICallRegistrationEnd, CallRegistration>;

}  // namespace Orx::Message::Messages::Wrappers::Callregistration
