// Shows the foundation at work: a named thread logs at every level; records of
// level Notice and above are echoed to the console in colour.
#include <string>
#include <thread>

#include "foundation/Log.h"
#include "foundation/Logger.h"
#include "foundation/ThreadUtil.h"

int main() {
  Logger::ScopedHolder logger;
  SetThreadName("Main Thread");
  Log(LogLevel_Notice, "orx_logdemo: the bridge demo is not built yet; this shows the logger");
  std::thread worker([] {
    SetThreadName("Worker Thread");
    for (int level = LogLevel_Trace; level <= LogLevel_Fatal; ++level) {
      Log(static_cast<LogLevel>(level), "Level %1% from %2%, flag %3%", static_cast<LogLevel>(level),
          GetThreadName(), level % 2 == 0);
    }
    LogLocal(LogLevel_Warning, "A LogLocal record stays in the process: %1%", std::wstring(L"gr\u00fc\u00dfe"));
  });
  worker.join();
  Logger::Helper::Drain();
  return 0;
}
