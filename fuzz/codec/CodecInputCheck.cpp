#include "fuzz/codec/CodecInputCheck.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "connectivity/codec/DecodePdu.h"
#include "connectivity/codec/DeviceRecords.h"
#include "connectivity/codec/RolePdus.h"
#include "fuzz/codec/TestRecords.h"

namespace Orx::Codec::Fuzz {
namespace {

using Testing::LeafSequence;
using Testing::LeafSet;
using Testing::SmallSetList;

// Above this size only a sample of the prefixes is decoded, so that one input
// stays fast.
constexpr uint32_t kAllPrefixesUpTo = 256;
constexpr uint32_t kSampledPrefixes = 64;

template <class T>
bool Equal(const T& a, const T& b) {
  return AsnMembersEqual(a, b);
}

template <class T>
std::unique_ptr<T> DecodeAs(const uint8_t* data, uint32_t size, bool& valid) {
  // An exact-size copy, so that a read past the end is a sanitizer report.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(copy.get(), data, size);
  AsnDecodeCursor cursor(size);
  auto value = std::make_unique<T>();
  value->DecodeFrom(copy.get(), cursor);
  valid = cursor.IsValid();
  return value;
}

std::vector<uint32_t> PrefixLengths(uint32_t size) {
  std::vector<uint32_t> lengths;
  if (size <= kAllPrefixesUpTo) {
    for (uint32_t k = 0; k < size; ++k) lengths.push_back(k);
    return lengths;
  }
  for (uint32_t i = 0; i < kSampledPrefixes; ++i) lengths.push_back(static_cast<uint32_t>(uint64_t{size} * i / kSampledPrefixes));
  for (uint32_t k = size - 8; k < size; ++k) lengths.push_back(k);
  return lengths;
}

template <class T>
std::string Check(const char* name, const uint8_t* data, uint32_t size) {
  bool valid = false;
  auto value = DecodeAs<T>(data, size, valid);
  if (!valid) return {};
  std::string failure = std::string(name) + ": ";

  uint32_t n1 = 0;
  AsnBuffer e1 = value->Encode(&n1, 0);
  auto again = DecodeAs<T>(e1.get(), n1, valid);
  if (!valid) return failure + "its encoding does not decode";
  uint32_t n2 = 0;
  AsnBuffer e2 = again->Encode(&n2, 0);
  if (n2 != n1 || !std::equal(e1.get(), e1.get() + n1, e2.get())) return failure + "re-encoding differs";
  if (std::string bits = CompareBitStrings(*value, *again); !bits.empty()) return failure + bits;

  std::unique_ptr<T> clone(static_cast<T*>(value->Clone()));
  uint32_t n3 = 0;
  AsnBuffer e3 = clone->Encode(&n3, 0);
  if (n3 != n1 || !std::equal(e1.get(), e1.get() + n1, e3.get())) return failure + "the clone encodes differently";
  if (!Equal(*clone, *value)) return failure + "the clone is not equal";

  for (uint32_t k : PrefixLengths(n1)) {
    DecodeAs<T>(e1.get(), k, valid);
    if (valid) return failure + "a prefix of " + std::to_string(k) + " octets decodes";
  }
  return {};
}

using Checker = std::string (*)(const char*, const uint8_t*, uint32_t);

struct Target {
  const char* name;
  Checker check;
};

constexpr Target kTargets[] = {
    {"MInt", &Check<MInt>},
    {"OPCODE", &Check<OPCODE>},
    {"MBool", &Check<MBool>},
    {"MBitstring", &Check<MBitstring>},
    {"DynamicConfig", &Check<DynamicConfig>},
    {"MUTF8String", &Check<MUTF8String>},
    {"LeafSet", &Check<LeafSet>},
    {"LeafSequence", &Check<LeafSequence>},
    {"SmallSetList", &Check<SmallSetList>},
    {"Descriptor", &Check<Descriptor>},
    {"DevicePropertyTable", &Check<DevicePropertyTable>},
    {"DevicePropertyTablePDU", &Check<DevicePropertyTablePDU>},
    {"PropertyTableListPDU", &Check<PropertyTableListPDU>},
    {"RoleAssignmentPDU", &Check<RoleAssignmentPDU>},
    {"RoleNotificationPDU", &Check<RoleNotificationPDU>},
    {"AlarmStatusPDU", &Check<AlarmStatusPDU>},
    {"ConnectedClientsListPDU", &Check<ConnectedClientsListPDU>},
    {"VUZConnectionRequestPDU", &Check<VUZConnectionRequestPDU>},
    {"VUZConnectionResponsePDU", &Check<VUZConnectionResponsePDU>},
};

// The receive path: the leading descriptor alone, then DecodePdu; a PDU it
// accepts re-encodes to octets that DecodePdu accepts as the same opcode.
std::string CheckReceivePath(const uint8_t* data, uint32_t size) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(copy.get(), data, size);
  AsnDecodeCursor cursor(size);
  Descriptor descriptor;
  descriptor.DecodeLeadingMember(copy.get(), cursor);

