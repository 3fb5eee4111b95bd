#include "connectivity/client/routing/DeviceEntry.h"

namespace Orx::Zyl {

StatusTransition StatusTransitionCode(uint32_t oldStatus, uint32_t newStatus) {
  // Old status down, new status across, in the order of DeviceStatusValue;
  // the diagonal (no change) is never read.
  static constexpr StatusTransition kCodes[4][4] = {
      {kRowChanged, kInactiveToActive, kInactiveToStandby, kInactiveToDegraded},
      {kActiveToInactive, kRowChanged, kActiveToStandby, kActiveToDegraded},
      {kStandbyToInactive, kStandbyToActive, kRowChanged, kStandbyToDegraded},
      {kDegradedToInactive, kDegradedToActive, kDegradedToStandby, kRowChanged},
  };
  if (oldStatus > kStatusDegraded || newStatus > kStatusDegraded || oldStatus == newStatus) return kRowChanged;
  return kCodes[oldStatus][newStatus];
}

}  // namespace Orx::Zyl
