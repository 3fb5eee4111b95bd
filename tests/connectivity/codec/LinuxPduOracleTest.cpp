/*
 * Checks each PDU class against OpenSSL through CheckAgainstOpenssl, one call per class. A
 * separate test gives PropertyTableListPDU extra arguments, which per its name cover several rows
 * and redundancy records.
 */
#include <gtest/gtest.h>

#include "connectivity/codec/DecodePdu.h"
#include "connectivity/codec/DeviceRecords.h"
#include "connectivity/codec/RolePdus.h"
#include "tests/connectivity/codec/GenconfOracle.h"

namespace Orx::Codec::Testing {
namespace {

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
