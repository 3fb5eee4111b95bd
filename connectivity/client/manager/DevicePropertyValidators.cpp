/*
 * Implements the row predicates. Each gateway validator first turns the row into a summary with
 * Summarize, then applies its own Test to that summary.
 */
#include "connectivity/client/manager/DevicePropertyValidators.h"

namespace Orx::Zyl {

bool DeviceTypeValidator::Matches(const Row& row) const {
  // Casting through int64_t sign-extends the type, so -1 compares equal to the all-ones 64-bit
  // value.
  return row.m_dptPayload.m_deviceType.getValue() == static_cast<uint64_t>(static_cast<int64_t>(m_type));
}

bool ActiveWOVValidator::Matches(const Row& row) const {
  return CodecRowTraits::DeviceType(row) == kTypeWovApplication && CodecRowTraits::DeviceStatus(row) == kStatusActive;
}

bool GatewayValidator::Summarize(const Row& row, VahtGatewaySummary& summary) {
  switch (CodecRowTraits::DeviceType(row)) {
    case kTypeGateway4:
      summary.kind = 2;
      break;
    case kTypeGateway2:
      summary.kind = 0;
      break;
    case kTypeGateway3:
      summary.kind = 1;
      break;
    case kTypeGateway8:
      summary.kind = 3;
      break;
    case kTypeGateway9:
      summary.kind = 4;
      break;
    default:
      // A non-gateway row returns here before any summary field is written.
      return false;
  }
  summary.address = CodecRowTraits::Address(row);
  summary.port = ApplicationPort(CodecRowTraits::BasePort(row));
  summary.siteId = SiteIdOf(CodecRowTraits::IdOf(row));
  // Without a first VAHT attribute record, the radio id, reports and replicator fields keep the
  // values the summary came in with.
  if (const auto* vaht = row.m_dptPayload.m_vahtAttributes.at(0)) {
    summary.radioId = static_cast<uint32_t>(vaht->m_radioId.getValue());
    const bool slot1 = vaht->m_csbkLocReportRequestedSlot1.getValue() != 0;
    const bool slot2 = vaht->m_csbkLocReportRequestedSlot2.getValue() != 0;
    // Slot 1 sets bit 1 and slot 2 sets bit 2, so both requested gives 3.
    summary.locationReports = (slot1 ? 1u : 0u) | (slot2 ? 2u : 0u);
    summary.activeReplicator = vaht->m_activeReplicator.getValue() != 0;
  }
  return true;
}

bool GatewayValidator::Matches(const Row& row) const {
  // A summary of its own, zeroed: a gateway row without attributes has radio
  // id 0, no reports and no replicator rather than whatever was on the stack.
  VahtGatewaySummary summary;
  return Matches(row, summary);
}

bool GatewayValidator::Matches(const Row& row, VahtGatewaySummary& summary) const {
  // Test runs only for a gateway row, and the summary stays filled even when Test then fails.
  return Summarize(row, summary) && Test(summary);
}

}  // namespace Orx::Zyl
