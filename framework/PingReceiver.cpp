/*
 * Keeps a service registered with the broker. The proxy passes broker messages to HandleMessage:
 * acknowledgements go to Transaction, pings refresh the last-heard time and are answered, and
 * register requests are merged through OnRegisterRequest, InFlight and a follow-up task. The
 * periodic CheckPings registers again when the broker has been silent too long; before any
 * registration is accepted, it counts from the last attempt instead. Register sends the Register
 * message as a transaction, and OnRegisterResponse turns the outcome into the service's
 * registration state and starts the service on acceptance.
 */
#include "framework/PingReceiver.h"

#include <boost/uuid/uuid_io.hpp>

#include "foundation/Log.h"
#include "framework/IMessage.h"
#include "framework/MessageAttributes.h"
#include "framework/Transaction.h"
#include "messages/FailureReasons.h"
#include "messages/concrete/AckMessage.h"
#include "messages/concrete/Register.h"
#include "messages/interfaces/Ack.h"

namespace M = Orx::Message::Messages;

PingReceiver::PingReceiver(IMessage& proxy, std::shared_ptr<IPriorityScheduler> scheduler,
                           std::weak_ptr<IServe> service, PingTimings timings, Clock clock)
    : PingHandler(std::move(scheduler), timings, std::move(clock)), proxy_(proxy), service_(std::move(service)) {}

// Each receiver the factory makes gets copies of the same timings and clock.
PingHandlerFactory PingReceiver::Factory(PingTimings timings, Clock clock) {
  return [timings, clock](IMessage& proxy, std::shared_ptr<IPriorityScheduler> scheduler,
                          std::weak_ptr<IServe> service) -> std::unique_ptr<IPingHandler> {
    return std::make_unique<PingReceiver>(proxy, std::move(scheduler), std::move(service), timings, clock);
  };
}

void PingReceiver::HandleMessage(const std::shared_ptr<M::IOrxMessage>& message) {
  switch (message->GetType()) {
    case M::ORX_ACKMESSAGE:
      Transaction::OnResponse(message);
      break;
    case M::ORX_REGISTERREQUEST:
      OnRegisterRequest();
      break;
    case M::ORX_PING:
      // A ping message that does not implement IPing is ignored.
      if (auto ping = std::dynamic_pointer_cast<M::Interfaces::System::IPing>(message)) HandlePing(ping);
      break;
    default:
      break;
  }
}

// A flood of requests would otherwise re-register, and restart the service,
// once for each of them.
void PingReceiver::OnRegisterRequest() {
  Requests& requests = *requests_;
  const int64_t now = clock_();
  const int64_t pauseNs = int64_t{timings_.requestPauseMs} * 1'000'000;
  // With a 1000 ms pause, a request 300 ms after the previous one counts as streaming, and one
  // 1500 ms after it does not. A lastRequestNs of 0 counts as no earlier request.
  const bool streaming = requests.lastRequestNs != 0 && now - requests.lastRequestNs < pauseNs;
  // The time is recorded before the checks, so every request pushes the pause back, even one that
  // only joins.
  requests.lastRequestNs = now;
  if (InFlight(now)) {
    ++requests.joined;
    return;
  }
  // While a follow-up is queued, a request only moves lastRequestNs, and the follow-up sees the
  // new value.
  if (requests.followUp) return;  // due once the stream pauses
  if (streaming) {
    LogLocal(LogLevel_Notice, "Register requests keep coming; registering again once they pause.");
    // Marks the start of the stream, so OnFollowUp stops waiting once requestStreamLimitMs has
    // passed.
    requests.streamSinceNs = now;
    ScheduleFollowUp(timings_.requestPauseMs);
    return;
  }
  Register();
}

bool PingReceiver::InFlight(int64_t nowNs) const {
  // A transaction that never reported back (its scheduler stopped) must not
  // hold the requests off for good.
  const int64_t limitNs = 2 * int64_t{timings_.registerTimeoutMs} * 1'000'000;
  // With registerTimeoutMs at 1000, a registration sent 2.5 s ago counts as finished even if its
  // callback never ran.
  return requests_->inFlight && nowNs - requests_->inFlightSinceNs < limitNs;
}

void PingReceiver::ScheduleFollowUp(int64_t delayMs) {
  std::weak_ptr<PingReceiver*> weak = self_;
  // Held through a weak self pointer, so a follow-up still queued after the receiver is gone does
  // nothing.
  requests_->followUp = scheduler_->Schedule(2, delayMs, [weak](State state, const TaskPtr&) {
    if (std::shared_ptr<PingReceiver*> self = weak.lock()) (*self)->OnFollowUp(state);
  });
}

