/*
 * Gives the fixed path of the gateway's configuration file on Windows.
 */
#include "platform/GatewayFiles.h"

namespace platform {

std::filesystem::path GatewayConfigFile() {
  return std::filesystem::path("C:/ProgramData/Corvane/Tarnel/Config/default.tnlcfx");
}

}  // namespace platform
