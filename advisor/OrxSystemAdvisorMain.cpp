// OrxSystemAdvisor [settings file]
// Reports the bridge's status to the radio network's connectivity manager.
// It does background work, so it runs below the normal priority class.

#include <memory>

#include "advisor/SystemAdvisorService.h"
#include "framework/ServiceLauncher.h"
#include "platform/ProcessPriority.h"

int main(int argc, char** argv) {
  platform::SetProcessPriorityClass(platform::ProcessPriorityClass::kBelowNormal);
  const int status =
      LaunchService(argc, argv, [] { return std::make_shared<Orx::Advisor::SystemAdvisorService>(); });
  // zylapi's threads call back until the context is gone; it must go before
  // the process's static objects do.
  Orx::Advisor::SystemAdvisorService::DeleteContext();
  platform::SetProcessPriorityClass(platform::ProcessPriorityClass::kNormal);
  return status;
}
