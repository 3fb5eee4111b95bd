#pragma once
// PROVISIONAL: stands in for the bridge factory until it lands.

#include <memory>

#include "messages/CallEnums.h"

class IPriorityScheduler;
namespace Orx::Common {
class TreeConfig;
}

namespace Orx::Streaming {

class CallEndpoint;
class IConnectionManager;
class ITranslator;

class StreamingServerFactory {
 public:
  virtual ~StreamingServerFactory() = default;
  virtual std::shared_ptr<IConnectionManager> GetLhsConnectionManager() = 0;
  virtual std::shared_ptr<IConnectionManager> GetRhsConnectionManager() = 0;
  virtual std::shared_ptr<ITranslator> CreateTranslator(std::shared_ptr<IConnectionManager> lhs,
                                                        std::shared_ptr<IConnectionManager> rhs) = 0;
  virtual std::shared_ptr<CallEndpoint> CreateLhsEndpoint(Orx::Message::Messages::EnumCallType callType) = 0;
  virtual std::shared_ptr<CallEndpoint> CreateRhsEndpoint(Orx::Message::Messages::EnumCallType callType) = 0;

  static std::shared_ptr<StreamingServerFactory> Create(std::shared_ptr<Orx::Common::TreeConfig> lhs,
                                                        std::shared_ptr<Orx::Common::TreeConfig> rhs,
                                                        std::shared_ptr<IPriorityScheduler> scheduler);
};

}  // namespace Orx::Streaming
