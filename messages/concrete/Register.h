#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "messages/concrete/OrxMessage.h"
#include "messages/interfaces/Service.h"

namespace Orx::Message::Messages::Concrete::Service {

using Service = CategoryMessage<Interfaces::Service::IService>;

class Register : public Service, public virtual Interfaces::Service::IRegister {
 public:
  std::vector<uint32_t> Categories;  // Category numbers, in the service's order
  std::string ServiceName;
  uint32_t ServiceType = 0;
  bool MulticastListener = false;  // set by a multicast transport before sending

  // Final: the encoder reads these two members in place (see OrxMessage).
  std::vector<uint32_t> GetCategories() const final { return Categories; }
  std::string GetServiceName() const final { return ServiceName; }
  uint32_t GetServiceType() const override { return ServiceType; }
  bool IsMulticastListener() const override { return MulticastListener; }
};

}  // namespace Orx::Message::Messages::Concrete::Service
