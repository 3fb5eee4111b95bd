#pragma once
// The bridge factory for one ordered pair of system types. A QOM side is made
// exactly like a JOV side. Instantiated for all nine pairs.

#include <memory>

#include "streaming/StreamingServerFactory.h"

namespace Orx::Streaming {

template <SystemType Lhs, SystemType Rhs>
class StreamingServerFactoryImpl final : public StreamingServerFactory {
 public:
  // Makes both managers and gives them their settings (which read "Key" and
  // may throw the configuration error), the scheduler and their sides.
  StreamingServerFactoryImpl(std::shared_ptr<Orx::Common::TreeConfig> lhs, std::shared_ptr<Orx::Common::TreeConfig> rhs,
                             std::shared_ptr<IPriorityScheduler> scheduler);
  ~StreamingServerFactoryImpl() override;

  std::shared_ptr<IConnectionManager> GetLhsConnectionManager() override;
  std::shared_ptr<IConnectionManager> GetRhsConnectionManager() override;
  std::shared_ptr<ITranslator> CreateTranslator(std::shared_ptr<IConnectionManager> lhs,
                                                std::shared_ptr<IConnectionManager> rhs) override;
  std::shared_ptr<CallEndpoint> CreateLhsEndpoint(Orx::Message::Messages::EnumCallType callType) override;
  std::shared_ptr<CallEndpoint> CreateRhsEndpoint(Orx::Message::Messages::EnumCallType callType) override;

 private:
  // Released in reverse order: scheduler, then the RHS and the LHS manager.
  std::shared_ptr<IConnectionManager> lhsManager_;
  std::shared_ptr<IConnectionManager> rhsManager_;
  std::shared_ptr<IPriorityScheduler> scheduler_;
};

extern template class StreamingServerFactoryImpl<SystemType_KYX, SystemType_KYX>;
extern template class StreamingServerFactoryImpl<SystemType_KYX, SystemType_JOV>;
extern template class StreamingServerFactoryImpl<SystemType_KYX, SystemType_QOM>;
extern template class StreamingServerFactoryImpl<SystemType_JOV, SystemType_KYX>;
extern template class StreamingServerFactoryImpl<SystemType_JOV, SystemType_JOV>;
extern template class StreamingServerFactoryImpl<SystemType_JOV, SystemType_QOM>;
extern template class StreamingServerFactoryImpl<SystemType_QOM, SystemType_KYX>;
extern template class StreamingServerFactoryImpl<SystemType_QOM, SystemType_JOV>;
extern template class StreamingServerFactoryImpl<SystemType_QOM, SystemType_QOM>;

}  // namespace Orx::Streaming
