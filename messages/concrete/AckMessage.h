/*
 * An acknowledgement built in memory. Success and FailureReason are written directly and read back
 * through the IAckMessage getters. The defaults are no success and FailureReasons_NO_FAILURE.
 */
#pragma once

#include <cstdint>

#include "messages/FailureReasons.h"
#include "messages/concrete/OrxMessage.h"
#include "messages/interfaces/Ack.h"

namespace Orx::Message::Messages::Concrete::Ack {

using Acknowledgements = CategoryMessage<Interfaces::Ack::IAcknowledgements>;

class AckMessage : public Acknowledgements, public virtual Interfaces::Ack::IAckMessage {
 public:
  bool Success = false;
  FailureReasons FailureReason = FailureReasons_NO_FAILURE;

  bool IsSuccess() const override { return Success; }
  // Returns the enum as its plain number.
  uint32_t GetFailureReason() const override { return FailureReason; }
};

}  // namespace Orx::Message::Messages::Concrete::Ack
