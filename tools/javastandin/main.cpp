// orx_java_standin: the Java runtime as the service host uses it, played by
// its arguments (installed as $JAVA_HOME/bin/java, java.exe on Windows):
//
//   java -jar <...>launcher.jar broker   the stand-in broker on the default
//                                        settings file
//   java -jar <...>launcher.jar <Key>    a radio system's adapter: the bus
//                                        service "radio_adapter_<Key>"
//   java ... start                       the web server's starter: starts a copy
//                                        of itself as its child and ends when
//                                        the child ends; the child ("... run")
//                                        is the bus service "web_server"
//
// The broker takes an intermediary for the services it accepts from
// --intermediary ADDRESS:PORT:SYSTEM or ORX_STANDIN_INTERMEDIARY (same form),
// and writes every Register it receives into the folder that
// ORX_STANDIN_REGISTER_DUMP names, when set.
// Anything else under the system advisor's name runs as an idle
// "system_advisor".

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/BaseService.h"
#include "framework/ServiceLauncher.h"
#include "platform/Process.h"
#include "tools/broker/StandInBroker.h"

namespace {

// A bus service that registers and does what every service does, nothing else.
class IdleService : public BaseService {
 public:
  IdleService(std::string name, int type, std::vector<int> categories)
      : name_(std::move(name)), type_(type), categories_(std::move(categories)) {}

  const std::string& GetServiceName() const override { return name_; }
  int GetServiceType() const override { return type_; }
  std::vector<int> GetCategories() const override { return categories_; }
  void Start() override {}

 private:
  const std::string name_;
  const int type_;
  const std::vector<int> categories_;
};

constexpr int kAdapterType = 2;
constexpr int kWebServerType = 6;
constexpr int kAdvisorType = 7;

int RunIdleService(const char* program, std::string name, int type, std::vector<int> categories) {
  // Without a settings argument the launcher reads the default settings file.
  char* argv[] = {const_cast<char*>(program), nullptr};
  return LaunchServiceWith(
      1, argv, [&] { return std::make_shared<IdleService>(name, type, categories); },
      [](const std::shared_ptr<IServe>& service) { service->Wait(); });
}

int RunBroker(const char* program, const std::vector<std::string>& args) {
  StandInBroker::Options options;
  std::optional<std::string> intermediary;
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--intermediary") intermediary = args[i + 1];
  }
  if (!intermediary) {
    if (const std::optional<std::filesystem::path> value = platform::EnvironmentPath("ORX_STANDIN_INTERMEDIARY")) {
      intermediary = value->string();
    }
  }
  if (const std::optional<std::filesystem::path> dump = platform::EnvironmentPath("ORX_STANDIN_REGISTER_DUMP")) {
    options.registerDumpFolder = *dump;
  }
  // The services' default settings file, as a launcher without arguments finds it.
  const auto defaultSettings = [program] {
    char* argv[] = {const_cast<char*>(program), nullptr};
    return ParseLaunchOptions(1, argv)->settingsPath;
  };
  return RunStandInBroker(defaultSettings, intermediary.value_or(""), options, "java (stand-in broker)");
}

// The starter: a copy of this program as the web server, waited for.
int RunWebServerStarter(const std::string& arguments) {
  platform::ProcessLaunch launch;
  launch.program = platform::CurrentExecutablePath();
  launch.arguments = arguments.substr(0, arguments.rfind(" start")) + " run";
  launch.workingFolder = std::filesystem::current_path();
  const platform::ProcessStart started = platform::StartProcess(launch);
  if (!started.process) {
    std::fprintf(stderr, "java (stand-in web server starter): cannot start the web server, error %u\n",
                 static_cast<unsigned>(started.error));
    return 1;
  }
  for (;;) {
    const platform::ProcessState state = platform::QueryProcessState(*started.process);
    if (!state.ok || !state.running) return state.ok ? static_cast<int>(state.exitCode) : 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

std::string Quoted(const std::string& text) {
  return text.find_first_of(" \t") == std::string::npos ? text : "\"" + text + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string arguments;
  for (const std::string& arg : args) arguments += " " + Quoted(arg);
  const std::string program = platform::CurrentExecutablePath().stem().string();
  if (program == "OrxSystemAdvisor") return RunIdleService(argv[0], "system_advisor", kAdvisorType, {6, 8, 9});
  if (!args.empty() && args.back() == "start") return RunWebServerStarter(arguments);
  if (!args.empty() && args.back() == "run") return RunIdleService(argv[0], "web_server", kWebServerType, {6, 8, 9});
  if (args.size() >= 3 && args[0] == "-jar") {
    if (args[2] == "broker") return RunBroker(argv[0], std::vector<std::string>(args.begin() + 3, args.end()));
    return RunIdleService(argv[0], "radio_adapter_" + args[2], kAdapterType, {6, 8, 9});
  }
  std::fprintf(stderr,
               "usage: java -jar LAUNCHER.jar broker [--intermediary ADDRESS:PORT:SYSTEM]\n"
               "       java -jar LAUNCHER.jar KEY\n"
               "       java ... start\n");
  return 2;
}
