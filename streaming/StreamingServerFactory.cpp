// PROVISIONAL stand-in until the bridge factory lands.
#include "streaming/StreamingServerFactory.h"

namespace Orx::Streaming {
std::shared_ptr<StreamingServerFactory> StreamingServerFactory::Create(std::shared_ptr<Orx::Common::TreeConfig>,
                                                                       std::shared_ptr<Orx::Common::TreeConfig>,
                                                                       std::shared_ptr<IPriorityScheduler>) {
  return nullptr;
}
}  // namespace Orx::Streaming
