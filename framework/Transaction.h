#pragma once

#include <boost/uuid/uuid.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "framework/IPriorityScheduler.h"
#include "messages/FailureReasons.h"
#include "messages/IOrxMessage.h"
#include "messages/concrete/OrxMessage.h"

// Request/response correlation. A request gets the next number of the
// service's transaction counter and a time-out; the response addressed to this
// service with that id, or the time-out, goes to the request's callback.
//
// Every operation works on a registry of the calling thread. Only the service
// thread's registry is initialised (send function, counter and id by the base
// service's Launch, the scheduler by the priority decorator), so requests are
// sent, matched and timed out on the service thread only; the registry needs
// no lock.
class Transaction {
 public:
  using MessagePtr = std::shared_ptr<Orx::Message::Messages::IOrxMessage>;
  using OutgoingPtr = std::shared_ptr<Orx::Message::Messages::Concrete::OrxMessage>;
  using SendFunction = std::function<void(const OutgoingPtr&)>;
  using Counter = std::shared_ptr<std::atomic<int32_t>>;

  // Codes given to a callback.
  static constexpr int32_t kResponse = 0;  // the message is the response
  static constexpr int32_t kTimeout = 1;   // no message
  static constexpr int32_t kStopping = 2;  // no message: the service's stop ended the wait
  // For kResponse: true keeps the transaction open for further responses with
  // the same id (until the time-out, which is then still reported).
  using Callback = std::function<bool(int32_t code, const MessagePtr& message)>;

  class ThreadInstanceHelper {
   public:
    void SetScheduler(std::shared_ptr<IPriorityScheduler> scheduler) { scheduler_ = std::move(scheduler); }
    const std::shared_ptr<IPriorityScheduler>& GetScheduler() const { return scheduler_; }
    const MessagePtr& GetCurrentRequest() const { return currentRequest_; }
    size_t PendingCount() const { return pending_.size(); }

   private:
    friend class Transaction;
    using Completion = std::function<bool(int32_t, const MessagePtr&)>;

    std::shared_ptr<IPriorityScheduler> scheduler_;
    std::map<int32_t, Completion> pending_;
    SendFunction send_;
    Counter counter_;
    MessagePtr currentRequest_;
    boost::uuids::uuid ownId_{};
  };

  virtual ~Transaction();

  // The calling thread's registry, created empty on first use and destroyed
  // with the thread (open transactions then end without their callbacks).
  static ThreadInstanceHelper& Instance();
  static void Init(SendFunction send, Counter counter, const boost::uuids::uuid& serviceId);
  // Sends the request with a new transaction id; the callback gets the
  // response or, after timeoutMs, the time-out.
  static void Send(const OutgoingPtr& request, int32_t timeoutMs, Callback callback);
  // True when the message answered an open transaction of this thread and went
  // to its callback; anything else is left for the service's handler.
  static bool OnResponse(const MessagePtr& message);
  // The service is stopping: every open transaction of this thread ends now,
  // its callback told kStopping once and its time-out cancelled.
  static void EndOpenAtStop();
  // Marks the response as the answer to the request and sends it back to the
  // request's sender.
  static void SendResponse(const MessagePtr& request, const OutgoingPtr& response);
  static void SetCurrentRequest(MessagePtr message);

 protected:
  Transaction() = default;

 private:
  ThreadInstanceHelper::Completion completion_;
  std::weak_ptr<Task> timeoutTask_;
};
