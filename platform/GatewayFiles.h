#pragma once
// Files of other products installed beside the bridge that it reads.

#include <filesystem>

namespace platform {

// The gateway's configuration file: on Windows its fixed path
// "C:/ProgramData/Corvane/Tarnel/Config/default.tnlcfx" (not looked up as a
// known folder); elsewhere Corvane/Tarnel/Config/default.tnlcfx under
// ProgramDataFolder().
std::filesystem::path GatewayConfigFile();

}  // namespace platform
