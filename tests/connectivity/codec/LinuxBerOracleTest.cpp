#include <gtest/gtest.h>

#include <type_traits>

#include "fuzz/codec/TestRecords.h"
#include "tests/connectivity/codec/GenconfOracle.h"

namespace Orx::Codec::Testing {
namespace {

template <class T>
void CheckAgainstOpenssl(uint64_t seed, int rounds) {
  GenconfOracle oracle(seed);
  for (int round = 0; round < rounds; ++round) {
    T value;
    oracle.Randomize(value);
    std::string config = oracle.Describe(value);
    SCOPED_TRACE(config);
    Octets ours = EncodeOctets(value);
    Octets theirs = oracle.Build(config);
    ASSERT_FALSE(theirs.empty());
    EXPECT_EQ(ToHex(ours), ToHex(theirs));
    bool valid = false;
    auto decoded = DecodeOctets<T>(theirs, &valid);
    EXPECT_TRUE(valid);
    EXPECT_TRUE(AsnMembersEqual(*decoded, value));
    // dumpasn1 holds a top-level BOOLEAN to DER's 00 or FF; BER takes any
    // non-zero octet, and inside records dumpasn1 does not look.
    if (!std::is_same_v<T, MBool>) EXPECT_TRUE(oracle.DumpAsn1Clean(ours));
  }
}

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

}  // namespace
}  // namespace Orx::Codec::Testing
