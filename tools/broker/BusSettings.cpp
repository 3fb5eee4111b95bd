#include "tools/broker/BusSettings.h"

#include "foundation/LocalConfigManager.h"

BusSettings ReadBusSettings(Orx::Common::TreeConfig& transports) {
  BusSettings settings;
  settings.unicastAddress = transports.Get<std::string>("unicast_server_address", settings.unicastAddress);
  settings.unicastPort = transports.Get<unsigned short>("unicast_udp_port", settings.unicastPort);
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
