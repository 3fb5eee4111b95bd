#pragma once
// Predicates over one device-table row: a device type, a gateway's radio id,
// its location-report settings or replicator flag, the active WOV
// application. The gateway validators also give a summary of the gateway
// row they looked at.

#include <cstdint>

#include "connectivity/client/routing/ZylUnits.h"

namespace Orx::Zyl {

// What a gateway row says of its gateway.
struct VahtGatewaySummary {
  uint32_t kind = 0;  // 0 type 2, 1 type 3, 2 type 4, 3 type 8, 4 type 9
  uint32_t address = 0;
  uint16_t port = 0;  // the application port
  uint32_t siteId = 0;
  uint32_t radioId = 0;
  uint32_t locationReports = 0;  // 1 slot 1, 2 slot 2, 3 both, 0 none
  bool activeReplicator = false;

  bool operator==(const VahtGatewaySummary&) const = default;
};

class IDevicePropertyValidator {
 public:
  using Row = Codec::DevicePropertyTablePDU;

  virtual ~IDevicePropertyValidator() = default;
  virtual bool Matches(const Row& row) const = 0;
  // The gateway validators fill the summary, then test it; the others leave it.
  virtual bool Matches(const Row& row, VahtGatewaySummary& summary) const { return Matches(row); }
};

class DeviceTypeValidator final : public IDevicePropertyValidator {
 public:
  explicit DeviceTypeValidator(int type) : m_type(type) {}
  using IDevicePropertyValidator::Matches;
  bool Matches(const Row& row) const override;

 private:
  int m_type;
};

class ActiveWOVValidator final : public IDevicePropertyValidator {
 public:
  using IDevicePropertyValidator::Matches;
  bool Matches(const Row& row) const override;
};

// A validator of gateway rows: false for any other row, else a test of its summary.
class GatewayValidator : public IDevicePropertyValidator {
 public:
  // A summary of a gateway row; false, leaving the summary, for another row.
  static bool Summarize(const Row& row, VahtGatewaySummary& summary);

  bool Matches(const Row& row) const final;
  bool Matches(const Row& row, VahtGatewaySummary& summary) const final;

 protected:
  virtual bool Test(const VahtGatewaySummary& summary) const = 0;
};

class RadioIdValidator final : public GatewayValidator {
 public:
  explicit RadioIdValidator(uint32_t radioId) : m_radioId(radioId) {}

 protected:
  bool Test(const VahtGatewaySummary& summary) const override { return summary.radioId == m_radioId; }

 private:
  uint32_t m_radioId;
};

// A location-report or replicator setting compared with the value it was built with.
template <bool (*Setting)(const VahtGatewaySummary&)>
class GatewaySettingValidator final : public GatewayValidator {
 public:
  explicit GatewaySettingValidator(bool value) : m_value(value) {}

 protected:
  bool Test(const VahtGatewaySummary& summary) const override { return Setting(summary) == m_value; }

 private:
  bool m_value;
};

namespace GatewaySettings {
inline bool NoReports(const VahtGatewaySummary& s) { return s.locationReports == 0; }
inline bool Slot1Reports(const VahtGatewaySummary& s) { return s.locationReports == 1 || s.locationReports == 3; }
inline bool Slot2Reports(const VahtGatewaySummary& s) { return s.locationReports == 2 || s.locationReports == 3; }
inline bool BothReports(const VahtGatewaySummary& s) { return s.locationReports == 3; }
inline bool ActiveReplicator(const VahtGatewaySummary& s) { return s.activeReplicator; }
}  // namespace GatewaySettings

using CsbkLocReportRequestedNoneValidator = GatewaySettingValidator<&GatewaySettings::NoReports>;
using CsbkLocReportRequestedSlot1Validator = GatewaySettingValidator<&GatewaySettings::Slot1Reports>;
using CsbkLocReportRequestedSlot2Validator = GatewaySettingValidator<&GatewaySettings::Slot2Reports>;
using CsbkLocReportRequestedSlot1AndSlot2Validator = GatewaySettingValidator<&GatewaySettings::BothReports>;
using ActiveReplicatorValidator = GatewaySettingValidator<&GatewaySettings::ActiveReplicator>;

}  // namespace Orx::Zyl
