#pragma once
// The descriptor that heads every PDU of the connectivity protocol, the
// protocol's opcodes, and the frame shared by all PDU classes: a SEQUENCE of
// [0] the descriptor and [1] (and for property-table lists [2]) the payload.

#include "connectivity/codec/AsnRecord.h"
#include "connectivity/codec/MInt.h"

namespace Orx::Codec {

// The protocol's opcodes (the descriptor's m_opcode).
namespace Opcode {
inline constexpr uint64_t kDevicePropertyTable = 2;
inline constexpr uint64_t kPropertyTableList3 = 3;
inline constexpr uint64_t kPropertyTableList4 = 4;
inline constexpr uint64_t kPropertyTableList5 = 5;
inline constexpr uint64_t kRoleAssignment = 6;
inline constexpr uint64_t kRoleNotification = 7;
inline constexpr uint64_t kConnectedClientsList = 8;
inline constexpr uint64_t kPropertyTableList9 = 9;
inline constexpr uint64_t kAlarmStatus = 106;
inline constexpr uint64_t kVuzConnectionRequest = 502;
inline constexpr uint64_t kVuzConnectionResponse = 503;
}  // namespace Opcode

// The version senders put into m_version. The codec never sets it: each
// sender decides (a freshly built list may go out with version 0 on purpose).
inline constexpr uint64_t kProtocolVersion = 0x2070000;

// Who sent a PDU, what it is and to whom. Every member is 0 after
// construction, m_protocol and m_version too.
class Descriptor : public AsnRecord<Descriptor, kUniversalSet> {
 public:
  MInt m_protocol;
  OPCODE m_opcode;
  MInt m_srcUniqueID;
  MInt m_destUniqueID;
  MInt m_sequenceNumber;
  MInt m_fragment;
  MInt m_version;
  MInt m_timestamp;

  static constexpr auto Members() {
    return std::tuple{ORX_ASN_MEMBER(0, m_protocol),       ORX_ASN_MEMBER(1, m_opcode),
                      ORX_ASN_MEMBER(2, m_srcUniqueID),    ORX_ASN_MEMBER(3, m_destUniqueID),
                      ORX_ASN_MEMBER(4, m_sequenceNumber), ORX_ASN_MEMBER(5, m_fragment),
                      ORX_ASN_MEMBER(6, m_version),        ORX_ASN_MEMBER(7, m_timestamp)};
  }
};

// Fills the fields every sender sets; the others stay as they are.
inline void SetDescriptor(Descriptor& d, uint64_t protocol, uint64_t opcode, uint64_t source, uint64_t version) {
  d.m_protocol.setValue(protocol);
  d.m_opcode.setValue(opcode);
  d.m_srcUniqueID.setValue(source);
  d.m_version.setValue(version);
}

// A PDU class: a SEQUENCE whose first member is `m_descriptor`. Equality
// covers the descriptor too, so a PDU that differs only in its sequence
// number or timestamp is not equal.
template <class Derived>
class AsnPdu : public AsnRecord<Derived, kUniversalSequence> {
 public:
  uint64_t GetOpcode() const override { return self().m_descriptor.m_opcode.getValue(); }
  Descriptor* GetDescriptor() override { return &self().m_descriptor; }
  const Descriptor* GetDescriptor() const override { return &self().m_descriptor; }

 private:
  const Derived& self() const { return static_cast<const Derived&>(*this); }
  Derived& self() { return static_cast<Derived&>(*this); }
};

}  // namespace Orx::Codec
