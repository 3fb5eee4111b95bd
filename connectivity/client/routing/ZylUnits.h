#pragma once
// The device table, device entry, connected-client store and routing service
// on the protocol's own data units (the BER codec).

#include <cstdint>
#include <memory>
#include <vector>

#include "connectivity/client/routing/DeviceEntry.h"
#include "connectivity/client/routing/DeviceTable.h"
#include "connectivity/client/routing/RoutingService.h"
#include "connectivity/client/socket/QasInterface.h"
#include "connectivity/codec/AsnDecodeCursor.h"
#include "connectivity/codec/DecodePdu.h"
#include "connectivity/codec/DeviceRecords.h"
#include "connectivity/codec/RolePdus.h"

namespace Orx::Zyl {

// Received numbers are held in 64 bits but stand for narrower fields (device
// ids, addresses, types and enumerations 32 bits, ports 16, server ids 8). A
// value that does not fit its field makes the unit malformed: cut to the
// field it would alias another value (2^32 + n would be device n).
namespace FieldFit {
inline constexpr uint64_t kU32 = UINT32_MAX;
inline constexpr uint64_t kU16 = UINT16_MAX;
inline constexpr uint64_t kU8 = UINT8_MAX;

inline bool Descriptor(const Codec::Descriptor& d) {
  return d.m_opcode.getValue() <= kU32 && d.m_srcUniqueID.getValue() <= kU32 && d.m_destUniqueID.getValue() <= kU32;
}
inline bool Row(const Codec::DevicePropertyTablePDU& row) {
  const Codec::DevicePropertyTable& p = row.m_dptPayload;
  if (!Descriptor(row.m_descriptor) || p.m_deviceType.getValue() > kU32 || p.m_deviceModel.getValue() > kU32 ||
      p.m_wanIPAddress.getValue() > kU32 || p.m_wanUDPPort.getValue() > kU16 || p.m_deviceStatus.getValue() > kU32)
    return false;
  for (const auto& vaht : p.m_vahtAttributes)
    if (vaht->m_radioId.getValue() > kU32) return false;
  return true;
}
inline bool Unit(const Codec::PropertyTableListPDU& list) {
  if (!Descriptor(list.m_descriptor)) return false;
  for (const auto& row : list.m_dptList)
    if (!Row(*row)) return false;
  for (const auto& r : list.m_redundancyList)
    if (r->m_wanIPAddress.getValue() > kU32 || r->m_wanUDPPort.getValue() > kU16 || r->m_serverID.getValue() > kU8)
      return false;
  return true;
}
inline bool Unit(const Codec::DevicePropertyTablePDU& row) { return Row(row); }
inline bool Unit(const Codec::RoleAssignmentPDU& pdu) {
  return Descriptor(pdu.m_descriptor) && pdu.m_rolePayload.m_action.getValue() <= kU32 &&
         pdu.m_rolePayload.m_roleType.getValue() <= kU32;
}
inline bool Unit(const Codec::RoleNotificationPDU& pdu) {
  const Codec::RoleNotification& n = pdu.m_notifyPayload;
  return Descriptor(pdu.m_descriptor) && n.m_quintuplet.getValue() <= kU32 && n.m_action.getValue() <= kU32 &&
         n.m_roleType.getValue() <= kU32;
}
inline bool Unit(const Codec::VUZConnectionResponsePDU& pdu) {
  return Descriptor(pdu.m_descriptor) && pdu.m_payload.m_responseCode.getValue() <= kU32;
}
// Units passed on as received, or whose numbers are compared whole.
template <class T>
bool Unit(const T& pdu) {
  return Descriptor(pdu.m_descriptor);
}
}  // namespace FieldFit

// Rows are row PDUs (a row's id is its own descriptor's sender); lists are
// property-table list PDUs.
struct CodecRowTraits {
  using Row = Codec::DevicePropertyTablePDU;
  using List = Codec::PropertyTableListPDU;

  static std::vector<uint8_t> EncodeUnit(const Codec::MASNType& unit) { return Codec::EncodeToBytes(unit); }
  static std::vector<uint8_t> Encode(const List& list) { return EncodeUnit(list); }
  static std::size_t RowCount(const List& list) { return list.m_dptList.count(); }
  static const Row& RowAt(const List& list, std::size_t i) { return *list.m_dptList.at(i); }
  // Takes out the rows whose id the predicate names; how many.
  template <class Predicate>
  static std::size_t EraseIds(List& list, Predicate erase) {
    return list.m_dptList.EraseIf([&](const Row& row) { return erase(IdOf(row)); });
  }
  static std::unique_ptr<Row> Copy(const Row& row) { return std::unique_ptr<Row>(Codec::NewDevicePropertyTablePDU(row)); }
  static DeviceId IdOf(const Row& row) { return static_cast<DeviceId>(row.m_descriptor.m_srcUniqueID.getValue()); }
  static bool PayloadEqual(const Row& a, const Row& b) { return a.m_dptPayload.IsEqual(b.m_dptPayload); }
  static bool Equal(const Row& a, const Row& b) { return a.IsEqual(b); }
  static bool DynamicBit(const Row& row, uint32_t bit) {
    return row.m_dptPayload.m_dynamicConfig.GetBit(static_cast<int>(bit));
  }
  static bool StaticBit(const Row& row, int bit) { return row.m_dptPayload.m_staticConfig.GetBit(bit); }
  static uint32_t DeviceType(const Row& row) { return static_cast<uint32_t>(row.m_dptPayload.m_deviceType.getValue()); }
  static uint32_t DeviceStatus(const Row& row) {
    return static_cast<uint32_t>(row.m_dptPayload.m_deviceStatus.getValue());
  }
  static uint32_t Address(const Row& row) { return static_cast<uint32_t>(row.m_dptPayload.m_wanIPAddress.getValue()); }
  static uint16_t BasePort(const Row& row) { return static_cast<uint16_t>(row.m_dptPayload.m_wanUDPPort.getValue()); }
};

struct ZylCodec {
  using TableTraits = CodecRowTraits;
  using ClientList = Codec::ConnectedClientsListPDU;

