/*
 * Builds the benchmark's row and property-table list PDUs in asn1c's generated C structures from
 * the shared value records, DER-encodes them into caller buffers and BER-decodes octets back.
 * Every structure is allocated zeroed with calloc and filled in place, and the whole tree is
 * released by ASN_STRUCT_FREE in the destructors, so each nested allocation must come from the C
 * heap. Row and List keep their PDU behind an untyped pointer so that no asn1c type appears in
 * their header.
 */
#include "bench/connectivity/Asn1cPeer.h"

#include <cstdlib>
#include <cstring>

#include "DevicePropertyTablePDU.h"
#include "PropertyTableListPDU.h"

namespace Orx::Bench::Asn1c {
namespace {

template <class T>
T* Allocate() {
  // Zero-filled memory leaves optional members and sequence lists empty, and it comes from the C
  // heap that ASN_STRUCT_FREE releases.
  return static_cast<T*>(std::calloc(1, sizeof(T)));
}

void SetText(OCTET_STRING_t& text, const std::string& value) {
  // OCTET_STRING_fromBuf copies the text into a buffer it allocates, which the structure owns from
  // then on.
  OCTET_STRING_fromBuf(&text, value.data(), static_cast<int>(value.size()));
}

// A named bit list as DER writes it, which is also how the codec writes it:
// the octets up to the last one with a bit set, its trailing zero bits
// counted as unused; no bit set gives no data octet at all.
void SetBits(BIT_STRING_t& bits, const std::vector<int>& set, int allocated) {
  // Eight octets hold bits 0 to 63; any bit at or above `allocated` is skipped.
  uint8_t octets[8] = {};
  int last = -1;
  for (int bit : set) {
    if (bit >= allocated) continue;
    // Bit 0 is the most significant bit of the first octet, so bit 10 sets 0x20 in octet 1.
    octets[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
    if (bit > last) last = bit;
  }
  if (last < 0) return;
  // With bits {0, 10} set, last is 10: that gives two octets and 7 - 10 % 8 = 5 unused bits.
  bits.size = last / 8 + 1;
  bits.buf = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(bits.size)));
  std::memcpy(bits.buf, octets, static_cast<size_t>(bits.size));
  bits.bits_unused = 7 - last % 8;
}

void SetDescriptor(Descriptor_t& d, const DescriptorValues& values) {
  d.protocol = static_cast<long>(values.protocol);
  d.opcode = static_cast<long>(values.opcode);
  d.srcUniqueID = static_cast<long>(values.source);
  d.sequenceNumber = static_cast<long>(values.sequence);
  // The version is always kVersion, whatever the values hold.
  d.version = static_cast<long>(kVersion);
}

void SetRow(DevicePropertyTablePDU_t& pdu, const RowValues& values) {
  SetDescriptor(pdu.descriptor, values.descriptor);
  DevicePropertyTable_t& row = pdu.dptPayload;
  row.deviceType = static_cast<long>(values.type);
  row.deviceModel = static_cast<long>(values.model);
  row.deviceVersion = static_cast<long>(values.version);
  row.wanIPAddress = static_cast<long>(values.address);
  row.wanUDPPort = static_cast<long>(values.port);
  row.systemID = static_cast<long>(values.systemId);
  row.deviceStatus = static_cast<long>(values.status);
  SetText(row.serialNumber, values.serial);
  SetBits(row.staticConfig, values.staticBits, kStaticConfigBits);
  SetBits(row.dynamicConfig, values.dynamicBits, kDynamicConfigBits);
  // Gateway and bridge attributes are optional: each one present adds a single element to its
  // sequence list, and an absent one leaves the list empty.
  if (values.gateway) {
    const GatewayValues& g = *values.gateway;
    auto* vaht = Allocate<VahtAttributes_t>();
    SetText(vaht->gatewayVersion, g.version);
    vaht->radioId = static_cast<long>(g.radioId);
    vaht->csbkLocReportRequestedSlot1 = g.slot1;
    vaht->csbkLocReportRequestedSlot2 = g.slot2;
    vaht->dataGwTunnelStatus = g.tunnel;
    vaht->dataGwRadioIdRegStatus = g.registration;
    vaht->talkpaths = static_cast<long>(g.talkpaths);
    vaht->selectableReplicator = g.selectable;
    vaht->activeReplicator = g.active;
    ASN_SEQUENCE_ADD(&row.vahtAttributes.list, vaht);
  }
  if (values.bridge) {
    const BridgeValues& b = *values.bridge;
    auto* orx = Allocate<OrxAttributes_t>();
    orx->kyxConnectionStatus = b.kyx;
    orx->jovConnectionStatus = b.jov;
    orx->kyxAuthFailure = b.authFailure;
    orx->qzConnectionStatus = b.qz;
    orx->orxOperationalStatus = b.operational;
    ASN_SEQUENCE_ADD(&row.orxAttributes.list, orx);
  }
}

ptrdiff_t EncodeWith(asn_TYPE_descriptor_t& type, void* value, uint8_t* buffer, size_t capacity) {
  // A value that does not fit the capacity gives an encoded length of -1, which is passed on as
  // is.
  asn_enc_rval_t result = der_encode_to_buffer(&type, value, buffer, capacity);
  return static_cast<ptrdiff_t>(result.encoded);
}

bool DecodeWith(asn_TYPE_descriptor_t& type, const uint8_t* data, size_t length) {
  void* value = nullptr;
  // A null value pointer lets ber_decode allocate the structure. It is freed whatever the result,
  // since a failed decode may leave part of a structure behind.
  asn_dec_rval_t result = ber_decode(nullptr, &type, &value, data, length);
  ASN_STRUCT_FREE(type, value);
  // Only RC_OK counts, so truncated input (RC_WMORE) also gives false.
  return result.code == RC_OK;
}

}  // namespace

