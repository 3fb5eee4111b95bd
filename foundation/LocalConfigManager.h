#pragma once
// The process-wide manager of the program's settings file. The launcher sets
// the file's path and loads it read-only, so no program writes its settings.

#include "foundation/GenericConfigManager.h"
#include "foundation/LocalConfig.h"

namespace Orx::Service::LocalConfig {

class LocalConfigManager : public Orx::Common::GenericConfigManager<LocalConfig, LocalConfigManager> {};

}  // namespace Orx::Service::LocalConfig