  // The leading descriptor only.
  static bool DecodeDescriptor(const uint8_t* data, std::size_t size, uint32_t& opcode, DeviceId& source) {
    Codec::AsnDecodeCursor cursor(static_cast<uint32_t>(size));
    Codec::Descriptor descriptor;
    descriptor.DecodeLeadingMember(data, cursor);
    if (!cursor.IsValid() || !FieldFit::Descriptor(descriptor)) return false;
    const uint64_t wholeOpcode = descriptor.m_opcode.getValue();
    opcode = wholeOpcode > UINT32_MAX ? 0 : static_cast<uint32_t>(wholeOpcode);
    source = static_cast<DeviceId>(descriptor.m_srcUniqueID.getValue());
    return true;
  }
  // The whole unit, decoded on a fresh cursor, as the class T; null otherwise.
  template <class T>
  static std::unique_ptr<T> DecodeWhole(const uint8_t* data, std::size_t size) {
    Codec::DecodedPdu decoded = Codec::DecodePdu(data, static_cast<uint32_t>(size));
    if (decoded.As<T>() == nullptr || !FieldFit::Unit(*decoded.As<T>())) return nullptr;
    return std::unique_ptr<T>(static_cast<T*>(decoded.pdu.release()));
  }
  static std::unique_ptr<Codec::PropertyTableListPDU> DecodeTableList(const uint8_t* data, std::size_t size) {
    return DecodeWhole<Codec::PropertyTableListPDU>(data, size);
  }

  // What a list of a real network carries: a few hundred rows, each with at
  // most one gateway or bridge attribute record, a redundant intermediary per
  // server. Decoded, each row and record is many times its smallest encoding.
  // Every receive buffer holds QasRxBuffer::kCapacity octets and a longer
  // datagram is lost, so that one figure bounds every list the client takes,
  // forwards, files or answers with, written out with every member: a list
  // beyond any of these is refused, and so is a row that no list could carry.
  static constexpr std::size_t kMaxRowsPerList = 1024;
  static constexpr std::size_t kMaxAttributeRecordsPerRow = 4;
  static constexpr std::size_t kMaxIntermediariesPerList = 256;
  static constexpr std::size_t kLargestDatagram = QasRxBuffer::kCapacity;
  // The octets of rows that the devices heard from one address may take of
  // the intermediary's answer or a site list: several devices may sit behind
  // one address, but no address fills the list. A device's own row must fit
  // it, or no intermediary admits it.
  static constexpr std::size_t kAnswerOctetsPerAddress = kLargestDatagram / 4;
  static bool RowWithinBounds(const Codec::DevicePropertyTablePDU& row) {
    const auto& p = row.m_dptPayload;
    return p.m_vahtAttributes.count() <= kMaxAttributeRecordsPerRow &&
           p.m_orxAttributes.count() <= kMaxAttributeRecordsPerRow;
  }
  static bool WithinBounds(const Codec::PropertyTableListPDU& list) {
    if (list.m_dptList.count() > kMaxRowsPerList || list.m_redundancyList.count() > kMaxIntermediariesPerList)
      return false;
    for (const auto& row : list.m_dptList)
      if (!RowWithinBounds(*row)) return false;
    return list.EncodedSize() <= kLargestDatagram;
  }
  static uint32_t ListOpcode(const Codec::PropertyTableListPDU& list) {
    const uint64_t opcode = list.m_descriptor.m_opcode.getValue();
    return opcode > UINT32_MAX ? 0 : static_cast<uint32_t>(opcode);
  }
  static DeviceId ListSource(const Codec::PropertyTableListPDU& list) {
    return static_cast<DeviceId>(list.m_descriptor.m_srcUniqueID.getValue());
  }
  static std::unique_ptr<ClientList> DecodeClientList(const uint8_t* data, std::size_t size) {
    return DecodeWhole<ClientList>(data, size);
  }
  static std::vector<uint8_t> EncodeClientList(const ClientList& list) { return CodecRowTraits::EncodeUnit(list); }
};

using DeviceTable = BasicDeviceTable<CodecRowTraits>;
using DeviceEntry = BasicDeviceEntry<CodecRowTraits>;
using ConnectedClientStore = BasicConnectedClientStore<ZylCodec>;
using RoutingServiceImpl = BasicRoutingService<ZylCodec>;

}  // namespace Orx::Zyl