Row::Row(const RowValues& values) {
  auto* pdu = Allocate<DevicePropertyTablePDU_t>();
  SetRow(*pdu, values);
  value_ = pdu;
}

// This frees the whole tree, including the text buffers, bit strings and sequence elements that
// SetRow allocated.
Row::~Row() { ASN_STRUCT_FREE(asn_DEF_DevicePropertyTablePDU, value_); }

ptrdiff_t Row::Encode(uint8_t* buffer, size_t capacity) const {
  return EncodeWith(asn_DEF_DevicePropertyTablePDU, value_, buffer, capacity);
}

List::List(const ListValues& values) {
  auto* pdu = Allocate<PropertyTableListPDU_t>();
  SetDescriptor(pdu->descriptor, values.descriptor);
  // Each row is a full PDU with its own descriptor, built exactly as Row builds one.
  for (const RowValues& rowValues : values.rows) {
    auto* row = Allocate<DevicePropertyTablePDU_t>();
    SetRow(*row, rowValues);
    ASN_SEQUENCE_ADD(&pdu->dptList.list, row);
  }
  for (const RedundancyValues& r : values.redundancy) {
    auto* info = Allocate<RedundantIntermediaryInfo_t>();
    info->wanIPAddress = static_cast<long>(r.address);
    info->wanUDPPort = static_cast<long>(r.port);
    info->serverID = static_cast<long>(r.serverId);
    ASN_SEQUENCE_ADD(&pdu->redundancyList.list, info);
  }
  value_ = pdu;
}

List::~List() { ASN_STRUCT_FREE(asn_DEF_PropertyTableListPDU, value_); }

ptrdiff_t List::Encode(uint8_t* buffer, size_t capacity) const {
  return EncodeWith(asn_DEF_PropertyTableListPDU, value_, buffer, capacity);
}

bool DecodeRow(const uint8_t* data, size_t length) {
  return DecodeWith(asn_DEF_DevicePropertyTablePDU, data, length);
}

bool DecodeList(const uint8_t* data, size_t length) {
  return DecodeWith(asn_DEF_PropertyTableListPDU, data, length);
}

}  // namespace Orx::Bench::Asn1c
