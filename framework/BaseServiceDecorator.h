#pragma once

#include <memory>

#include "framework/IServe.h"

// An IServe that wraps another (the inner service) and passes every operation
// on to it unchanged; decorators override what they add.
class BaseServiceDecorator : public IServe {
 public:
  explicit BaseServiceDecorator(std::shared_ptr<IServe> inner);
  ~BaseServiceDecorator() override;

  // The wrapped service, for programs that reach their own service class
  // through the decorator the launcher hands them.
  const std::shared_ptr<IServe>& GetInnerService() const { return inner_; }

  const boost::uuids::uuid& GetServiceId() const override;
  const std::string& GetServiceName() const override;
  int GetServiceType() const override;
  void Launch() override;
  void Start() override;
  void Wait() override;
  bool Stop(bool force) override;
  bool IsStopping() const override;
  void SetBridgeId(uint32_t bridgeId) override;
  void SetConfig(std::shared_ptr<Orx::Common::TreeConfig> config) override;
  void HandleMessage(const MessagePtr& message) override;
  void SetSendFunction(SendFunction send) override;
  void SetMessagePriorities(IMessagePriorityMap& priorities) override;
  void SetScheduler(std::shared_ptr<IPriorityScheduler> scheduler) override;
  void OnMessageDropped(State state, const MessagePtr& message) override;
  void SetRegistrationState(RegistrationState state) override;
  void RegistrationStateChanged(RegistrationState state) override;
  std::vector<int> GetCategories() const override;

 private:
  const std::shared_ptr<IServe> inner_;
};
