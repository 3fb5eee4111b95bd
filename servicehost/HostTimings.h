#pragma once
// Every wait of the service host, in milliseconds; the defaults are the
// service's own, tests shorten them.

#include <cstdint>

struct HostTimings {
  // START_PENDING: the first wait hint, and the time the web server has to answer.
  uint32_t startTimeoutMs = 300000;
  // Between two START_PENDING reports while the web server has not answered.
  uint32_t startCheckpointMs = 10000;
  // STOP_PENDING: the wait hint, and the time the ServiceThread has to end.
  uint32_t stopTimeoutMs = 15000;
  uint32_t stopCheckpointMs = 10000;
  // From the end of ServiceMain to the STOPPED report.
  uint32_t stoppedReportDelayMs = 1000;
  // Between two looks at the children.
  uint32_t watchIntervalMs = 1000;
  // Each of the two waits of one round of the registration wait.
  uint32_t registrationWaitMs = 1000;
  // How long a stop waits at most for a child's creation under way to end.
  uint32_t childCreationWaitMs = 5000;
  // From the shutdown request to the termination of the children left.
  uint32_t shutdownGraceMs = 10000;
  // Before each look for the web server's Java child; after this many
  // attempts without it the lookup gives up.
  uint32_t lookupIntervalMs = 1000;
  uint32_t lookupAttempts = 10;
  // Each wait of the host bus service for its registration and the web server.
  uint32_t microserviceWaitMs = 1000;
  // How long the end of the service main waits for the MicroserviceThread.
  uint32_t microserviceEndWaitMs = 15000;
  // From the start of the stop, how long the service main waits for the
  // ServiceThread to end: room for the rest of the start (the Java child's
  // lookup), the grace after the shutdown request and the terminations.
  uint32_t serviceThreadEndWaitMs = 60000;
};
