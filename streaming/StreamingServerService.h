#pragma once
// The one bus service of OrxStreamingServer: registers as "streaming_server",
// builds the bridge from its configuration every time the broker accepts its
// registration, hands every call message to the bridge's session manager and
// sends the sessions' call voice-state messages on the bus.
//
// Everything but the configuration-change slot runs on the "Service Thread";
// the slot hands its work there, so the bridge itself is never locked.

#include <memory>
#include <string>
#include <vector>

#include "framework/BaseService.h"
#include "streaming/IMessageSender.h"
#include "streaming/StreamingBridge.h"

namespace Orx::Streaming {

class StreamingServerService : public BaseService,
                               public IMessageSender,
                               public std::enable_shared_from_this<StreamingServerService> {
 public:
  static constexpr int kServiceType = 5;

  // The maker builds the bridge's factory; a test gives one of its own.
  explicit StreamingServerService(StreamingBridge::FactoryMaker maker = {});
  ~StreamingServerService() override;

  const std::string& GetServiceName() const override;
  int GetServiceType() const override { return kServiceType; }
  // System, Config, BaseCall, CallRegistration, in the order of the registration.
  std::vector<int> GetCategories() const override { return {9, 5, 3, 4}; }
  void Start() override;
  void SetConfig(std::shared_ptr<Orx::Common::TreeConfig> config) override;
  void HandleMessage(const MessagePtr& message) override;

  // Sends a message of the sessions on the bus.
  void Send(std::shared_ptr<Orx::Message::Messages::IOrxMessage> message) override;
  using BaseService::Send;

  // Builds or rebuilds the bridge; on the service thread only.
  void StartBridge();
  // The configuration node's change slot; may run on any thread.
  void OnConfigChanged(const std::string& key);

  const StreamingBridge& GetBridge() const { return bridge_; }

 private:
  const std::string name_ = "streaming_server";
  StreamingBridge bridge_;
  boost::signals2::scoped_connection configChanged_;
};

}  // namespace Orx::Streaming
