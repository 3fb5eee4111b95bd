#pragma once

#include <cstdint>
#include <vector>

#include "messages/interfaces/MessageInterface.h"

// Call-registration messages of other processes on the bus; the system only
// transports them.
namespace Orx::Message::Messages::Interfaces::Callregistration {

// The category table carries three fields of its own before its union; no
// part of this system gives them a meaning.
class ICallRegistration : public virtual IOrxMessage {
 public:
  static constexpr CategoryType kCategoryType = CategoryType_CallRegistration;
  static constexpr Category kCategory = CAT_CALLREGISTRATION;

  CategoryType GetCategoryType() const override { return kCategoryType; }
  Category GetCategory() const override { return kCategory; }
  virtual std::vector<uint8_t> GetByteVector() const = 0;
  virtual int32_t GetByteValue() const = 0;
  virtual uint32_t GetIntValue() const = 0;
  virtual uint8_t GetMessageUnionType() const = 0;
};

class ICallRegistrationRequest : public virtual MessageInterface<ICallRegistration, ORX_CALLREGISTRATIONREQUEST, 1> {
 public:
  virtual uint16_t GetField0() const = 0;
};

class ICallRegistrationResponse
    : public virtual MessageInterface<ICallRegistration, ORX_CALLREGISTRATIONRESPONSE, 2> {
 public:
  virtual bool GetField0() const = 0;
  virtual uint16_t GetField1() const = 0;
};

using ICallRegistrationEnd = MessageInterface<ICallRegistration, ORX_CALLREGISTRATIONEND, 3>;

}  // namespace Orx::Message::Messages::Interfaces::Callregistration
