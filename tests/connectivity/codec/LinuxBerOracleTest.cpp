/*
 * Compares the codec with outside readers reached through GenconfOracle. CheckAgainstOpenssl
 * covers record and leaf classes, dumpasn1 output is parsed to learn which bits a BIT STRING
 * holds, and OpenSSL's accept or refuse verdict on nested encodings is matched against each holder
 * class's valid flag.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "fuzz/codec/TestRecords.h"
#include "tests/connectivity/codec/GenconfOracle.h"
#include "tests/connectivity/codec/HostileEncodings.h"

namespace Orx::Codec::Testing {
namespace {

TEST(LinuxBerOracleTest, RecordsMatchOpenssl) {
  CheckAgainstOpenssl<LeafSequence>(20, 12);
  CheckAgainstOpenssl<LeafSet>(21, 4);
  CheckAgainstOpenssl<SmallSetList>(22, 4);
}

TEST(LinuxBerOracleTest, LeavesMatchOpenssl) {
  CheckAgainstOpenssl<MInt>(23, 3);
  CheckAgainstOpenssl<OPCODE>(24, 3);
  CheckAgainstOpenssl<MBool>(25, 3);
  CheckAgainstOpenssl<MBitstring>(26, 3);
  CheckAgainstOpenssl<DynamicConfig>(27, 3);
  CheckAgainstOpenssl<MUTF8String>(28, 3);
}

// The bits dumpasn1 reads from a top-level BIT STRING: it prints the last
// bit first ('100000000010'B holds bits 1 and 11).
std::vector<int> DumpAsn1Bits(GenconfOracle& oracle, const Octets& octets) {
  // Takes the digits between the first quote and the following 'B. The last digit is bit 0, so the
  // digits are read from the end. If no quoted string is found, the dump must say that no bits are
  // set, and an empty list is returned.
  const std::string text = oracle.DumpAsn1(octets);
  std::vector<int> bits;
  const size_t open = text.find('\'');
  // Without an opening quote, close is npos as well, so both cases take the no-bits branch.
  const size_t close = open == std::string::npos ? open : text.find("'B", open + 1);
  if (close == std::string::npos) {
    EXPECT_NE(text.find("no bits set"), std::string::npos) << text;
    return bits;
  }
  const std::string digits = text.substr(open + 1, close - open - 1);
  for (size_t i = 0; i < digits.size(); ++i)
    if (digits[digits.size() - 1 - i] == '1') bits.push_back(static_cast<int>(i));
  return bits;
}

// Lists the set bits among the first 64 as indices, the same form DumpAsn1Bits returns.
std::vector<int> SetBits(const MBitstring& bits) {
  std::vector<int> set;
  for (int bit = 0; bit < 64; ++bit)
    if (bits.GetBit(bit)) set.push_back(bit);
  return set;
}

TEST(LinuxBerOracleTest, ReceivedBitsAreTheBitsDumpasn1Reads) {
  GenconfOracle oracle(29);
  for (const PaddedBits& c : PaddedBitCases()) {
    // Only cases marked legal are given to dumpasn1 here.
    if (!c.legal) continue;
    SCOPED_TRACE(c.name);
    const Octets received = FromHex(c.encoding);
    EXPECT_EQ(DumpAsn1Bits(oracle, received), c.bits);
    auto named = DecodeOctets<DynamicConfig>(received);
    auto plain = DecodeOctets<MBitstring>(received);
    EXPECT_EQ(SetBits(*named), DumpAsn1Bits(oracle, received));
    EXPECT_EQ(SetBits(*plain), DumpAsn1Bits(oracle, received));
    // What is written back carries the same bits for the independent reader.
    EXPECT_EQ(DumpAsn1Bits(oracle, EncodeOctets(*named)), c.bits);
    EXPECT_EQ(DumpAsn1Bits(oracle, EncodeOctets(*plain)), c.bits);
  }
}

// OpenSSL's verdict must equal the case's valid flag, and so must the codec's. valid starts as the
// opposite of the expected result, so a decoder that never writes it fails.
TEST(LinuxBerOracleTest, WhatRunsPastItsHolderIsRefusedAsByOpenssl) {
  GenconfOracle oracle(38);
  for (const Nesting& c : NestingCases()) {
    SCOPED_TRACE(c.name);
    const Octets octets = FromHex(c.encoding);
    EXPECT_EQ(oracle.OpensslParses(octets), c.valid);
    bool valid = !c.valid;
    switch (c.holder) {
      case Holder::SequenceList: DecodeOctets<SequenceList>(octets, &valid); break;
      case Holder::LeafSequence: DecodeOctets<LeafSequence>(octets, &valid); break;
      case Holder::LeafSet: DecodeOctets<LeafSet>(octets, &valid); break;
      case Holder::SmallSetList: DecodeOctets<SmallSetList>(octets, &valid); break;
    }
    EXPECT_EQ(valid, c.valid);
  }
}

}  // namespace
}  // namespace Orx::Codec::Testing
