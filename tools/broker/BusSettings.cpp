#include "tools/broker/BusSettings.h"

#include "foundation/LocalConfigManager.h"

BusSettings ReadBusSettings(Orx::Common::TreeConfig& transports) {
  BusSettings settings;
  settings.unicastAddress = transports.Get<std::string>("unicast_server_address", settings.unicastAddress);
  // Read as the services read it: a port they refuse sends them to the
  // default, where the broker must then listen too.
  settings.unicastPort =
      transports.GetPortOrReport("unicast_udp_port", settings.unicastPort, "using 7999").value_or(settings.unicastPort);
  settings.multicastAddress = transports.Get<std::string>("udp_multicast_address", settings.multicastAddress);
  settings.multicastStartingPort =
      transports.Get<unsigned short>("multicast_starting_port", settings.multicastStartingPort);
  return settings;
}

BusSettings LoadBusSettings(const std::wstring& settingsPath) {
  using Orx::Service::LocalConfig::LocalConfigManager;
  const std::shared_ptr<LocalConfigManager> manager = LocalConfigManager::GetInstance();
  if (!settingsPath.empty()) manager->SetFileName(settingsPath);
  manager->LoadReadOnly();
  return ReadBusSettings(*manager->GetConfig()->GetOrCreateChild("Orx")->GetOrCreateChild("Transports"));
}
