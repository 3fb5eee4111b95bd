#pragma once

#include <cstdint>

#include "messages/interfaces/MessageInterface.h"

namespace Orx::Message::Messages::Interfaces::Ack {

using IAcknowledgements = CategoryInterface<CategoryType_Acknowledgements, CAT_ACKNOWLEDGEMENTS>;

// Answers a request. The reason is a FailureReasons number, 0 with a success.
class IAckMessage : public virtual MessageInterface<IAcknowledgements, ORX_ACKMESSAGE, 1> {
 public:
  virtual bool IsSuccess() const = 0;
  virtual uint32_t GetFailureReason() const = 0;
};

}  // namespace Orx::Message::Messages::Interfaces::Ack
