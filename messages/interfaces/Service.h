#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "messages/interfaces/MessageInterface.h"

namespace Orx::Message::Messages::Interfaces::Service {

using IService = CategoryInterface<CategoryType_Service, CAT_SERVICE>;

// A service's registration with the broker.
class IRegister : public virtual MessageInterface<IService, ORX_REGISTER, 1> {
 public:
  virtual std::vector<uint32_t> GetCategories() const = 0;  // Category numbers, in the service's order
  virtual std::string GetServiceName() const = 0;
  virtual uint32_t GetServiceType() const = 0;
  virtual bool IsMulticastListener() const = 0;
};

// The broker's request that a service register again.
class IRegisterRequest : public virtual MessageInterface<IService, ORX_REGISTERREQUEST, 2> {
 public:
  virtual int32_t GetField0() const = 0;
};

using IDeregister = MessageInterface<IService, ORX_DEREGISTER, 3>;
using IQueryServiceInfo = MessageInterface<IService, ORX_QUERYSERVICEINFO, 4>;

// A service's answer to QueryServiceInfo.
class IServiceInfoResp : public virtual MessageInterface<IService, ORX_SERVICEINFORESP, 5> {
 public:
  virtual std::string GetServiceName() const = 0;
  virtual int64_t GetStartTime() const = 0;  // milliseconds since 1970 UTC
  virtual std::string GetHostName() const = 0;
  virtual std::string GetAddress() const = 0;
  virtual std::string GetVersion() const = 0;
  virtual bool GetField5() const = 0;
};

}  // namespace Orx::Message::Messages::Interfaces::Service
