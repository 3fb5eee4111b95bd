#pragma once
// Where the controller registers its control handler and reports its status:
// the operating system's service control (ScmStatusReporter), or a recorder
// in tests.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ServiceControl.h"

class IServiceStatusReporter {
 public:
  virtual ~IServiceStatusReporter() = default;
  // 0 on failure (LastError tells why).
  virtual platform::ServiceStatusHandle RegisterHandler(const std::wstring& serviceName,
                                                        platform::ServiceControlFunction handler, void* context) = 0;
  // false on failure (LastError tells why).
  virtual bool Report(platform::ServiceStatusHandle handle, const platform::ServiceStatus& status) = 0;
  virtual uint32_t LastError() = 0;
  // Whether a stop or shutdown can come while the service starts (it cannot
  // be refused to its sender): the start then ends without running.
  virtual bool StopCanArriveWhileStarting() = 0;
};

class ScmStatusReporter : public IServiceStatusReporter {
 public:
  platform::ServiceStatusHandle RegisterHandler(const std::wstring& serviceName,
                                                platform::ServiceControlFunction handler, void* context) override {
    return platform::RegisterServiceControlHandler(serviceName, handler, context);
  }
  bool Report(platform::ServiceStatusHandle handle, const platform::ServiceStatus& status) override {
    return platform::ReportServiceStatus(handle, status);
  }
  uint32_t LastError() override { return platform::LastErrorCode(); }
  bool StopCanArriveWhileStarting() override { return platform::StopCanArriveWhileStarting(); }
};
