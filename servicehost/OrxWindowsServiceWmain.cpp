// OrxWindowsService on Windows: the service control manager's dispatcher
// runs the service host's service main. The command line is not read.

#include "platform/ServiceControl.h"
#include "servicehost/OrxWindowsServiceController.h"

int wmain() {
  return platform::RunServiceDispatcher(OrxWindowsServiceController::kServiceName,
                                        OrxWindowsServiceController::StaticServiceMain);
}
