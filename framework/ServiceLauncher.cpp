#include "framework/ServiceLauncher.h"

#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "foundation/Log.h"
#include "foundation/ThreadUtil.h"
#include "framework/BridgeId.h"
#include "framework/IServe.h"
#include "framework/MessagePriorityMap.h"
#include "framework/PingReceiver.h"
#include "framework/PriorityMessageService.h"
#include "framework/Proxy.h"
#include "framework/TransportPlugins.h"
#include "platform/Platform.h"

namespace fs = std::filesystem;

namespace {

void AppendCodePoint(std::wstring& out, char32_t cp) {
  if constexpr (sizeof(wchar_t) == 2) {
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
      return;
    }
  }
  out.push_back(static_cast<wchar_t>(cp));
}

}  // namespace

std::optional<std::wstring> Utf8ToWide(std::string_view text) {
  std::wstring out;
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
      length = 1, cp = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, cp = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, cp = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, cp = lead & 0x07, minimum = 0x10000;
    } else {
      return std::nullopt;
    }
    if (text.size() - i < length) return std::nullopt;
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (next & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    AppendCodePoint(out, cp);
    i += length;
  }
  return out;
}

std::unique_ptr<LaunchOptions> ParseLaunchOptions(int argc, char** argv) {
  auto options = std::make_unique<LaunchOptions>();
  // An empty argument names no file: it counts as none, so that the default
  // settings file is read rather than the settings manager's fallback.
  options->emptyPathGiven = argc > 1 && argv[1] != nullptr && argv[1][0] == '\0';
  if (argc > 1 && argv[1] != nullptr && !options->emptyPathGiven) {
    std::optional<std::wstring> path = Utf8ToWide(argv[1]);
    if (!path) throw std::invalid_argument("The settings path is not valid UTF-8");
    options->settingsPath = std::move(*path);
    options->pathSet = true;
  } else if (const fs::path programData = platform::ProgramDataFolder(); !programData.empty()) {
    const fs::path folder = programData / L"ORX" / L"Config";
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) fs::create_directories(folder, ec);
    if (fs::is_directory(folder, ec)) {
      options->settingsPath = (folder / L"orxconfig.xml").wstring();
      options->pathSet = true;
    } else {
      LogLocal(LogLevel_Info, "Failed to create settings directory!");
    }
  }
  EnsureBuiltInTransportPluginsRegistered();
  return options;
}

namespace {

std::string PathText(const fs::path& path) {
  std::error_code ec;
  const fs::path full = fs::absolute(path, ec);
  const std::u8string text = (ec ? path : full).u8string();
  return std::string(text.begin(), text.end());
}

// What the loaded settings lack, said of the file: nothing when they hold an
// "Orx" element.
std::optional<std::string> MissingSettings(const Orx::Service::LocalConfig::LocalConfigManager& manager,
                                           Orx::Common::TreeConfig& root) {
  const fs::path file(manager.GetFileName());
  std::error_code ec;
  if (manager.IsFileLoaded()) {
    if (root.GetChild("Orx")) return std::nullopt;
    if (fs::file_size(file, ec) == 0 && !ec) return "is empty: it has no \"Orx\" element";
    return "has no \"Orx\" element";
  }
  const fs::file_status status = fs::status(file, ec);
  if (status.type() == fs::file_type::not_found) return "does not exist";
  if (fs::is_directory(status)) return "is a directory, not a file";
  if (!fs::is_regular_file(status)) return "is not a regular file (a pipe, a device or a socket)";
  return "cannot be read";
}

}  // namespace

