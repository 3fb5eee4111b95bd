#include "framework/Transaction.h"

#include <utility>

#include "foundation/Log.h"

namespace {

// Transaction objects are made only through Send; this gives the shared
// pointer factory a constructor it can reach.
class InstantiableTransaction : public Transaction {
 public:
  InstantiableTransaction() = default;
};

}  // namespace

Transaction::~Transaction() = default;

Transaction::ThreadInstanceHelper& Transaction::Instance() {
  thread_local ThreadInstanceHelper registry;
  return registry;
}

void Transaction::Init(SendFunction send, Counter counter, const boost::uuids::uuid& serviceId) {
  ThreadInstanceHelper& registry = Instance();
  registry.send_ = std::move(send);
  registry.counter_ = std::move(counter);
  registry.ownId_ = serviceId;
}

void Transaction::Send(const OutgoingPtr& request, int32_t timeoutMs, Callback callback) {
  ThreadInstanceHelper& registry = Instance();
  if (!request) return;
  if (!registry.send_ || !registry.counter_ || !registry.scheduler_) {
    // Only the service thread's registry is set up; a request from anywhere
    // else could neither be numbered nor timed out.
    Log(LogLevel_Error, "Transaction::Send - no transactions on this thread; request %1% dropped", request->GetType());
    return;
  }
  request->TransactionId = static_cast<uint32_t>(++*registry.counter_);
  const int32_t id = static_cast<int32_t>(request->GetTransactionId());

  auto transaction = std::make_shared<InstantiableTransaction>();
  std::weak_ptr<Transaction> weakTransaction = transaction;
  transaction->completion_ = [weakTransaction, callback = std::move(callback)](int32_t code,
                                                                               const MessagePtr& message) {
    std::shared_ptr<Transaction> self = weakTransaction.lock();
    if (!self) return false;
    std::shared_ptr<Task> timeout = self->timeoutTask_.lock();
    if (!timeout || timeout->IsCancelled()) return false;
    const bool keepOpen = callback(code, message);
    if (code == kStopping || (code != kTimeout && !keepOpen)) timeout->Cancel();
    return keepOpen;
  };
  registry.pending_[id] = transaction->completion_;

  // The time-out task holds the only strong reference to the transaction.
  TaskPtr timeout = registry.scheduler_->Schedule(1, timeoutMs, [transaction, id](State state, const TaskPtr&) {
    Instance().pending_.erase(id);
    if (state == State::Normal || state == State::Timeout) transaction->completion_(kTimeout, MessagePtr());
  });
  transaction->timeoutTask_ = timeout;
  registry.send_(request);
}

bool Transaction::OnResponse(const MessagePtr& message) {
  if (!message || !message->IsResponse()) return false;
  ThreadInstanceHelper& registry = Instance();
  Orx::Message::Messages::UuidPtr target = message->GetTargetId();
  if (!target || *target != registry.ownId_) return false;
  const int32_t id = static_cast<int32_t>(message->GetTransactionId());
  auto entry = registry.pending_.find(id);
  if (entry == registry.pending_.end()) return false;
  // A copy: the callback may send requests and so change the map.
  ThreadInstanceHelper::Completion completion = entry->second;
  if (!completion(kResponse, message)) registry.pending_.erase(id);
  return true;
}

void Transaction::EndOpenAtStop() {
  // Taken out first: a callback may send requests and so change the map.
  std::map<int32_t, ThreadInstanceHelper::Completion> open;
  open.swap(Instance().pending_);
  for (const auto& [id, completion] : open) completion(kStopping, MessagePtr());
}

void Transaction::SendResponse(const MessagePtr& request, const OutgoingPtr& response) {
  ThreadInstanceHelper& registry = Instance();
  if (!request || !response) return;
  if (!registry.send_) {
    Log(LogLevel_Error, "Transaction::SendResponse - no transactions on this thread; response %1% dropped",
        response->GetType());
    return;
  }
  response->Response = true;
  response->TransactionId = request->GetTransactionId();
  response->Target = request->GetSource();
  registry.send_(response);
}

void Transaction::SetCurrentRequest(MessagePtr message) { Instance().currentRequest_ = std::move(message); }
