#pragma once
// The ping receiver of a service: registers the service with the broker,
// answers the broker's pings and registers again when the broker asks for it
// or its pings stop. The message proxy creates it when it starts and owns it;
// everything here runs on the service thread.

#include <atomic>
#include <cstdint>
#include <memory>

#include "framework/IServe.h"
#include "framework/PingHandler.h"

class IMessage;

class PingReceiver : public PingHandler {
 public:
  PingReceiver(IMessage& proxy, std::shared_ptr<IPriorityScheduler> scheduler, std::weak_ptr<IServe> service,
               PingTimings timings = {}, Clock clock = {});

  // The factory that the launcher gives the proxy.
  static PingHandlerFactory Factory(PingTimings timings = {}, Clock clock = {});

  void HandleMessage(const std::shared_ptr<Orx::Message::Messages::IOrxMessage>& message) override;
  void HandlePing(const PingPtr& ping) override;
  void CheckPings(State state, const TaskPtr& task) override;

  void Register();

 private:
  static bool OnRegisterResponse(const std::weak_ptr<IServe>& service, int32_t code,
                                 const std::shared_ptr<Orx::Message::Messages::IOrxMessage>& response);

  IMessage& proxy_;
  const std::weak_ptr<IServe> service_;
  // Microseconds of the steady clock of the last ping or check-made attempt;
  // 0 until then.
  std::atomic<int64_t> lastHeardUs_{0};
};
