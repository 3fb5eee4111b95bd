#pragma once
// The four manual-reset events through which the service host's threads
// work together (see OrxWindowsServiceController.h): made by the service
// main, signalled and waited for by every thread, closed at the end of the
// service main. A closed or missing event counts as signalled when waited
// for, so that no thread waits on it for ever.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/Event.h"

class HostEvents {
 public:
  // In the order they are made.
  enum class Id { MicroserviceStart, WebServerRunning, ServiceStopping, ServiceStop };
  static constexpr Id kAll[] = {Id::MicroserviceStart, Id::WebServerRunning, Id::ServiceStopping, Id::ServiceStop};
  // The name of its field, for the log.
  static const char* Name(Id id) {
    static constexpr const char* kNames[] = {"microserviceStartEvent", "webServerRunningEvent", "serviceStoppingEvent",
                                             "serviceStopEvent"};
    return kNames[static_cast<int>(id)];
  }

  void Set(Id id, std::shared_ptr<platform::ManualResetEvent> event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_[Index(id)] = std::move(event);
  }
  std::shared_ptr<platform::ManualResetEvent> Get(Id id) {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_[Index(id)];
  }
  void Signal(Id id) {
    if (const auto event = Get(id)) event->Signal();
  }
  // True when the event is signalled within the time.
  bool Wait(Id id, uint32_t timeoutMs) {
    const auto event = Get(id);
    const bool signalled = !event || event->Wait(timeoutMs);
    if (!signalled) timedOut_[Index(id)].fetch_add(1);
    return signalled;
  }
  // How many waits for the event ended without it: a test sees a thread go
  // round its wait rather than sleep and hope it did.
  uint64_t TimedOutWaits(Id id) const { return timedOut_[Index(id)].load(); }
  void CloseAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& event : events_) event.reset();
  }

 private:
  static std::size_t Index(Id id) { return static_cast<std::size_t>(id); }
  std::mutex mutex_;
  std::array<std::shared_ptr<platform::ManualResetEvent>, 4> events_;
  std::array<std::atomic<uint64_t>, 4> timedOut_{};
};
