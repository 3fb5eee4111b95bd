#include <gtest/gtest.h>

#include "connectivity/codec/DecodePdu.h"
#include "connectivity/codec/DeviceRecords.h"
#include "connectivity/codec/RolePdus.h"
#include "tests/connectivity/codec/GenconfOracle.h"

namespace Orx::Codec::Testing {
namespace {

template <class T>
void CheckAgainstOpenssl(uint64_t seed, int rounds, int listElements = 3, int minElements = 0) {
  GenconfOracle oracle(seed);
  for (int round = 0; round < rounds; ++round) {
    T value;
    oracle.Randomize(value, listElements, minElements);
    std::string config = oracle.Describe(value);
    SCOPED_TRACE(config);
    Octets ours = EncodeOctets(value);
    Octets theirs = oracle.Build(config);
    ASSERT_FALSE(theirs.empty());
    EXPECT_EQ(ToHex(ours), ToHex(theirs));
    bool valid = false;
    auto decoded = DecodeOctets<T>(theirs, &valid);
    EXPECT_TRUE(valid);
    EXPECT_TRUE(decoded->IsEqual(value));
    EXPECT_TRUE(oracle.DumpAsn1Clean(ours));
  }
}

TEST(LinuxPduOracleTest, EveryPduClassMatchesOpenssl) {
  CheckAgainstOpenssl<DevicePropertyTablePDU>(30, 3);
  CheckAgainstOpenssl<RoleAssignmentPDU>(31, 2);
  CheckAgainstOpenssl<RoleNotificationPDU>(32, 2);
  CheckAgainstOpenssl<AlarmStatusPDU>(33, 2);
  CheckAgainstOpenssl<ConnectedClientsListPDU>(34, 2);
  CheckAgainstOpenssl<VUZConnectionRequestPDU>(35, 2);
  CheckAgainstOpenssl<VUZConnectionResponsePDU>(36, 2);
}

TEST(LinuxPduOracleTest, ListsOfSeveralRowsAndRedundancyRecordsMatchOpenssl) {
  CheckAgainstOpenssl<PropertyTableListPDU>(37, 2, 4, 2);
}

}  // namespace
}  // namespace Orx::Codec::Testing
