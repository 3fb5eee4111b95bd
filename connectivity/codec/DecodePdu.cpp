#include "connectivity/codec/DecodePdu.h"

#include <cstring>

#include "connectivity/codec/DeviceRecords.h"
#include "connectivity/codec/RolePdus.h"

namespace Orx::Codec {
namespace {

template <class T>
std::unique_ptr<MASNType> Make() {
  return std::make_unique<T>();
}

constexpr PduClass kPduClasses[] = {
    {Opcode::kDevicePropertyTable, "DevicePropertyTablePDU", &Make<DevicePropertyTablePDU>},
    {Opcode::kPropertyTableList3, "PropertyTableListPDU", &Make<PropertyTableListPDU>},
    {Opcode::kPropertyTableList4, "PropertyTableListPDU", &Make<PropertyTableListPDU>},
    {Opcode::kPropertyTableList5, "PropertyTableListPDU", &Make<PropertyTableListPDU>},
    {Opcode::kRoleAssignment, "RoleAssignmentPDU", &Make<RoleAssignmentPDU>},
    {Opcode::kRoleNotification, "RoleNotificationPDU", &Make<RoleNotificationPDU>},
    {Opcode::kConnectedClientsList, "ConnectedClientsListPDU", &Make<ConnectedClientsListPDU>},
    {Opcode::kPropertyTableList9, "PropertyTableListPDU", &Make<PropertyTableListPDU>},
    {Opcode::kAlarmStatus, "AlarmStatusPDU", &Make<AlarmStatusPDU>},
    {Opcode::kVuzConnectionRequest, "VUZConnectionRequestPDU", &Make<VUZConnectionRequestPDU>},
    {Opcode::kVuzConnectionResponse, "VUZConnectionResponsePDU", &Make<VUZConnectionResponsePDU>},
};

}  // namespace

const PduClass* FindPduClass(uint64_t opcode) {
  for (const PduClass& c : kPduClasses)
    if (c.opcode == opcode) return &c;
  return nullptr;
}

const PduClass* FindPduClass(const char* name) {
  for (const PduClass& c : kPduClasses)
    if (std::strcmp(c.name, name) == 0) return &c;
  return nullptr;
}

DecodedPdu DecodePdu(const uint8_t* data, uint32_t length) {
  DecodedPdu result;
  AsnDecodeCursor leading(length);
  Descriptor descriptor;
  descriptor.DecodeLeadingMember(data, leading);
  if (!leading.IsValid() || leading.NumberCut()) return result;
  // The whole 64-bit value chooses: 2^32 + 2 is no row PDU.
  result.opcode = descriptor.m_opcode.getValue();
  const PduClass* pduClass = FindPduClass(result.opcode);
  if (!pduClass) {
    result.status = DecodedPdu::Status::UnknownOpcode;
    return result;
  }
  // A fresh cursor: reusing the first pass's would leave a datagram that ends
  // right after its descriptor with nothing read and its descriptor lost.
  AsnDecodeCursor whole(length);
  std::unique_ptr<MASNType> pdu = pduClass->make();
  pdu->DecodeFrom(data, whole);
  // A number cut to 64 bits would stand for another one (a device id
  // 2^64 + n for n): such a PDU is not the one the peer sent.
  if (!whole.IsValid() || whole.NumberCut()) return result;
  result.status = DecodedPdu::Status::Valid;
  result.pdu = std::move(pdu);
  return result;
}

}  // namespace Orx::Codec