  DecodedPdu decoded = DecodePdu(copy.get(), size);
  if (decoded.status == DecodedPdu::Status::Valid && !cursor.IsValid()) return "DecodePdu: accepts a broken descriptor";
  if (decoded.status != DecodedPdu::Status::Valid) return {};
  if (decoded.pdu->GetOpcode() != decoded.opcode) return "DecodePdu: the PDU's opcode differs";
  uint32_t n = 0;
  AsnBuffer encoding = decoded.pdu->Encode(&n, 0);
  DecodedPdu again = DecodePdu(encoding.get(), n);
  if (again.status != DecodedPdu::Status::Valid || again.opcode != decoded.opcode)
    return "DecodePdu: the re-encoded PDU is not accepted";
  return {};
}

}  // namespace

// Every bit string of a value, in member and element order.
static void CollectBitStrings(MASNType& value, std::vector<const MBitstring*>& out) {
  if (const auto* bits = dynamic_cast<const MBitstring*>(&value)) {
    out.push_back(bits);
  } else if (auto* list = dynamic_cast<MAsnSequenceOfBase*>(&value)) {
    for (size_t i = 0; i < list->count(); ++i) CollectBitStrings(list->ElementAt(i), out);
  } else {
    value.VisitMembers([&](uint32_t, const char*, MASNType& member) { CollectBitStrings(member, out); });
  }
}

// What a receiver reads from the bits must survive writing them again: a bit
// that only the first decode saw set (or only the second) would be a role
// held by one node and not by the next that forwards the row.
std::string CompareBitStrings(MASNType& first, MASNType& second) {
  std::vector<const MBitstring*> a, b;
  CollectBitStrings(first, a);
  CollectBitStrings(second, b);
  if (a.size() != b.size()) return "a bit string is lost or added by re-encoding";
  for (size_t i = 0; i < a.size(); ++i) {
    const int bits = 8 * std::max(a[i]->GetDataLength(), b[i]->GetDataLength()) + 8;
    for (int bit = 0; bit < bits; ++bit)
      if (a[i]->GetBit(bit) != b[i]->GetBit(bit))
        return "bit " + std::to_string(bit) + " of bit string " + std::to_string(i) + " changes by re-encoding";
  }
  return {};
}

std::string CheckCodecInput(const uint8_t* data, size_t size) {
  // A UDP datagram is never longer; the codec's lengths are 32 bits.
  constexpr size_t kLongestDatagram = 65507;
  if (size > kLongestDatagram) size = kLongestDatagram;
  for (const Target& target : kTargets) {
    std::string failure = target.check(target.name, data, static_cast<uint32_t>(size));
    if (!failure.empty()) return failure;
  }
  return CheckReceivePath(data, static_cast<uint32_t>(size));
}

}  // namespace Orx::Codec::Fuzz
