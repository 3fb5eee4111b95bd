// orx_test_service <settings file> [service name] [--short-timings]
// The end-to-end tests' service process. With --short-timings the
// registration check runs every 300 ms with a 1000 ms silence limit and the
// log broadcast ends 1500 ms after its last request.

#include <cstring>
#include <memory>
#include <string>

#include "framework/ServiceLauncher.h"
#include "tests/tools/support/TestService.h"

int main(int argc, char** argv) {
  std::string name = "test_service";
  PingTimings pings;
  BaseServiceTimings timings;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--short-timings") == 0) {
      pings = PingTimings{300, 1000, 1000};
      timings.loggingOffMs = 1500;
    } else {
      name = argv[i];
    }
  }
  return LaunchServiceWith(
      argc < 2 ? 1 : 2, argv, [&] { return std::make_shared<TestService>(name, timings); }, RunConsole, pings);
}
