#pragma once
// Everything of the bridge that depends on the pair of system types: one
// connection manager per side, the call endpoints each side's sessions need,
// and the bridge's one translator. Created and used on the service thread.

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "messages/CallEnums.h"

class IPriorityScheduler;
namespace Orx::Common {
class TreeConfig;
}

namespace Orx::Streaming {

class CallEndpoint;
class IConnectionManager;
class ITranslator;

// A radio system's type, as the "Type" attribute of its "System" node names it.
enum SystemType : uint32_t {
  SystemType_Undefined = 0,
  SystemType_KYX = 1,
  SystemType_JOV = 2,
  SystemType_QOM = 3,
};

// The type whose name is exactly the text ("KYX", "JOV", "QOM"); Undefined for
// any other text, "Undefined" included.
SystemType ParseSystemType(const std::string& text);
// "Undefined", "KYX", "JOV", "QOM"; any other value as "SystemType(n)".
std::ostream& operator<<(std::ostream& os, SystemType type);

class StreamingServerFactory {
 public:
  virtual ~StreamingServerFactory() = default;

  virtual std::shared_ptr<IConnectionManager> GetLhsConnectionManager() = 0;
  virtual std::shared_ptr<IConnectionManager> GetRhsConnectionManager() = 0;
  // The bridge's translator for the pair of system types; it keeps the two
  // managers without using them.
  virtual std::shared_ptr<ITranslator> CreateTranslator(std::shared_ptr<IConnectionManager> lhs,
                                                        std::shared_ptr<IConnectionManager> rhs) = 0;
  // A new endpoint of the side's class with its call type, manager and
  // scheduler; hang time 0xFFFF for group and private calls. Another call type
  // is logged as an Error and gets an endpoint with hang time 0.
  virtual std::shared_ptr<CallEndpoint> CreateLhsEndpoint(Orx::Message::Messages::EnumCallType callType) = 0;
  virtual std::shared_ptr<CallEndpoint> CreateRhsEndpoint(Orx::Message::Messages::EnumCallType callType) = 0;

  // The factory for the two "System" nodes' "Type" attributes, with both
  // managers made, set up (settings, scheduler, side) and not started. Empty,
  // with a Warning naming the first unrecognised text, when a type is not
  // recognised; empty, with an Error, when a node's "Key" cannot be read.
  static std::shared_ptr<StreamingServerFactory> Create(std::shared_ptr<Orx::Common::TreeConfig> lhs,
                                                        std::shared_ptr<Orx::Common::TreeConfig> rhs,
                                                        std::shared_ptr<IPriorityScheduler> scheduler);
};

}  // namespace Orx::Streaming
