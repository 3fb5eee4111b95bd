// OrxStreamingServer [settings file]
// The streaming bridge's console program. Media work is timed to 60 ms
// ticks, so the process runs with raised priority and the finest timer
// period the machine offers for as long as the service runs.

#include <exception>
#include <memory>

#include "framework/ServiceLauncher.h"
#include "platform/Platform.h"
#include "streaming/StreamingServerService.h"

int main(int argc, char** argv) {
  const platform::ProcessTimingState timing = platform::RaiseProcessTiming();
  int status = 0;
  try {
    status = LaunchService(argc, argv, [] { return std::make_shared<Orx::Streaming::StreamingServerService>(); });
  } catch (...) {
    platform::RestoreProcessTiming(timing);
    throw;
  }
  platform::RestoreProcessTiming(timing);
  return status;
}
