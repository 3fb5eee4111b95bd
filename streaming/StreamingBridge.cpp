#include "streaming/StreamingBridge.h"

#include <exception>
#include <optional>

#include "foundation/Log.h"
#include "foundation/TreeConfig.h"
#include "streaming/IConnectionManager.h"
#include "streaming/ITranslator.h"
#include "streaming/SessionManager.h"
#include "streaming/StreamingServerFactory.h"

namespace Orx::Streaming {

using Orx::Common::TreeConfig;

namespace {

// The settings without default that the connection managers read: a missing
// one would otherwise surface only halfway through the rebuild, after the
// running bridge had been let go. An "AudioReceivePort" of 0 counts as
// unusable: the side would listen on a random port its gateway never learns.
bool HasRequiredSettings(TreeConfig& system, const char* side) {
  struct Required {
    const char* key;
    bool isPort;
  };
  for (const Required& r : {Required{"Key", false}, Required{"AudioReceivePort", true}}) {
    try {
      if (r.isPort) system.GetRequiredPort(r.key);
      else system.GetRequired<unsigned int>(r.key);
    } catch (const std::exception& e) {
      Log(LogLevel_Error, "The %1% system has no usable \"%2%\" setting: %3%; the bridge is not rebuilt", side, r.key,
          TreeConfig::DescribeReadError(r.key, e));
      return false;
    }
  }
  return true;
}

}  // namespace

StreamingBridge::StreamingBridge(FactoryMaker maker) : makeFactory_(std::move(maker)) {
  if (!makeFactory_) makeFactory_ = &StreamingServerFactory::Create;
}

StreamingBridge::~StreamingBridge() {
  // Sessions unregister their endpoints while the managers still live.
  sessionManager_.reset();
  lhsManager_.reset();
  rhsManager_.reset();
  factory_.reset();
  translator_.reset();
}

void StreamingBridge::StartBridge(const std::shared_ptr<TreeConfig>& serviceNode,
                                  const std::shared_ptr<IPriorityScheduler>& scheduler,
                                  const std::weak_ptr<IMessageSender>& sender) {
  const auto systems = serviceNode ? serviceNode->GetChild("Systems") : nullptr;
  if (!systems) {
    Log(LogLevel_Error, "Could not find Systems section in config file!");
    return;
  }
  const auto nodes = systems->GetChildren("System");
  if (nodes.size() != 2) {
    Log(LogLevel_Error, "Did not find the correct number of systems in the config file!");
    return;
  }
  auto lhs = nodes[0];
  auto rhs = nodes[1];
  // Only the first node's flag counts: it puts that system on the right.
  const std::optional<bool> tarvix = lhs->GetOrReport<bool>("TarvixSystem", false, "the bridge is not rebuilt");
  if (!tarvix) return;
  if (*tarvix) std::swap(lhs, rhs);

  if (!HasRequiredSettings(*lhs, "LHS") || !HasRequiredSettings(*rhs, "RHS")) return;

  try {
    factory_ = makeFactory_(lhs, rhs, scheduler);
  } catch (const std::exception& e) {
    // Nothing of the running bridge has been replaced yet.
    Log(LogLevel_Error, "Could not build the bridge from the config file:  %1%", std::string(e.what()));
    factory_.reset();
    return;
  }
  if (!factory_) return;

  lhsManager_ = factory_->GetLhsConnectionManager();
  rhsManager_ = factory_->GetRhsConnectionManager();
  translator_ = factory_->CreateTranslator(lhsManager_, rhsManager_);
  // Releasing the previous session manager ends its sessions.
  sessionManager_ = std::make_shared<SessionManager>(translator_, factory_, sender);
  lhsManager_->Start();
  rhsManager_->Start();
}

void StreamingBridge::HandleCallMessage(const std::shared_ptr<Orx::Message::Messages::Interfaces::Call::ICall>& call) {
  if (!sessionManager_) {
    Log(LogLevel_Debug, "Dropping a call message: the bridge has not been built yet");
    return;
  }
  sessionManager_->HandleCallMessage(call);
}

}  // namespace Orx::Streaming
