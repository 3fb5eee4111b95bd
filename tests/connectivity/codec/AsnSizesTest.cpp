// The size pass and its notes: lengths of constructed values across the
// length forms, long lists of nested records whose notes outgrow the inline
// part, and the allocations an encoding makes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "connectivity/codec/DeviceRecords.h"
#include "fuzz/codec/TestRecords.h"
#include "tests/connectivity/codec/CodecTestSupport.h"

namespace {

// Counted only while a test asks; the codec's own allocations go through
// these in every build (the Windows build links the C++ runtime statically).
std::atomic<bool> counting{false};
std::atomic<int> allocations{0};

void* Allocate(std::size_t size) {
  if (counting) ++allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace Orx::Codec::Testing {
namespace {

Octets Header(uint8_t identifier, uint32_t length) {
  Octets out(6);
  out[0] = identifier;
  uint8_t* pos = out.data() + 1;
  WriteLength(length, pos);
  out.resize(static_cast<size_t>(pos - out.data()));
  return out;
}

void Append(Octets& to, const Octets& octets) { to.insert(to.end(), octets.begin(), octets.end()); }

// An element of 7 + k octets: 31 LL 81 k (k octets) 82 01 00.
std::unique_ptr<SmallSet> ElementOf(uint32_t k) {
  auto element = std::make_unique<SmallSet>();
  // The top bit of the first octet clear: no leading 00.
  element->m_first.setValue(uint64_t{1} << (8 * k - 2));
  return element;
}

TEST(AsnSizesTest, ListLengthsTakeEveryLengthForm) {
  const uint32_t contentLengths[] = {0, 8, 127, 128, 255, 256, 65535, 65536};
  for (uint32_t content : contentLengths) {
    SCOPED_TRACE(content);
    // 8-octet elements, and one of 8 to 15 octets for the remainder.
    SmallSetList list;
    Octets want;
    for (uint32_t left = content; left > 0;) {
      uint32_t k = left >= 16 ? 1 : left - 7;
      auto element = ElementOf(k);
      Append(want, EncodeOctets(*element));
      left -= 7 + k;
      list.addMember(std::move(element));
    }
    Octets header = Header(0x30, content);
    want.insert(want.begin(), header.begin(), header.end());
    Octets got = EncodeOctets(list);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
    EXPECT_EQ(list.EncodedSize(), got.size());
    bool valid = false;
    EXPECT_TRUE(DecodeOctets<SmallSetList>(got, &valid)->IsEqual(list));
    EXPECT_TRUE(valid);
  }
}

// Rows of every kind: a nested list in some, in none, or in both lists.
std::unique_ptr<DevicePropertyTablePDU> Row(uint32_t i) {
  auto pdu = std::make_unique<DevicePropertyTablePDU>();
  SetDescriptor(pdu->m_descriptor, 1, Opcode::kDevicePropertyTable, 16 * i, kProtocolVersion);
  DevicePropertyTable& row = pdu->m_dptPayload;
  row.m_wanIPAddress.setValue(0x0A000000 + i);
  row.m_serialNumber.setValue(std::string(i % 200, 'x').c_str());
  row.m_dynamicConfig.Allocate(13);
  row.m_dynamicConfig.SetBit(static_cast<int>(i % 13));
  if (i % 3 != 0) {
    auto vaht = std::make_unique<VahtAttributes>();
    vaht->m_radioId.setValue(i);
    row.m_vahtAttributes.addMember(std::move(vaht));
  }
  if (i % 2 != 0) row.m_orxAttributes.addMember(std::make_unique<OrxAttributes>());
  return pdu;
}

TEST(AsnSizesTest, LongListsOfNestedRecordsWriteEachLengthInPlace) {
  // About five notes per row: 12 rows stay inline, 250 and 1000 rows move to
  // the heap and grow.
  for (uint32_t rows : {0u, 12u, 250u, 1000u}) {
    SCOPED_TRACE(rows);
    PropertyTableListPDU list;
    SetDescriptor(list.m_descriptor, 0, Opcode::kPropertyTableList4, 1, kProtocolVersion);
    Octets rowOctets, redundancyOctets;
    for (uint32_t i = 0; i < rows; ++i) {
      auto row = Row(i);
      Append(rowOctets, EncodeOctets(*row));
      list.m_dptList.addMember(std::move(row));
    }
    for (uint32_t i = 0; i < rows % 7; ++i) {
      auto info = std::make_unique<RedundantIntermediaryInfo>();
      info->m_serverID.setValue(i);
      Append(redundancyOctets, EncodeOctets(*info));
      list.m_redundancyList.addMember(std::move(info));
    }
    Octets body = FromHex(MemberHex(list.m_descriptor, 0));
    Append(body, Header(0xA1, static_cast<uint32_t>(rowOctets.size())));
    Append(body, rowOctets);
    Append(body, Header(0xA2, static_cast<uint32_t>(redundancyOctets.size())));
    Append(body, redundancyOctets);
    Octets want = Header(0x30, static_cast<uint32_t>(body.size()));
    Append(want, body);
    Octets got = EncodeOctets(list);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
    EXPECT_EQ(list.EncodedSize(), got.size());
  }
}

int AllocationsOfEncoding(const MASNType& value) {
  uint32_t length = 0;
  allocations = 0;
  counting = true;
  AsnBuffer buffer = value.Encode(&length);
  counting = false;
  return allocations;
}

TEST(AsnSizesTest, EncodingARowAllocatesOnlyItsOutput) {
  EXPECT_EQ(AllocationsOfEncoding(*Row(1)), 1);
  // About 1,500 notes: the output and two steps of the notes' growth.
  PropertyTableListPDU list;
  for (uint32_t i = 0; i < 300; ++i) list.m_dptList.addMember(Row(i));
  EXPECT_EQ(AllocationsOfEncoding(list), 3);
}

}  // namespace
}  // namespace Orx::Codec::Testing
