#pragma once
// Turns a service object into a running bus service: finds and loads the
// settings file, derives the bridge id, wraps the service in the priority
// decorator, creates the message proxy and the transports, starts them in a
// fixed order and hands the running service to a run callback.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/LocalConfigManager.h"

class IServe;

struct LaunchOptions {
  // The running service (the priority decorator); set by RunService and kept
  // alive until the options are destroyed.
  std::shared_ptr<IServe> service;
  std::wstring settingsPath;  // empty when none was chosen
  bool pathSet = false;
  std::shared_ptr<Orx::Service::LocalConfig::LocalConfigManager> configManager;
};

using ServiceFactory = std::function<std::shared_ptr<IServe>()>;
using RunCallback = std::function<void(const std::shared_ptr<IServe>&)>;

// Decodes UTF-8 into a wide string (UTF-16 on Windows, UTF-32 elsewhere);
// nothing for malformed input (overlong forms, surrogates, truncated sequences).
std::optional<std::wstring> Utf8ToWide(std::string_view text);

// The settings path from the first argument or the default file
// "orxconfig.xml" under ProgramData's ORX/Config folder (created when missing).
// A first argument that is not valid UTF-8 is thrown as std::invalid_argument.
std::unique_ptr<LaunchOptions> ParseLaunchOptions(int argc, char** argv);
