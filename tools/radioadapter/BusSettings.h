#pragma once
// The bus settings of the stand-ins, read from the same settings file as the
// services: the bridge id ("OrxId") and the "Transports" keys.

#include <cstdint>
#include <optional>
#include <string>

namespace Orx::Tools {

struct BusSettings {
  uint32_t bridgeId = 0;
  std::string brokerAddress = "localhost";
  uint16_t brokerPort = 7999;
  std::string multicastGroup = "239.254.42.96";
  uint16_t multicastStartingPort = 8000;

  // The multicast port of a registration category (3 for BaseCall: 8002).
  uint16_t CategoryPort(unsigned category) const {
    return static_cast<uint16_t>(multicastStartingPort + category - 1);
  }
};

// Nothing, with the reason, when the file cannot be read or has no "Orx".
std::optional<BusSettings> ReadBusSettings(const std::string& path, std::string* error);

}  // namespace Orx::Tools
