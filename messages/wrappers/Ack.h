/*
 * Views of the acknowledgement category. AckMessage reads its success flag and failure reason from
 * its own table, and its Layout, with the fields in ascending id, is the one description used to
 * write, verify and read that table.
 */
#pragma once

#include "messages/interfaces/Ack.h"
#include "messages/wrappers/OrxMessage.h"

namespace Orx::Message::Messages::Wrappers::Ack {

using Acknowledgements = CategoryView<Interfaces::Ack::IAcknowledgements>;

class AckMessage final : public MessageView<AckMessage, Interfaces::Ack::IAckMessage, Acknowledgements> {
 public:
  using I = Interfaces::Ack::IAckMessage;
  using Layout = Wire::TableLayout<I,                                         //
                                   Wire::Field<0, Wire::Bool, &I::IsSuccess>,  //
                                   Wire::Field<1, Wire::UInt, &I::GetFailureReason>>;

  bool IsSuccess() const override { return Read<0>(); }
  uint32_t GetFailureReason() const override { return Read<1>(); }
};

}  // namespace Orx::Message::Messages::Wrappers::Ack
