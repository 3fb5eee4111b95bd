// orx_broker [settings file] [--reject] [--intermediary ADDRESS:PORT:SYSTEM]
//            [--lose-acks N] [--ping-ms MS]
// Runs the stand-in broker on the bus that the settings file describes (the
// configuration manager's default file when none is given) until the process
// is ended. With --reject every Register is refused; with --intermediary
// every service accepted is told that intermediary and system id. With
// --lose-acks the acknowledgements of the first N Registers are never sent
// (the services are registered all the same); --ping-ms sets how often the
// registered services are pinged (3000 ms).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "framework/ServiceLauncher.h"
#include "tools/broker/StandInBroker.h"

int main(int argc, char** argv) {
  std::wstring settingsPath;
  StandInBroker::Options options;
  std::string intermediary;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--reject") == 0) {
      options.acceptRegisters = false;
    } else if (std::strcmp(argv[i], "--intermediary") == 0 && i + 1 < argc) {
      intermediary = argv[++i];
    } else if (std::strcmp(argv[i], "--lose-acks") == 0 && i + 1 < argc) {
      options.lostAcks = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--ping-ms") == 0 && i + 1 < argc) {
      options.pingPeriod = std::chrono::milliseconds(std::max(1, std::atoi(argv[++i])));
    } else if (auto path = Utf8ToWide(argv[i])) {
      settingsPath = *path;
    }
  }
  return RunStandInBroker([&] { return settingsPath; }, intermediary, options, "orx_broker");
}