void PingReceiver::OnFollowUp(State state) {
  Requests& requests = *requests_;
  // Cleared first, so a new follow-up can be queued from here on. A task that did not run normally
  // ends the wait without registering.
  requests.followUp.reset();
  if (state != State::Normal) return;
  const int64_t now = clock_();
  const int64_t quietMs = (now - requests.lastRequestNs) / 1'000'000;
  const int64_t streamMs = (now - requests.streamSinceNs) / 1'000'000;
  if (quietMs < timings_.requestPauseMs && streamMs < timings_.requestStreamLimitMs) {
    // Example with a 1000 ms pause: a request 300 ms ago schedules the next look in 700 ms. Once
    // 30 s of the stream have passed, it goes on to register.
    ScheduleFollowUp(timings_.requestPauseMs - quietMs);
    return;
  }
  if (InFlight(now)) return;  // a registration after the last request answers it
  Register();
}

void PingReceiver::HandlePing(const PingPtr& ping) {
  // Stored in microseconds; CheckPings treats a value of 0 as never heard.
  lastHeardUs_.store(clock_() / 1000);
  // Lets CheckPings tell a broker that pings but has not accepted the registration apart from one
  // that is silent.
  pingedSinceAttempt_ = true;
  if (auto it = ping->Attributes.find(MessageAttributes::kSourceTransport); it != ping->Attributes.end()) {
    if (const std::string* name = boost::any_cast<std::string>(&it->second)) {
      Log(LogLevel_Trace, "Received ping via transport %1%", *name);
    }
  }
  auto ack = std::make_shared<M::Concrete::Ack::AckMessage>();
  ack->Success = true;
  Transaction::SendResponse(ping, ack);
}

void PingReceiver::CheckPings(State state, const TaskPtr&) {
  if (state != State::Normal) {
    LogLocal(LogLevel_Error, "Error queueing ping-check task!  Reason:  %1%", state);
    return;
  }
  // A stopping service registers no more, so its silence is not reported.
  if (const std::shared_ptr<IServe> service = service_.lock(); service && service->IsStopping()) return;
  const int64_t now = clock_();
  const int64_t lastHeardUs = lastHeardUs_.load();
  // Until the broker has accepted a registration its pings only show that it
  // is up: they must not hold the next attempt off, or one lost
  // acknowledgement would leave the service unregistered for good.
  const bool registered = requests_->registered;
  // When registered, silence is measured from the last ping; otherwise it is measured from the
  // last attempt, so an unregistered service retries every silenceLimitMs even while it is being
  // pinged.
  const int64_t sinceUs = registered ? lastHeardUs : lastAttemptUs_;
  // sinceUs is scaled to nanoseconds before subtracting: now at 20e9 ns and sinceUs at 10e6 µs
  // give 10000 ms, which is over the default limit of 9000 ms.
  const int64_t elapsedMs = (now - sinceUs * 1000) / 1000000;
  // Nothing heard yet: register at once. Measured from 0, the silence would
  // depend on how long the machine has been up, and a freshly booted machine
  // would wait for its first registration.
  if (sinceUs == 0 || elapsedMs > timings_.silenceLimitMs) {
    if (lastHeardUs == 0) {
      LogLocal(LogLevel_Notice, "We haven't yet heard from the Broker.  Attempting to register...");
    } else if (!registered && pingedSinceAttempt_) {
      LogLocal(LogLevel_Warning,
               "The Broker pings us, but has not accepted our registration.  Attempting to register...");
    } else {
      LogLocal(LogLevel_Warning,
               "Haven't received pings in a while:  %1%ms.  Is the Broker down?  Attempting to reregister...",
               elapsedMs);
      if (std::shared_ptr<IServe> service = service_.lock()) {
        // Reached when something was heard before and either the service was registered or no ping
        // came since the last attempt. The state becomes PingsLost before Register sets
        // Registering.
        SetState(*service, *requests_, RegistrationState::PingsLost);
      }
    }
    Register();
    // At least 1 so that "never heard" is not mistaken for a clock at 0.
    lastHeardUs_.store(std::max<int64_t>(now / 1000, 1));
    return;
  }
  LogLocal(LogLevel_Trace,
           "Pings ok for now.  Heard last ping (or sent last registration) %1%ms ago.  Not reregistering.", elapsedMs);
}

