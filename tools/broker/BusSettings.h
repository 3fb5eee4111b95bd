#pragma once
// Where the message bus lives, as the "Transports" node of the settings file
// gives it to every service.

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/TreeConfig.h"

struct BusSettings {
  std::string unicastAddress = "localhost";
  uint16_t unicastPort = 7999;
  std::string multicastAddress = "239.254.42.96";
  uint16_t multicastStartingPort = 8000;

  // The UDP port of a category's multicast: the starting port plus the
  // category number minus one.
  uint16_t MulticastPort(uint32_t category) const {
    return static_cast<uint16_t>(multicastStartingPort + category - 1);
  }
};

// Reads the keys of the "Transports" node, with the services' defaults.
BusSettings ReadBusSettings(Orx::Common::TreeConfig& transports);

// Loads the settings file read-only ("" for the configuration manager's own
// default) and reads its "Orx.Transports" node.
BusSettings LoadBusSettings(const std::wstring& settingsPath);