std::shared_ptr<Orx::Service::LocalConfig::LocalConfig> LoadLaunchSettings(LaunchOptions& options) {
  options.configManager = Orx::Service::LocalConfig::LocalConfigManager::GetInstance();
  if (options.pathSet) options.configManager->SetFileName(options.settingsPath);
  options.configManager->LoadReadOnly();
  const std::shared_ptr<Orx::Service::LocalConfig::LocalConfig> root = options.configManager->GetConfig();
  // A service without settings runs on its defaults (bridge id from the
  // host's addresses, no systems); a mistyped path or an empty file must
  // not pass for a configuration, so the file and what it lacks are named.
  const std::wstring& file = options.configManager->GetFileName();
  if (options.emptyPathGiven || (options.pathSet && options.settingsPath.empty())) {
    LogLocal(LogLevel_Warning, "The settings path given is empty; the default settings file \"%1%\" is read instead",
             PathText(file));
  }
  if (file.empty()) {
    LogLocal(LogLevel_Warning, "No settings file could be named (no ProgramData folder); the service runs on its "
                               "default settings");
  } else if (const std::optional<std::string> missing = MissingSettings(*options.configManager, *root)) {
    LogLocal(LogLevel_Warning, "The settings file \"%1%\" %2%; the service runs on its default settings",
             PathText(file), *missing);
  }
  return root;
}

namespace {

// Holds the proxy: the service's send function is what keeps it alive.
IServe::SendFunction ForwardToProxySend(std::shared_ptr<IMessage> proxy) {
  return [proxy = std::move(proxy)](const IServe::MessagePtr& message) { proxy->Send(message); };
}

// Holds the proxy weakly: a transport's receive thread may outlive it.
ITransport::ReceiveHandler ForwardToProxyReceive(std::weak_ptr<IMessage> proxy) {
  return [proxy = std::move(proxy)](const ITransport::MessagePtr& message) {
    if (std::shared_ptr<IMessage> strong = proxy.lock()) strong->OnMessageReceived(message);
  };
}

void LoadTransport(const ITransportPluginPtr& plugin, const std::shared_ptr<IMessage>& proxy,
                   const std::shared_ptr<IServe>& service, const std::shared_ptr<Orx::Common::TreeConfig>& transports) {
  LogLocal(LogLevel_Debug, "Loaded transport:  %1%", plugin->GetName());
  ITransportPtr transport = plugin->Create(proxy, service);
  if (!transport) {
    LogLocal(LogLevel_Error, "    Instantiating transport failed:  %1%", plugin->GetName());
    return;
  }
  transport->ConnectReceiveHandler(ForwardToProxyReceive(proxy));
  transport->SetConfig(transports);
  transport->Start();
  proxy->AddTransport(std::move(transport));
}

// What the console reader shares with the main thread. The reader holds the
// service only while it stops it, and the main thread waits for it to let
// go: the main thread stays the last holder, so the teardown and its log
// lines run to the end before the program returns. The reader itself, still
// waiting for a line, may outlive the service.
struct ConsoleLink {
  std::mutex mutex;
  std::condition_variable released;
  std::weak_ptr<IServe> service;  // reset by the main thread once the service has ended
  bool stopping = false;
};

void ConsoleReaderThread(std::shared_ptr<ConsoleLink> link) {
  SetThreadName("Console reader");
  std::string word;
  while (std::cin >> word) {
    if (word == "q" || word == "quit") {
      std::shared_ptr<IServe> service;
      {
        std::lock_guard<std::mutex> lock(link->mutex);
        service = link->service.lock();
        if (!service) return;
        link->stopping = true;
      }
      Log(LogLevel_Info, "Console user stopped service.");
      service->Stop(true);
      service.reset();
      {
        std::lock_guard<std::mutex> lock(link->mutex);
        link->stopping = false;
      }
      link->released.notify_all();
      return;
    }
  }
  // End of input: nothing more can arrive, so the reader ends quietly and the
  // service runs on until something else stops it.
}

}  // namespace

void RunConsole(const std::shared_ptr<IServe>& service) {
  auto link = std::make_shared<ConsoleLink>();
  link->service = service;
  if (platform::StdinIsTerminal()) std::thread(ConsoleReaderThread, link).detach();
  service->Wait();
  std::unique_lock<std::mutex> lock(link->mutex);
  link->service.reset();
  link->released.wait(lock, [&link] { return !link->stopping; });
}