void PingReceiver::Register() {
  std::shared_ptr<IServe> service = service_.lock();
  if (!service) {
    LogLocal(LogLevel_Notice, "Received a register request, but our service is dead, so we're ignoring it.");
    return;
  }
  if (service->IsStopping()) {
    LogLocal(LogLevel_Debug, "Received a register request, but our service is stopping, so we're ignoring it.");
    return;
  }
  LogLocal(LogLevel_Notice, "Handling a register request...");
  auto reg = std::make_shared<M::Concrete::Service::Register>();
  reg->ServiceName = service->GetServiceName();
  reg->ServiceType = static_cast<uint32_t>(service->GetServiceType());
  for (int category : service->GetCategories()) reg->Categories.push_back(static_cast<uint32_t>(category));
  // Every transport the proxy holds may adjust the message before it is sent.
  proxy_.ForEachTransport([&reg](const ITransportPtr& transport) { transport->PrepareRegister(reg); });
  reg->Target.assign(16, 0);
  // This also clears the registered flag, so CheckPings measures from this attempt until a
  // registration is accepted.
  SetState(*service, *requests_, RegistrationState::Registering);
  lastAttemptUs_ = std::max<int64_t>(clock_() / 1000, 1);
  pingedSinceAttempt_ = false;
  requests_->inFlight = true;
  requests_->inFlightSinceNs = clock_();
  // Each attempt gets a new round number, so a late callback from an older attempt neither clears
  // inFlight nor reports the current attempt's joined requests.
  const uint64_t round = ++requests_->round;
  std::weak_ptr<IServe> weak = service;
  Transaction::Send(reg, timings_.registerTimeoutMs,
                    [weak, requests = requests_, round](int32_t code, const std::shared_ptr<M::IOrxMessage>& response) {
                      if (requests->round == round) requests->inFlight = false;
                      if (requests->round == round && requests->joined > 0) {
                        LogLocal(LogLevel_Info, "%1% further register requests joined this registration.",
                                 requests->joined);
                        requests->joined = 0;
                      }
                      return OnRegisterResponse(weak, *requests, code, response);
                    });
}

// The flag is true only for Registered; every other state clears it, Registering included.
void PingReceiver::SetState(IServe& service, Requests& requests, RegistrationState state) {
  requests.registered = state == RegistrationState::Registered;
  service.SetRegistrationState(state);
}

bool PingReceiver::OnRegisterResponse(const std::weak_ptr<IServe>& weak, Requests& requests, int32_t code,
                                      const std::shared_ptr<M::IOrxMessage>& response) {
  std::shared_ptr<IServe> service = weak.lock();
  // Only a response of type ORX_ACKMESSAGE that also casts to IAckMessage counts as an
  // acknowledgement; any other response is handled as a rejection.
  if (code == Transaction::kResponse && response) {
    auto ack = std::dynamic_pointer_cast<M::Interfaces::Ack::IAckMessage>(response);
    if (response->GetType() == M::ORX_ACKMESSAGE && ack) {
      if (ack->IsSuccess() && service) {
        Log(LogLevel_Notice, "Register message was accepted.  Starting the service %1% (%2%)...",
            service->GetServiceName(), service->GetServiceId());
        SetState(*service, requests, RegistrationState::Registered);
        // Runs after each accepted registration, so a re-registration starts the service again.
        service->Start();
      } else if (ack->IsSuccess()) {
        LogLocal(LogLevel_Debug,
                 "Received a successful response to our registration, but our service has already been deleted.");
      } else {
        LogLocal(LogLevel_Error, "Our Register message was rejected??  Reason:  %1%",
                 static_cast<M::FailureReasons>(ack->GetFailureReason()));
        if (service) SetState(*service, requests, RegistrationState::Rejected);
      }
    } else {
      LogLocal(LogLevel_Notice, "Received unexpected response to our Register message:  %1%", response->GetType());
      if (service) SetState(*service, requests, RegistrationState::Rejected);
    }
  } else if (code == Transaction::kStopping || (code == Transaction::kTimeout && service && service->IsStopping())) {
    // Neither a failure nor a success: the service no longer waits for one.
    LogLocal(LogLevel_Notice,
             "The wait for a response to our service Register message ended because the service is stopping");
  } else if (code == Transaction::kTimeout) {
    // Reached on a timeout when the service is not stopping or is already gone; only a live
    // service is set to NoResponse.
    LogLocal(LogLevel_Error, "Failed to receive a response to our service Register message!");
    if (service) SetState(*service, requests, RegistrationState::NoResponse);
  }
  return false;
}
