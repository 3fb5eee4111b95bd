#include "connectivity/client/routing/DeviceEntry.h"

namespace Orx::Zyl {

uint8_t StatusTransitionCode(uint32_t oldStatus, uint32_t newStatus) {
  // Old status down, new status across; 0 on the diagonal (no change).
  static constexpr uint8_t kCodes[4][4] = {
      {0, 4, 5, 12},
      {2, 0, 3, 8},
      {7, 6, 0, 10},
      {13, 9, 11, 0},
  };
  if (oldStatus > 3 || newStatus > 3 || oldStatus == newStatus) return 1;
  return kCodes[oldStatus][newStatus];
}

}  // namespace Orx::Zyl
