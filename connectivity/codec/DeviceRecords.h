#pragma once
// One row of the radio network's device table, its attribute records, the
// PDU that announces a row (opcode 2) and the property-table list (opcodes 3,
// 4, 5 and 9). There is no member [7] in a row: the status follows the
// system id as [8].

#include "connectivity/codec/Descriptor.h"
#include "connectivity/codec/MAsnSequenceOf.h"
#include "connectivity/codec/MBitstring.h"
#include "connectivity/codec/MUTF8String.h"

namespace Orx::Codec {

// Attributes of a gateway.
class VahtAttributes : public AsnRecord<VahtAttributes, kUniversalSet> {
 public:
  MUTF8String m_gatewayVersion;
  MInt m_radioId;
  MBool m_csbkLocReportRequestedSlot1;
  MBool m_csbkLocReportRequestedSlot2;
  MBool m_dataGwTunnelStatus;
  MBool m_dataGwRadioIdRegStatus;
  MInt m_talkpaths;
  MBool m_selectableReplicator;
  MBool m_activeReplicator;

  static constexpr auto Members() {
    return std::tuple{ORX_ASN_MEMBER(1, m_gatewayVersion),
                      ORX_ASN_MEMBER(2, m_radioId),
                      ORX_ASN_MEMBER(3, m_csbkLocReportRequestedSlot1),
                      ORX_ASN_MEMBER(4, m_csbkLocReportRequestedSlot2),
                      ORX_ASN_MEMBER(5, m_dataGwTunnelStatus),
                      ORX_ASN_MEMBER(6, m_dataGwRadioIdRegStatus),
                      ORX_ASN_MEMBER(7, m_talkpaths),
                      ORX_ASN_MEMBER(8, m_selectableReplicator),
                      ORX_ASN_MEMBER(9, m_activeReplicator)};
  }
};

// The status flags of a bridge.
class OrxAttributes : public AsnRecord<OrxAttributes, kUniversalSet> {
 public:
  MBool m_kyxConnectionStatus;
  MBool m_jovConnectionStatus;
  MBool m_kyxAuthFailure;
  MBool m_qzConnectionStatus;
  MBool m_orxOperationalStatus;

  static constexpr auto Members() {
    return std::tuple{ORX_ASN_MEMBER(1, m_kyxConnectionStatus), ORX_ASN_MEMBER(2, m_jovConnectionStatus),
                      ORX_ASN_MEMBER(3, m_kyxAuthFailure), ORX_ASN_MEMBER(7, m_qzConnectionStatus),
                      ORX_ASN_MEMBER(8, m_orxOperationalStatus)};
  }
};

class DevicePropertyTable : public AsnRecord<DevicePropertyTable, kUniversalSet> {
 public:
  OlvaneDeviceType m_deviceType;
  DeviceModel m_deviceModel;
  MInt m_deviceVersion;
  MInt m_wanIPAddress;
  MInt m_wanUDPPort;
  MInt m_systemID;
  DeviceStatus m_deviceStatus;
  MUTF8String m_serialNumber;
  StaticConfig m_staticConfig;
  DynamicConfig m_dynamicConfig;
  MAsnSequenceOf<VahtAttributes> m_vahtAttributes;
  MAsnSequenceOf<OrxAttributes> m_orxAttributes;

  static constexpr auto Members() {
    return std::tuple{ORX_ASN_MEMBER(1, m_deviceType),      ORX_ASN_MEMBER(2, m_deviceModel),
                      ORX_ASN_MEMBER(3, m_deviceVersion),   ORX_ASN_MEMBER(4, m_wanIPAddress),
                      ORX_ASN_MEMBER(5, m_wanUDPPort),      ORX_ASN_MEMBER(6, m_systemID),
                      ORX_ASN_MEMBER(8, m_deviceStatus),    ORX_ASN_MEMBER(9, m_serialNumber),
                      ORX_ASN_MEMBER(10, m_staticConfig),   ORX_ASN_MEMBER(11, m_dynamicConfig),
                      ORX_ASN_MEMBER(12, m_vahtAttributes), ORX_ASN_MEMBER(13, m_orxAttributes)};
  }
};

// A redundant intermediary: server id, address and base port.
class RedundantIntermediaryInfo : public AsnRecord<RedundantIntermediaryInfo, kUniversalSet> {
 public:
  MInt m_wanIPAddress;
  MInt m_wanUDPPort;
  MInt m_serverID;

  static constexpr auto Members() {
    return std::tuple{ORX_ASN_MEMBER(1, m_wanIPAddress), ORX_ASN_MEMBER(2, m_wanUDPPort),
                      ORX_ASN_MEMBER(3, m_serverID)};
  }
};

// Opcode 2: one device's row.
class DevicePropertyTablePDU : public AsnPdu<DevicePropertyTablePDU> {
 public:
  Descriptor m_descriptor;
  DevicePropertyTable m_dptPayload;

  static constexpr auto Members() {
    return std::tuple{ORX_ASN_MEMBER(0, m_descriptor), ORX_ASN_MEMBER(1, m_dptPayload)};
  }
};

// Opcodes 3, 4, 5 and 9: rows, each a whole row PDU written 0x30, and the
// redundant intermediaries.
class PropertyTableListPDU : public AsnPdu<PropertyTableListPDU> {
 public:
  Descriptor m_descriptor;
  MAsnSequenceOf<DevicePropertyTablePDU> m_dptList;
  MAsnSequenceOf<RedundantIntermediaryInfo> m_redundancyList;

  static constexpr auto Members() {
    return std::tuple{ORX_ASN_MEMBER(0, m_descriptor), ORX_ASN_MEMBER(1, m_dptList),
                      ORX_ASN_MEMBER(2, m_redundancyList)};
  }
};

// A heap copy of a row PDU for the device table; the caller owns it.
inline DevicePropertyTablePDU* NewDevicePropertyTablePDU(const DevicePropertyTablePDU& pdu) {
  return new DevicePropertyTablePDU(pdu);
}

}  // namespace Orx::Codec
