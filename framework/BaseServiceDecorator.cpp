/*
 * Implements the pass-through half of the decorator: each IServe operation is handed to the
 * wrapped service and its result is returned unchanged. A subclass overrides only the calls it
 * changes and inherits forwarding for the rest. The identity getters return the inner service's
 * own references, so callers read the inner service's storage.
 */
#include "framework/BaseServiceDecorator.h"

#include <utility>

// The inner service is shared rather than owned outright, and it is never replaced afterwards.
// Every method dereferences it without a check, so it must not be null.
BaseServiceDecorator::BaseServiceDecorator(std::shared_ptr<IServe> inner) : inner_(std::move(inner)) {}

BaseServiceDecorator::~BaseServiceDecorator() = default;

const boost::uuids::uuid& BaseServiceDecorator::GetServiceId() const { return inner_->GetServiceId(); }
const std::string& BaseServiceDecorator::GetServiceName() const { return inner_->GetServiceName(); }
int BaseServiceDecorator::GetServiceType() const { return inner_->GetServiceType(); }
void BaseServiceDecorator::Launch() { inner_->Launch(); }
void BaseServiceDecorator::Start() { inner_->Start(); }
void BaseServiceDecorator::Wait() { inner_->Wait(); }
bool BaseServiceDecorator::Stop(bool force) { return inner_->Stop(force); }
bool BaseServiceDecorator::IsStopping() const { return inner_->IsStopping(); }
void BaseServiceDecorator::SetBridgeId(uint32_t bridgeId) { inner_->SetBridgeId(bridgeId); }
void BaseServiceDecorator::SetConfig(std::shared_ptr<Orx::Common::TreeConfig> config) {
  inner_->SetConfig(std::move(config));
}
void BaseServiceDecorator::HandleMessage(const MessagePtr& message) { inner_->HandleMessage(message); }
void BaseServiceDecorator::SetSendFunction(SendFunction send) { inner_->SetSendFunction(std::move(send)); }
// The map is passed by reference, so the inner service fills in the caller's own map.
void BaseServiceDecorator::SetMessagePriorities(IMessagePriorityMap& priorities) {
  inner_->SetMessagePriorities(priorities);
}
void BaseServiceDecorator::SetScheduler(std::shared_ptr<IPriorityScheduler> scheduler) {
  inner_->SetScheduler(std::move(scheduler));
}
void BaseServiceDecorator::OnMessageDropped(State state, const MessagePtr& message) {
  inner_->OnMessageDropped(state, message);
}
void BaseServiceDecorator::SetRegistrationState(RegistrationState state) { inner_->SetRegistrationState(state); }
void BaseServiceDecorator::RegistrationStateChanged(RegistrationState state) {
  inner_->RegistrationStateChanged(state);
}
std::vector<int> BaseServiceDecorator::GetCategories() const { return inner_->GetCategories(); }
