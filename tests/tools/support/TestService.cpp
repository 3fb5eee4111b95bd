/*
 * Counts each start and logs the running total.
 */
#include "tests/tools/support/TestService.h"

#include "foundation/Log.h"

void TestService::Start() {
  ++starts_;
  Log(LogLevel_Notice, "TestService::Start - started %1% time(s)", starts_.load());
}
