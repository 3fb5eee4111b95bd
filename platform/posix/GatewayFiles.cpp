/*
 * Builds the gateway config file path beneath the program data folder.
 */
#include "platform/GatewayFiles.h"

#include "platform/Platform.h"

namespace platform {

std::filesystem::path GatewayConfigFile() {
  return ProgramDataFolder() / "Corvane" / "Tarnel" / "Config" / "default.tnlcfx";
}

}  // namespace platform
