#pragma once
// The device snapshot and the device-id iterator behind the handles of the C
// interface: made from the routing service's tables at the moment of the
// call, owned by the caller afterwards, no lock (one thread at a time).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "connectivity/client/routing/DeviceId.h"
#include "connectivity/client/routing/ZylUnits.h"
#include "connectivity/client/zylapi.h"

// One device's row turned into named attributes. The three maps hold every
// attribute name from construction on; filling never adds a name, so a name
// outside them is answered 0, false or null.
struct ZylDevice {
  ZylDevice();

  // From one copy of the device's row and the port record computed from that
  // same copy, so that the two cannot come from different lists.
  static std::unique_ptr<ZylDevice> FromRow(const Orx::Codec::DevicePropertyTablePDU& row, Orx::Zyl::DeviceId id,
                                            const Orx::Zyl::DevicePorts& ports);

  uint32_t address = 0;
  std::map<std::string, bool, std::less<>> bools;
  std::map<std::string, uint32_t, std::less<>> numbers;
  std::map<std::string, std::string, std::less<>> texts;
};

// The device ids of the tables at the moment it was made.
struct ZylDeviceIdIterator {
  std::vector<Orx::Zyl::DeviceId> ids;
  std::size_t position = 0;
};
