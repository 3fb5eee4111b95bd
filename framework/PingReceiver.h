#pragma once
// The ping receiver of a service: registers the service with the broker,
// answers the broker's pings and registers again when the broker asks for it
// or its pings stop, until the service's stop begins. The message proxy creates it when it starts and owns it;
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
  // What the register requests, the registration under way and the check
  // share; used on the service thread only.
  struct Requests {
    // The last state set was Registered: the broker accepted the latest
    // attempt, and none has been made since.
    bool registered = false;
    bool inFlight = false;
    uint64_t round = 0;  // counts the registrations; the latest one is the one under way
    int64_t inFlightSinceNs = 0;
    uint64_t joined = 0;        // requests answered by the registration under way
    int64_t lastRequestNs = 0;  // 0 until the first request
    int64_t streamSinceNs = 0;  // when the follow-up registration became due
    TaskPtr followUp;           // the one registration for the rest of a stream of requests
  };

  void OnRegisterRequest();
  bool InFlight(int64_t nowNs) const;
  void ScheduleFollowUp(int64_t delayMs);
  void OnFollowUp(State state);

  static bool OnRegisterResponse(const std::weak_ptr<IServe>& service, Requests& requests, int32_t code,
                                 const std::shared_ptr<Orx::Message::Messages::IOrxMessage>& response);
  static void SetState(IServe& service, Requests& requests, RegistrationState state);

  IMessage& proxy_;
  const std::weak_ptr<IServe> service_;
  // Microseconds of the steady clock of the last ping or check-made attempt;
  // 0 until then.
  std::atomic<int64_t> lastHeardUs_{0};
  // Microseconds of the steady clock of the last Register sent, by the
  // check or for a register request; 0 until then.
  int64_t lastAttemptUs_ = 0;
  bool pingedSinceAttempt_ = false;
  const std::shared_ptr<Requests> requests_ = std::make_shared<Requests>();
  // Lets the follow-up task find out that the receiver is gone.
  const std::shared_ptr<PingReceiver*> self_ = std::make_shared<PingReceiver*>(this);
};
