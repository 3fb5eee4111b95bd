// The row validators against one table of rows: gateways of each type with
// and without attributes, each location-report setting, replicator on and
// off, and rows that are no gateway.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>
#include <string>

#include "connectivity/client/manager/DevicePropertyValidators.h"
#include "tests/connectivity/client/manager/RepeaterTestSupport.h"

namespace zyl_test {
namespace {

struct RowCase {
  const char* name;
  uint32_t type;
  uint32_t status;
  bool attributes;
  bool slot1, slot2, replicator;
  uint32_t radioId;
  // What the row's summary holds; gateway false: no summary at all.
  bool gateway;
  VahtGatewaySummary summary;
};

constexpr DeviceId kId = MakeDeviceId(37, 4, 5, 1);
constexpr uint32_t kIp = 0x0A000102;
constexpr uint16_t kBase = 50100;

VahtGatewaySummary Summary(uint32_t kind, uint32_t radioId, uint32_t reports, bool replicator) {
  return {kind, kIp, kBase + 2, 37, radioId, reports, replicator};
}

std::unique_ptr<DevicePropertyTablePDU> Build(const RowCase& c) {
  std::unique_ptr<DevicePropertyTablePDU> row(NewRow(kId, c.type, kIp, kBase));
  row->m_dptPayload.m_deviceStatus.setValue(c.status);
  if (c.attributes) {
    auto* vaht = new Orx::Codec::VahtAttributes;
    vaht->m_radioId.setValue(c.radioId);
    vaht->m_csbkLocReportRequestedSlot1.setValue(c.slot1);
    vaht->m_csbkLocReportRequestedSlot2.setValue(c.slot2);
    vaht->m_activeReplicator.setValue(c.replicator);
    row->m_dptPayload.m_vahtAttributes.addMember(vaht);
  }
  return row;
}

const RowCase kRows[] = {
    {"type 2, no reports", 2, 1, true, false, false, false, 11, true, Summary(0, 11, 0, false)},
    {"type 3, slot 1", 3, 1, true, true, false, false, 12, true, Summary(1, 12, 1, false)},
    {"type 4, slot 2, replicator", 4, 0, true, false, true, true, 13, true, Summary(2, 13, 2, true)},
    {"type 8, both slots", 8, 1, true, true, true, false, 14, true, Summary(3, 14, 3, false)},
    {"type 9, both, replicator", 9, 1, true, true, true, true, 15, true, Summary(4, 15, 3, true)},
    // Without attributes: radio id 0, no reports, no replicator.
    {"type 3 without attributes", 3, 1, false, false, false, false, 0, true, Summary(1, 0, 0, false)},
    {"type 9 without attributes", 9, 1, false, false, false, false, 0, true, Summary(4, 0, 0, false)},
    {"type 10 with attributes", 10, 1, true, true, true, true, 11, false, {}},
    {"type 1, active", 1, 1, false, false, false, false, 0, false, {}},
    {"type 1, inactive", 1, 0, false, false, false, false, 0, false, {}},
};

struct ValidatorCase {
  std::string name;
  std::shared_ptr<IDevicePropertyValidator> validator;
  // Whether a row matches: from the row for the non-gateway validators, from
  // the gateway's summary for the others (never for a row that is no gateway).
  bool gatewayOnly;
  std::function<bool(const RowCase&, const VahtGatewaySummary&)> expected;
};

std::vector<ValidatorCase> Validators() {
  std::vector<ValidatorCase> v = {
      {"type 2", std::make_shared<DeviceTypeValidator>(2), false,
       [](const RowCase& c, const VahtGatewaySummary&) { return c.type == 2; }},
      {"type 10", std::make_shared<DeviceTypeValidator>(10), false,
       [](const RowCase& c, const VahtGatewaySummary&) { return c.type == 10; }},
      {"active wov", std::make_shared<ActiveWOVValidator>(), false,
       [](const RowCase& c, const VahtGatewaySummary&) { return c.type == 1 && c.status == 1; }},
      {"radio id 12", std::make_shared<RadioIdValidator>(12), true,
       [](const RowCase&, const VahtGatewaySummary& s) { return s.radioId == 12; }},
      {"radio id 0", std::make_shared<RadioIdValidator>(0), true,
       [](const RowCase&, const VahtGatewaySummary& s) { return s.radioId == 0; }},
  };
  for (bool value : {false, true}) {
    const std::string suffix = value ? " true" : " false";
    const auto reports = [value](uint32_t a, uint32_t b) {
      return [value, a, b](const RowCase&, const VahtGatewaySummary& s) {
        return (s.locationReports == a || s.locationReports == b) == value;
      };
    };
    v.push_back({"no reports" + suffix, std::make_shared<CsbkLocReportRequestedNoneValidator>(value), true, reports(0, 0)});
    v.push_back({"slot 1" + suffix, std::make_shared<CsbkLocReportRequestedSlot1Validator>(value), true, reports(1, 3)});
    v.push_back({"slot 2" + suffix, std::make_shared<CsbkLocReportRequestedSlot2Validator>(value), true, reports(2, 3)});
    v.push_back({"both slots" + suffix, std::make_shared<CsbkLocReportRequestedSlot1AndSlot2Validator>(value), true,
                 reports(3, 3)});
    v.push_back({"replicator" + suffix, std::make_shared<ActiveReplicatorValidator>(value), true,
                 [value](const RowCase&, const VahtGatewaySummary& s) { return s.activeReplicator == value; }});
  }
  return v;
}

TEST(ZylDevicePropertyValidatorTest, EachValidatorOnEveryRow) {
  // A caller's summary; a gateway row without attributes leaves its radio
  // id, reports and replicator as they are.
  const VahtGatewaySummary given{9, 9, 9, 9, 9, 9, true};
  const std::vector<ValidatorCase> validators = Validators();
  for (const RowCase& c : kRows) {
    const auto row = Build(c);
    VahtGatewaySummary filled = c.summary;
    if (c.gateway && !c.attributes) {
      filled.radioId = given.radioId;
      filled.locationReports = given.locationReports;
      filled.activeReplicator = given.activeReplicator;
    }
    for (const ValidatorCase& v : validators) {
      SCOPED_TRACE(std::string(c.name) + " / " + v.name);
      const bool applies = !v.gatewayOnly || c.gateway;
      // The one-argument form works on a zeroed summary of its own.
      EXPECT_EQ(v.validator->Matches(*row), applies && v.expected(c, c.summary));
      VahtGatewaySummary summary = given;
      EXPECT_EQ(v.validator->Matches(*row, summary), applies && v.expected(c, filled));
      EXPECT_EQ(summary, v.gatewayOnly && c.gateway ? filled : given);
    }
  }
}

}  // namespace
}  // namespace zyl_test
