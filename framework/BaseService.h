#pragma once
// The base of every bus service: its identity, the send path that stamps
// every message, the standard request handlers (log levels, service
// information, hello, shutdown), the log broadcast and the registration state.
// A derived service supplies its name, type, categories and Start, and passes
// every message it does not handle itself on to BaseService::HandleMessage.
//
// Launch, HandleMessage, the logging-off task, OnMessageDropped and
// SetRegistrationState run on the service thread only and need no lock among
// themselves. BroadcastLogRecord runs on the logger thread: what it shares
// with the service thread (the broadcast flag and threshold, the counter) is
// atomic.

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/LogLevel.h"
#include "framework/IServe.h"
#include "messages/concrete/OrxMessage.h"

struct BaseServiceTimings {
  int64_t loggingOffMs = 15000;       // the broadcast ends this long after the last request
  int64_t processKillDelayMs = 5000;  // a shutdown with its flag ends the process this much later
};

class BaseService : public IServe {
 public:
  using OutgoingPtr = std::shared_ptr<Orx::Message::Messages::Concrete::OrxMessage>;

  // The version text reported in the service information.
  static constexpr const char* kVersion = "R02.80.00.0379_914";

  explicit BaseService(BaseServiceTimings timings = {});
  ~BaseService() override;
  BaseService(const BaseService&) = delete;
  BaseService& operator=(const BaseService&) = delete;

  const boost::uuids::uuid& GetServiceId() const override;
  void Launch() override;
  void Wait() override {}
  bool Stop(bool force) override { return true; }
  // The stop has begun, but the service thread runs on until the owner stops
  // the service: the requests still waiting for an answer end at once, on
  // that thread (see Transaction::EndOpenAtStop), and IsStopping turns true.
  // Any thread; once is enough.
  void BeginStop();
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
  // False keeps the process alive after a shutdown message with its flag set.
  virtual bool ShouldExitOnShutdown() { return true; }

  // The one way a service sends: stamps the message and hands it to the send
  // function. Requests that expect a response go through Transaction::Send.
  void Send(const OutgoingPtr& message);

  RegistrationState GetRegistrationState() const { return registrationState_; }
  int64_t GetStartTime() const;  // milliseconds since 1970 UTC

 protected:
  std::shared_ptr<IPriorityScheduler> scheduler_;
  std::shared_ptr<Orx::Common::TreeConfig> config_;
  RegistrationState registrationState_ = RegistrationState::NotRegistered;

 private:
  struct Impl;

  bool IsForThisService(const MessagePtr& message) const;
  void PrepareAndSend(const OutgoingPtr& message);
  void BroadcastLogRecord(LogLevel level, const boost::posix_time::ptime& utcTime, uint64_t steadyNs,
                          const std::string& threadName, const std::string& text);
  void ExtendLoggingOffTimer();
  void UpdateBroadcastLevel();
  void Shutdown(const MessagePtr& message);
  void HandleSetLogLevel(const MessagePtr& message);
  void HandleGetLogLevel(const MessagePtr& message);
  void HandleServiceInfo(const MessagePtr& message);
  void HandleSetDiskLogLevel(const MessagePtr& message);

  std::unique_ptr<Impl> impl_;
};
