#pragma once
// The parameters from which one context is built, behind the launcher handle
// of the C interface. Stored unchecked, each cut to its width; meaning is
// given to them only when a context is built. No lock: one thread at a time.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "connectivity/client/routing/DeviceId.h"
#include "connectivity/client/zylapi.h"

struct ZylLauncher {
  // Flags.
  bool primaryIntermediary = false;
  bool alternateIntermediary = false;
  bool dataRevert = false;
  bool votingReceiver = false;
  bool noRf = false;
  bool phoneGateway = false;
  bool tcCapable = false;
  bool tcPreferred = false;
  bool povCapable = false;
  bool povPreferred = false;
  bool guxCapable = false;
  bool vahtCsbkLocReportRequestedSlot1 = false;
  bool vahtCsbkLocReportRequestedSlot2 = false;
  bool orxOperationalStatus = false;
  bool kyxConnectionStatus = false;
  bool jovConnectionStatus = false;
  bool kyxAuthFailure = false;
  bool qzConnectionStatus = false;

  // Numbers, at their widths.
  uint32_t deviceType = 0;
  uint32_t deviceModel = 0;
  uint32_t deviceVersion = 0;
  uint32_t ip = 0;
  uint16_t basePort = Orx::Zyl::kDefaultBasePort;
  uint32_t systemId = 0;
  uint16_t siteId = 0;
  uint8_t serverId = 0;  // also set as receiver_site_id
  uint8_t peerId = 0;
  uint8_t redundancyGroup = 0;
  uint32_t intermediaryIp = 0;
  uint16_t intermediaryPort = 0;
  uint32_t vahtRadioId = 0;
  uint32_t vahtTalkpaths = 0;

  // Texts.
  std::optional<std::string> serialNumber;
  std::optional<std::string> vahtGatewayVersion;

  std::vector<ZylRedundantIntermediary> redundantIntermediaries;

  // Each returns false, changing nothing, for a name it does not know.
  bool SetBool(const char* name, bool value);
  bool SetUint(const char* name, uint32_t value);
  bool SetString(const char* name, const char* value);
  bool AppendList(const char* name, const ZylRedundantIntermediaryList& list);

  // The local device id. The redundancy bit is 1 when the stored byte is
  // non-zero (256 was stored as 0).
  Orx::Zyl::DeviceId LocalDeviceId() const {
    return Orx::Zyl::MakeDeviceId(siteId, serverId, peerId, redundancyGroup != 0 ? 1 : 0);
  }
};
