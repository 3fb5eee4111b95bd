// OrxWindowsService on Linux: the dispatcher's foreground stand-in runs the
// service host's service main; SIGTERM, SIGINT and SIGHUP stop it, SIGUSR1
// shuts it down. The command line is not read.

#include "platform/ServiceControl.h"
#include "servicehost/OrxWindowsServiceController.h"

int main() {
  return platform::RunServiceDispatcher(OrxWindowsServiceController::kServiceName,
                                        OrxWindowsServiceController::StaticServiceMain);
}
