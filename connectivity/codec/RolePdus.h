/*
 * Declares the role, alarm, client list and VUZ records and their PDUs. Each record passes itself
 * and the universal SET type to AsnRecord and lists its members, each with its context tag, in a
 * Members() tuple. Each PDU passes itself to AsnPdu and pairs a Descriptor under [0] with its
 * payload under [1].
 */
#pragma once
// The role assignment (opcode 6) and role notification (7), the alarm status
// of a repeater (106), the clients connected to a gateway (8) and the VUZ
// connection request and response (502, 503). Member tags start at [0] in
// RoleAssignment, RoleNotification and AlarmStatusPayload, at [1] elsewhere.

#include "connectivity/codec/Descriptor.h"
#include "connectivity/codec/MAsnSequenceOf.h"
#include "connectivity/codec/MBitstring.h"

namespace Orx::Codec {

// An action, a role type and the Options named bits of that role, tagged [0] to [2].
class RoleAssignment : public AsnRecord<RoleAssignment, kUniversalSet> {
 public:
  Action m_action;
  RoleType m_roleType;
  Options m_options;

  static constexpr auto Members() {
    return std::tuple{ORX_ASN_MEMBER(0, m_action), ORX_ASN_MEMBER(1, m_roleType), ORX_ASN_MEMBER(2, m_options)};
  }
};

// The same members as RoleAssignment, each tagged one higher, behind an added number at [0].
class RoleNotification : public AsnRecord<RoleNotification, kUniversalSet> {
 public:
  MInt m_quintuplet;
  Action m_action;
  RoleType m_roleType;
  Options m_options;

  static constexpr auto Members() {
    return std::tuple{ORX_ASN_MEMBER(0, m_quintuplet), ORX_ASN_MEMBER(1, m_action),
                      ORX_ASN_MEMBER(2, m_roleType), ORX_ASN_MEMBER(3, m_options)};
  }
};

class AlarmStatusPayload : public AsnRecord<AlarmStatusPayload, kUniversalSet> {
 public:
  REPEATERSTATE m_repeaterState;
  MInt m_reason;
  MInt m_alarmType;

  static constexpr auto Members() {
    return std::tuple{ORX_ASN_MEMBER(0, m_repeaterState), ORX_ASN_MEMBER(1, m_reason),
                      ORX_ASN_MEMBER(2, m_alarmType)};
  }
};

// Address and port are INTEGER-typed MInt, so an address whose top bit is set takes a leading 00:
// 0xC0A80001 has bit width 32 and is written in 32 / 8 + 1 = 5 octets.
class ConnectedClient : public AsnRecord<ConnectedClient, kUniversalSet> {
 public:
  MInt m_ip;
  MInt m_port;
  ConnectedClientType m_ccType;

  static constexpr auto Members() {
    return std::tuple{ORX_ASN_MEMBER(1, m_ip), ORX_ASN_MEMBER(2, m_port), ORX_ASN_MEMBER(3, m_ccType)};
  }
};

// The same address and port pair as ConnectedClient, without a client type.
class VUZConnectionRequest : public AsnRecord<VUZConnectionRequest, kUniversalSet> {
 public:
  MInt m_ip;
  MInt m_port;

  static constexpr auto Members() { return std::tuple{ORX_ASN_MEMBER(1, m_ip), ORX_ASN_MEMBER(2, m_port)}; }
};

class VUZConnectionResponse : public AsnRecord<VUZConnectionResponse, kUniversalSet> {
 public:
  MInt m_responseCode;

  static constexpr auto Members() { return std::tuple{ORX_ASN_MEMBER(1, m_responseCode)}; }
};

// The Descriptor is the first member under [0], and the payload record follows under [1].
class RoleAssignmentPDU : public AsnPdu<RoleAssignmentPDU> {
 public:
  Descriptor m_descriptor;
  RoleAssignment m_rolePayload;

  static constexpr auto Members() {
    return std::tuple{ORX_ASN_MEMBER(0, m_descriptor), ORX_ASN_MEMBER(1, m_rolePayload)};
  }
};

class RoleNotificationPDU : public AsnPdu<RoleNotificationPDU> {
 public:
  Descriptor m_descriptor;
  RoleNotification m_notifyPayload;

  static constexpr auto Members() {
    return std::tuple{ORX_ASN_MEMBER(0, m_descriptor), ORX_ASN_MEMBER(1, m_notifyPayload)};
  }
};

class AlarmStatusPDU : public AsnPdu<AlarmStatusPDU> {
 public:
  Descriptor m_descriptor;
  AlarmStatusPayload m_payload;

  static constexpr auto Members() {
    return std::tuple{ORX_ASN_MEMBER(0, m_descriptor), ORX_ASN_MEMBER(1, m_payload)};
  }
};

// The payload is a SEQUENCE OF ConnectedClient records rather than a single record.
class ConnectedClientsListPDU : public AsnPdu<ConnectedClientsListPDU> {
 public:
  Descriptor m_descriptor;
  MAsnSequenceOf<ConnectedClient> m_payload;

  static constexpr auto Members() {
    return std::tuple{ORX_ASN_MEMBER(0, m_descriptor), ORX_ASN_MEMBER(1, m_payload)};
  }
};

class VUZConnectionRequestPDU : public AsnPdu<VUZConnectionRequestPDU> {
 public:
  Descriptor m_descriptor;
  VUZConnectionRequest m_payload;

  static constexpr auto Members() {
    return std::tuple{ORX_ASN_MEMBER(0, m_descriptor), ORX_ASN_MEMBER(1, m_payload)};
  }
};

class VUZConnectionResponsePDU : public AsnPdu<VUZConnectionResponsePDU> {
 public:
  Descriptor m_descriptor;
  VUZConnectionResponse m_payload;

  static constexpr auto Members() {
    return std::tuple{ORX_ASN_MEMBER(0, m_descriptor), ORX_ASN_MEMBER(1, m_payload)};
  }
};

// A heap copy of a received client list for the client store; the caller
// owns it.
inline ConnectedClientsListPDU* NewConnectedClientsListPDU(const ConnectedClientsListPDU& pdu) {
  // Built by copy construction. The caller must delete it.
  return new ConnectedClientsListPDU(pdu);
}

}  // namespace Orx::Codec
