/*
 * Read-only views of the service category's messages: registration, its request, deregistration,
 * the service-info query and its response. Register's Layout also names the members of the
 * in-memory Concrete::Service::Register that hold its list and name. One table description
 * therefore links each field to both its reading getter and its in-memory member.
 */
#pragma once

#include "messages/concrete/Register.h"
#include "messages/interfaces/Service.h"
#include "messages/wrappers/OrxMessage.h"

namespace Orx::Message::Messages::Wrappers::Service {

using Service = CategoryView<Interfaces::Service::IService>;

// Each LentField pairs an interface getter with the concrete member for the same field; the
// service name is the only lent field marked required.
class Register final : public MessageView<Register, Interfaces::Service::IRegister, Service> {
 public:
  using I = Interfaces::Service::IRegister;
  // The in-memory Register lends its list and name to the encoder rather than
  // copying them.
  using C = Concrete::Service::Register;
  using Layout = Wire::TableLayout<I,                                                                  //
                                   Wire::LentField<0, Wire::UIntList, &I::GetCategories, &C::Categories>,  //
                                   Wire::LentField<1, Wire::String, &I::GetServiceName, &C::ServiceName,
                                                   /*Required=*/true>,  //
                                   Wire::Field<2, Wire::UInt, &I::GetServiceType>,        //
                                   Wire::Field<3, Wire::Bool, &I::IsMulticastListener>>;

  // List and string getters return by value, so each call builds a new vector or string from the
  // received bytes.
  std::vector<uint32_t> GetCategories() const override { return Read<0>(); }
  std::string GetServiceName() const override { return Read<1>(); }
  uint32_t GetServiceType() const override { return Read<2>(); }
  bool IsMulticastListener() const override { return Read<3>(); }
};

// Its single field is a Byte<>, returned as int32_t.
class RegisterRequest final : public MessageView<RegisterRequest, Interfaces::Service::IRegisterRequest, Service> {
 public:
  using I = Interfaces::Service::IRegisterRequest;
  using Layout = Wire::TableLayout<I, Wire::Field<0, Wire::Byte<>, &I::GetField0>>;

  int32_t GetField0() const override { return Read<0>(); }
};

using Deregister = EmptyMessageView<Interfaces::Service::IDeregister, Service>;
using QueryServiceInfo = EmptyMessageView<Interfaces::Service::IQueryServiceInfo, Service>;

// Only the service name is marked required here; the start time is a Long returned as int64_t, and
// the host name, address and version strings are not marked required.
class ServiceInfoResp final : public MessageView<ServiceInfoResp, Interfaces::Service::IServiceInfoResp, Service> {
 public:
  using I = Interfaces::Service::IServiceInfoResp;
  using Layout = Wire::TableLayout<I,                                                        //
                                   Wire::RequiredField<0, Wire::String, &I::GetServiceName>,  //
                                   Wire::Field<1, Wire::Long, &I::GetStartTime>,              //
                                   Wire::Field<2, Wire::String, &I::GetHostName>,             //
                                   Wire::Field<3, Wire::String, &I::GetAddress>,              //
                                   Wire::Field<4, Wire::String, &I::GetVersion>,              //
                                   Wire::Field<5, Wire::Bool, &I::GetField5>>;

  std::string GetServiceName() const override { return Read<0>(); }
  int64_t GetStartTime() const override { return Read<1>(); }
  std::string GetHostName() const override { return Read<2>(); }
  std::string GetAddress() const override { return Read<3>(); }
  std::string GetVersion() const override { return Read<4>(); }
  bool GetField5() const override { return Read<5>(); }
};

}  // namespace Orx::Message::Messages::Wrappers::Service
