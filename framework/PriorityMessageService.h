#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "framework/BaseServiceDecorator.h"
#include "framework/IMessagePriorityMap.h"
#include "framework/PriorityScheduler.h"

// Runs a service on a thread of its own, the "Service Thread", whose loop is
// the service's priority scheduler. A received message (delivered on any
// receive thread) becomes a task at the priority the service's map gives it;
// on the service thread it is first offered to the thread's transactions and
// only then handed to the service, one message at a time. Everything else is
// passed on unchanged.
class PriorityMessageService : public BaseServiceDecorator,
                               public std::enable_shared_from_this<PriorityMessageService> {
 public:
  // The map is filled by the service before the decorator is built.
  PriorityMessageService(std::shared_ptr<IServe> inner, std::unique_ptr<IMessagePriorityMap> priorities);
  // For tests that drive time themselves: the scheduler and the timing of
  // queued messages use this clock.
  PriorityMessageService(std::shared_ptr<IServe> inner, std::unique_ptr<IMessagePriorityMap> priorities,
                         PriorityScheduler::Clock clock);
  // Stops the service and its loop when still running and joins the service
  // thread (or, when the last reference goes on that very thread, lets it end
  // on its own).
  ~PriorityMessageService() override;

  PriorityMessageService(const PriorityMessageService&) = delete;
  PriorityMessageService& operator=(const PriorityMessageService&) = delete;

  // Shared with the inner service, the message proxy and the service thread's
  // transactions.
  std::shared_ptr<PriorityScheduler> GetScheduler() const { return scheduler_; }

  // Hands the scheduler to the inner service, starts the service thread and
  // returns once the inner service's Launch has run there.
  void Launch() override;
  // Returns when the service thread has left its loop; at once when it never
  // ran, or when called on the service thread itself.
  void Wait() override;
  // Asks the inner service; when it agrees, or force is set, ends the loop and
  // (off the service thread) waits for it. False when the service refused.
  bool Stop(bool force) override;
  // Queues the message on the scheduler; called on the receive threads. A
  // receive thread with kMaxQueuedPerThread of its messages still queued has
  // the next ones dropped, counted in Warning lines.
  void HandleMessage(const MessagePtr& message) override;

  static constexpr int64_t kMaxQueuedPerThread = 10000;

 private:
  void Dispatch(State state, const MessagePtr& message, int64_t queuedNs);
  bool OnServiceThread() const;
  int64_t Now() const;

  // One receive thread's messages on their way to the service thread. The
  // count is raised on that thread and lowered on the service thread; the
  // rest belongs to the receive thread.
  struct HandOff {
    std::atomic<int64_t> queued{0};
    uint64_t dropped = 0;  // since the last line about them
    int64_t lastReportNs = 0;
  };
  const std::shared_ptr<HandOff>& HandOffOfThisThread();

  const uint64_t handOffKey_;  // tells this decorator's hand-offs from others' on a thread
  std::atomic<bool> running_{false};
  const std::unique_ptr<IMessagePriorityMap> priorities_;
  const PriorityScheduler::Clock clock_;
  const std::shared_ptr<PriorityScheduler> scheduler_;
  // Held by the service thread for as long as its loop runs. Shared with the
  // thread, which may outlive this object when it released the last reference.
  const std::shared_ptr<std::mutex> runMutex_;
  std::thread serviceThread_;
  std::atomic<std::thread::id> serviceThreadId_{};
  // Set by a Stop that ends the loop; read by the loop's first task, since a
  // Stop during Launch may come before the loop runs and would be lost.
  // Shared with the service thread, which may outlive this object.
  struct StopRequest {
    std::mutex mutex;
    bool requested = false;
    void Set(bool value) {
      std::lock_guard<std::mutex> lock(mutex);
      requested = value;
    }
  };
  const std::shared_ptr<StopRequest> stopRequest_ = std::make_shared<StopRequest>();
};
