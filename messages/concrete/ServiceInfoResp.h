/*
 * A service's answer to QueryServiceInfo, built in memory: its name, start time, host, address and
 * version, each written directly and returned unchanged by its getter.
 */
#pragma once

#include <cstdint>
#include <string>

#include "messages/concrete/OrxMessage.h"
#include "messages/interfaces/Service.h"

namespace Orx::Message::Messages::Concrete::Service {

using Service = CategoryMessage<Interfaces::Service::IService>;

class ServiceInfoResp : public Service, public virtual Interfaces::Service::IServiceInfoResp {
 public:
  std::string ServiceName;
  int64_t StartTime = 0;  // milliseconds since 1970 UTC
  std::string HostName;
  std::string Address;
  std::string Version;
  bool Field5 = false;

  // The string getters return copies, so a caller cannot change the message through them.
  std::string GetServiceName() const override { return ServiceName; }
  int64_t GetStartTime() const override { return StartTime; }
  std::string GetHostName() const override { return HostName; }
  std::string GetAddress() const override { return Address; }
  std::string GetVersion() const override { return Version; }
  bool GetField5() const override { return Field5; }
};

}  // namespace Orx::Message::Messages::Concrete::Service
