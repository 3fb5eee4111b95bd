#include <gtest/gtest.h>

#include "fuzz/codec/TestRecords.h"
#include "tests/connectivity/codec/GenconfOracle.h"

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

}  // namespace
}  // namespace Orx::Codec::Testing
