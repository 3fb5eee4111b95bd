#pragma once
// The receive steps in one place: the descriptor first, the PDU class chosen
// by the opcode, then the whole datagram decoded as that class.

#include <memory>

#include "connectivity/codec/MASNType.h"

namespace Orx::Codec {

struct DecodedPdu {
  enum class Status { Invalid, UnknownOpcode, Valid };

  Status status = Status::Invalid;
  // The descriptor's opcode, whole (set for UnknownOpcode and Valid).
  uint64_t opcode = 0;
  // Set only when Valid; the caller owns it.
  std::unique_ptr<MASNType> pdu;

  // The PDU as its class, or null when it is another class or none.
  template <class T>
  T* As() const {
    return dynamic_cast<T*>(pdu.get());
  }
};

// A datagram that the descriptor or the PDU reads past, or that holds a number
// wider than 64 bits, is Invalid; an opcode outside the protocol's table is
// UnknownOpcode (the datagram is not decoded further).
DecodedPdu DecodePdu(const uint8_t* data, uint32_t length);

// The PDU classes by opcode (3, 4, 5 and 9 share one class).
struct PduClass {
  uint64_t opcode;
  const char* name;
  std::unique_ptr<MASNType> (*make)();
};

// Null when the opcode is not the protocol's.
const PduClass* FindPduClass(uint64_t opcode);
// The first entry of that class name; null when there is none.
const PduClass* FindPduClass(const char* name);

}  // namespace Orx::Codec