void RunService(LaunchOptions& options, const ServiceFactory& factory, const RunCallback& run) {
  Logger::ScopedHolder logger;
  std::shared_ptr<IServe> service = factory();
  if (!service) throw std::runtime_error("The service factory returned no service");
  if (!Orx::Common::DiskLogger::GetInstance()) {
    auto disk = std::make_shared<Orx::Common::DiskLogger>();
    disk->Start(service->GetServiceName());
    options.diskLogger = disk;
  }
  const std::shared_ptr<Orx::Common::TreeConfig> orx = LoadLaunchSettings(options)->GetOrCreateChild("Orx");
  const std::shared_ptr<Orx::Common::TreeConfig> transports = orx->GetOrCreateChild("Transports");

  uint32_t bridgeId = orx->GetOrReport<uint32_t>("OrxId", 0, "the bridge id is derived from the host name").value_or(0);
  if (bridgeId == 0) bridgeId = DeriveBridgeIdFromHost();

  auto priorities = std::make_unique<MessagePriorityMap>();
  service->SetMessagePriorities(*priorities);
  auto decorator = std::make_shared<PriorityMessageService>(service, std::move(priorities));
  const std::shared_ptr<PriorityScheduler> scheduler = decorator->GetScheduler();
  options.service = decorator;

  auto proxy = std::make_shared<Proxy>(PingReceiver::Factory(options.pingTimings));
  proxy->SetBridgeId(bridgeId);
  decorator->SetBridgeId(bridgeId);
  decorator->SetConfig(orx);
  decorator->SetSendFunction(ForwardToProxySend(proxy));
  proxy->SetService(decorator);
  proxy->SetScheduler(scheduler);
  ForEachTransportPlugin(
      [&](const ITransportPluginPtr& plugin) { LoadTransport(plugin, proxy, decorator, transports); });

  LogLocal(LogLevel_Info, "Launched %1%", decorator->GetServiceName());
  decorator->Launch();
  scheduler->Schedule(1, 0, [proxy](State state, const TaskPtr&) {
    if (state != State::Normal) throw std::runtime_error("Failed to start Service and IMessage!");
    proxy->Start();
  });
  proxy.reset();
  run(decorator);
}

int LaunchService(int argc, char** argv, const ServiceFactory& factory) {
  SetThreadName("Main Thread");
  platform::SetConsoleLayout(160, 1600, 600);
  return LaunchServiceWith(argc, argv, factory, RunConsole);
}

bool LaunchHostedService(const ServiceFactory& factory, const RunCallback& run, PingTimings pingTimings) {
  Logger::ScopedHolder logger;
  try {
    std::unique_ptr<LaunchOptions> options = ParseLaunchOptions(0, nullptr);
    options->pingTimings = pingTimings;
    RunService(*options, factory, run);
  } catch (const std::exception& e) {
    LogLocal(LogLevel_Error, "Failed to start the service:  %1%", std::string(e.what()));
    return false;
  }
  return true;
}

int LaunchServiceWith(int argc, char** argv, const ServiceFactory& factory, const RunCallback& run,
                      PingTimings pingTimings) {
  Logger::ScopedHolder logger;
  try {
    std::unique_ptr<LaunchOptions> options = ParseLaunchOptions(argc, argv);
    options->pingTimings = pingTimings;
    RunService(*options, factory, run);
    if (options->diskLogger) options->diskLogger->Finish();
    options.reset();
  } catch (const std::exception& e) {
    // Without a settings file, a bridge id, a service or a transport the
    // program cannot do its work: say so loudly and end with a failure
    // status for whoever started it.
    LogLocal(LogLevel_Fatal, "Failed to start the service:  %1%", std::string(e.what()));
    Logger::Helper::Drain();
    platform::FlushStdout();
    return 1;
  }
  Logger::Helper::Drain();
  return 0;
}
