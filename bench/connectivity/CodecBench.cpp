// Encode and decode of a device row PDU and of a 300-row property-table
// list through the connectivity codec, and the same through asn1c-generated
// code for the same records (DeviceRows.asn1) when asn1c was found at
// configure time. Goals: list encode at most 0.06 and row encode at most
// 0.08 of asn1c's time; decode no slower than before.
//
// What each side does per iteration:
// - encode, ours: Encode, which allocates the exact-size buffer, then frees
//   it; asn1c: der_encode_to_buffer into one buffer reused by every
//   iteration (asn1c has no exact-size encode short of a second whole pass,
//   so the peer gets its cheapest path);
// - decode, ours: a new PDU object, DecodeFrom the datagram, destroyed;
//   asn1c: ber_decode into a new structure, freed.
// Before timing, both encoders' octets are compared; they may differ only
// where DER and this protocol disagree: a true BOOLEAN is 01 here and FF in
// DER, one content octet each.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/connectivity/CodecBenchValues.h"
#include "connectivity/codec/DeviceRecords.h"
#ifdef ORX_BENCH_ASN1C
#include "bench/connectivity/Asn1cPeer.h"
#endif

namespace {

using namespace Orx::Codec;
using namespace Orx::Bench;

void SetBits(MBitstring_Named& bits, const std::vector<int>& set, int allocated) {
  bits.Allocate(allocated);
  for (int bit : set) bits.SetBit(bit);
}

void BuildRow(DevicePropertyTablePDU& pdu, const RowValues& v) {
  Descriptor& d = pdu.m_descriptor;
  SetDescriptor(d, v.descriptor.protocol, v.descriptor.opcode, v.descriptor.source, kVersion);
  d.m_sequenceNumber.setValue(v.descriptor.sequence);
  DevicePropertyTable& row = pdu.m_dptPayload;
  row.m_deviceType.setValue(v.type);
  row.m_deviceModel.setValue(v.model);
  row.m_deviceVersion.setValue(v.version);
  row.m_wanIPAddress.setValue(v.address);
  row.m_wanUDPPort.setValue(v.port);
  row.m_systemID.setValue(v.systemId);
  row.m_deviceStatus.setValue(v.status);
  row.m_serialNumber.setValue(v.serial.c_str());
  SetBits(row.m_staticConfig, v.staticBits, kStaticConfigBits);
  SetBits(row.m_dynamicConfig, v.dynamicBits, kDynamicConfigBits);
  if (v.gateway) {
    auto vaht = std::make_unique<VahtAttributes>();
    vaht->m_gatewayVersion.setValue(v.gateway->version.c_str());
    vaht->m_radioId.setValue(v.gateway->radioId);
    vaht->m_csbkLocReportRequestedSlot1.setValue(v.gateway->slot1);
    vaht->m_csbkLocReportRequestedSlot2.setValue(v.gateway->slot2);
    vaht->m_dataGwTunnelStatus.setValue(v.gateway->tunnel);
    vaht->m_dataGwRadioIdRegStatus.setValue(v.gateway->registration);
    vaht->m_talkpaths.setValue(v.gateway->talkpaths);
    vaht->m_selectableReplicator.setValue(v.gateway->selectable);
    vaht->m_activeReplicator.setValue(v.gateway->active);
    row.m_vahtAttributes.addMember(std::move(vaht));
  }
  if (v.bridge) {
    auto orx = std::make_unique<OrxAttributes>();
    orx->m_kyxConnectionStatus.setValue(v.bridge->kyx);
    orx->m_jovConnectionStatus.setValue(v.bridge->jov);
    orx->m_kyxAuthFailure.setValue(v.bridge->authFailure);
    orx->m_qzConnectionStatus.setValue(v.bridge->qz);
    orx->m_orxOperationalStatus.setValue(v.bridge->operational);
    row.m_orxAttributes.addMember(std::move(orx));
  }
}

std::unique_ptr<DevicePropertyTablePDU> OurRow(const RowValues& values) {
  auto pdu = std::make_unique<DevicePropertyTablePDU>();
  BuildRow(*pdu, values);
  return pdu;
}

std::unique_ptr<PropertyTableListPDU> OurList(const ListValues& values) {
  auto pdu = std::make_unique<PropertyTableListPDU>();
  SetDescriptor(pdu->m_descriptor, values.descriptor.protocol, values.descriptor.opcode, values.descriptor.source,
                kVersion);
  pdu->m_descriptor.m_sequenceNumber.setValue(values.descriptor.sequence);
  for (const RowValues& row : values.rows) {
    auto element = std::make_unique<DevicePropertyTablePDU>();
    BuildRow(*element, row);
    pdu->m_dptList.addMember(std::move(element));
  }
  for (const RedundancyValues& r : values.redundancy) {
    auto info = std::make_unique<RedundantIntermediaryInfo>();
    info->m_wanIPAddress.setValue(r.address);
    info->m_wanUDPPort.setValue(r.port);
    info->m_serverID.setValue(r.serverId);
    pdu->m_redundancyList.addMember(std::move(info));
  }
  return pdu;
}

template <class Pdu>
void EncodeOurs(benchmark::State& state, const Pdu& pdu) {
  for (auto _ : state) {
    uint32_t length = 0;
    AsnBuffer bytes = pdu.Encode(&length);
    benchmark::DoNotOptimize(bytes.get());
    benchmark::ClobberMemory();
  }
}

template <class Pdu>
void DecodeOurs(benchmark::State& state, const std::vector<uint8_t>& datagram) {
  const uint32_t length = static_cast<uint32_t>(datagram.size());
  for (auto _ : state) {
    Pdu pdu;
    AsnDecodeCursor cursor(length);
    pdu.DecodeFrom(datagram.data(), cursor);
    if (!cursor.IsValid()) state.SkipWithError("the datagram does not decode");
    benchmark::DoNotOptimize(pdu);
  }
}

void BM_Row_Encode_Ours(benchmark::State& state) { EncodeOurs(state, *OurRow(BridgeRow())); }
void BM_List_Encode_Ours(benchmark::State& state) { EncodeOurs(state, *OurList(RowList())); }
void BM_Row_Decode_Ours(benchmark::State& state) {
  DecodeOurs<DevicePropertyTablePDU>(state, EncodeToBytes(*OurRow(BridgeRow())));
}
void BM_List_Decode_Ours(benchmark::State& state) {
  DecodeOurs<PropertyTableListPDU>(state, EncodeToBytes(*OurList(RowList())));
}

BENCHMARK(BM_Row_Encode_Ours);
BENCHMARK(BM_Row_Decode_Ours);
BENCHMARK(BM_List_Encode_Ours);
BENCHMARK(BM_List_Decode_Ours);

#ifdef ORX_BENCH_ASN1C

// Room for the 300-row list (about 27 KB) and more.
constexpr size_t kPeerBufferSize = 64 * 1024;

template <class Value>
void EncodePeer(benchmark::State& state, const Value& value) {
  std::vector<uint8_t> buffer(kPeerBufferSize);
  for (auto _ : state) {
    ptrdiff_t length = value.Encode(buffer.data(), buffer.size());
    if (length < 0) state.SkipWithError("asn1c could not encode");
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
}

template <bool (*Decode)(const uint8_t*, size_t)>
void DecodePeer(benchmark::State& state, const std::vector<uint8_t>& datagram) {
  for (auto _ : state) {
    if (!Decode(datagram.data(), datagram.size())) state.SkipWithError("asn1c refuses the datagram");
  }
}

void BM_Row_Encode_Asn1c(benchmark::State& state) { EncodePeer(state, Asn1c::Row(BridgeRow())); }
void BM_List_Encode_Asn1c(benchmark::State& state) { EncodePeer(state, Asn1c::List(RowList())); }
void BM_Row_Decode_Asn1c(benchmark::State& state) {
  DecodePeer<Asn1c::DecodeRow>(state, EncodeToBytes(*OurRow(BridgeRow())));
}
void BM_List_Decode_Asn1c(benchmark::State& state) {
  DecodePeer<Asn1c::DecodeList>(state, EncodeToBytes(*OurList(RowList())));
}

BENCHMARK(BM_Row_Encode_Asn1c);
BENCHMARK(BM_Row_Decode_Asn1c);
BENCHMARK(BM_List_Encode_Asn1c);
BENCHMARK(BM_List_Decode_Asn1c);

// Walks both encodings as trees of identifier, length and content. They must
// match octet for octet, except a one-octet content that is 01 in ours and FF
// in DER: a true BOOLEAN. An ENUMERATED or INTEGER cannot pass for one: a
// value FF takes two content octets in DER.
bool SameButTrueBooleans(const std::vector<uint8_t>& ours, const std::vector<uint8_t>& theirs, size_t& booleans,
                         std::string& why) {
  if (ours.size() != theirs.size()) {
    why = "lengths " + std::to_string(ours.size()) + " and " + std::to_string(theirs.size());
    return false;
  }
  // A constructed value's content is walked as the values inside it.
  size_t pos = 0;
  while (pos < ours.size()) {
    uint8_t identifier = ours[pos];
    if (theirs[pos] != identifier) break;
    ++pos;
    size_t length = ours[pos];
    size_t fieldEnd = pos + 1;
    if (length & 0x80) {
      fieldEnd += length & 0x7F;
      length = 0;
      for (size_t i = pos + 1; i < fieldEnd; ++i) length = (length << 8) | ours[i];
    }
    if (!std::equal(ours.begin() + static_cast<ptrdiff_t>(pos), ours.begin() + static_cast<ptrdiff_t>(fieldEnd),
                    theirs.begin() + static_cast<ptrdiff_t>(pos)))
      break;
    pos = fieldEnd;
    if (identifier & 0x20) continue;
    for (size_t i = pos; i < pos + length; ++i) {
      if (ours[i] == theirs[i]) continue;
      if (length != 1 || ours[i] != 0x01 || theirs[i] != 0xFF) {
        why = "content differs at octet " + std::to_string(i);
        return false;
      }
      ++booleans;
    }
    pos += length;
  }
  if (pos != ours.size()) {
    why = "identifier or length differs at octet " + std::to_string(pos);
    return false;
  }
  return true;
}

template <class Peer, class Ours>
bool CheckSameOctets(const char* name, const Peer& peer, const Ours& ours) {
  std::vector<uint8_t> theirs(kPeerBufferSize);
  ptrdiff_t length = peer.Encode(theirs.data(), theirs.size());
  if (length < 0) {
    std::fprintf(stderr, "%s: asn1c could not encode\n", name);
    return false;
  }
  theirs.resize(static_cast<size_t>(length));
  std::vector<uint8_t> mine = EncodeToBytes(ours);
  size_t booleans = 0;
  std::string why;
  if (!SameButTrueBooleans(mine, theirs, booleans, why)) {
    std::fprintf(stderr, "%s: the encoders disagree: %s\n", name, why.c_str());
    return false;
  }
  std::printf("%s: %zu octets, the same on both sides but for %zu true BOOLEANs (01 here, FF in DER)\n", name,
              mine.size(), booleans);
  return true;
}

bool CheckPeer() {
  return CheckSameOctets("row", Asn1c::Row(BridgeRow()), *OurRow(BridgeRow())) &&
         CheckSameOctets("list", Asn1c::List(RowList()), *OurList(RowList()));
}

#else

bool CheckPeer() {
  std::printf("asn1c was not found when this bench was configured: the codec is measured alone\n");
  return true;
}

#endif

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!CheckPeer()) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
