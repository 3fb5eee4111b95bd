#pragma once
// The system advisor's connectivity parameters: the launcher of the zylapi
// context, the radio system's information as last received, and the reader
// of the gateway file that gives the receiver site id. Used on the service
// thread only.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "advisor/AdvisorConfigPaths.h"
#include "connectivity/client/zylapi.h"

namespace Orx::Advisor {

class SystemAdvisorImpl {
 public:
  static constexpr uint32_t kLocalIp = 0x7F000001;  // 127.0.0.1
  static constexpr uint32_t kBasePort = 49101;
  static constexpr uint32_t kDeviceType = 10;
  static constexpr uint32_t kPeerId = 10;
  static constexpr std::size_t kParameterCount = 16;

  explicit SystemAdvisorImpl(std::unique_ptr<AdvisorConfigPaths> gatewayReader);
  ~SystemAdvisorImpl();
  SystemAdvisorImpl(const SystemAdvisorImpl&) = delete;
  SystemAdvisorImpl& operator=(const SystemAdvisorImpl&) = delete;

  const std::string& ServiceName() const { return serviceName_; }
  // The launcher's parameter names, in the order they are set.
  const std::array<const char*, kParameterCount>& ParameterNames() const { return parameterNames_; }
  ZylLauncher* Launcher() const { return launcher_; }

  void SetSystemInfo(uint32_t intermediaryIp, uint16_t intermediaryPort, uint32_t systemId);
  uint32_t IntermediaryIp() const { return intermediaryIp_; }

  // Fills every parameter, in the fixed order; reads the gateway file now.
  void SetLauncherParameters();

 private:
  const std::string serviceName_ = "system_advisor";
  const std::array<const char*, kParameterCount> parameterNames_;
  ZylLauncher* launcher_;
  uint32_t intermediaryIp_ = 0;
  uint16_t intermediaryPort_ = 0;
  uint32_t systemId_ = 0;
  std::unique_ptr<AdvisorConfigPaths> gatewayReader_;
};

}  // namespace Orx::Advisor
