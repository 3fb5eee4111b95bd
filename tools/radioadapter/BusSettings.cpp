/*
 * Fills BusSettings from the Orx element of the settings file. OrxId gives the bridge id, which is
 * 0 when absent, and each Transports key that is present replaces the struct's default. If the
 * file cannot be loaded, has no Orx element, or any std::exception is thrown while reading, the
 * result is nullopt, and the reason is written to error only when error is non-null.
 */
#include "tools/radioadapter/BusSettings.h"

#include <exception>
#include <filesystem>

#include "foundation/LocalConfig.h"

namespace Orx::Tools {

std::optional<BusSettings> ReadBusSettings(const std::string& path, std::string* error) {
  try {
    auto root = std::make_shared<Orx::Service::LocalConfig::LocalConfig>();
    if (!root->LoadFromFile(std::filesystem::path(path).wstring())) {
      if (error) *error = "cannot read " + path;
      return std::nullopt;
    }
    auto orx = root->GetChild("Orx");
    if (!orx) {
      if (error) *error = "no Orx element in " + path;
      return std::nullopt;
    }
    BusSettings s;
    s.bridgeId = orx->Get<unsigned int>("OrxId", 0);
    // Without a Transports element, every transport setting keeps its default.
    if (auto transports = orx->GetChild("Transports")) {
      s.brokerAddress = transports->Get<std::string>("unicast_server_address", s.brokerAddress);
      // Port 0 would send every call message nowhere: refused as -1 is.
      if (transports->GetChild("unicast_udp_port")) s.brokerPort = transports->GetRequiredPort("unicast_udp_port");
      s.multicastGroup = transports->Get<std::string>("udp_multicast_address", s.multicastGroup);
      s.multicastStartingPort = transports->Get<unsigned short>("multicast_starting_port", s.multicastStartingPort);
    }
    return s;
  } catch (const std::exception& e) {
    if (error) *error = path + ": " + e.what();
    return std::nullopt;
  }
}

}  // namespace Orx::Tools
