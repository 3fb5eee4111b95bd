#pragma once

#include "messages/concrete/OrxMessage.h"
#include "messages/interfaces/Service.h"

namespace Orx::Message::Messages::Concrete::Service {

using Service = CategoryMessage<Interfaces::Service::IService>;

// Asks the services that receive it for their ServiceInfoResp; it has no
// fields of its own.
class QueryServiceInfo : public Service, public virtual Interfaces::Service::IQueryServiceInfo {};

}  // namespace Orx::Message::Messages::Concrete::Service
