/*
 * Tracks one side of a bridged call through a Helper that holds all its state and raises its four
 * signals synchronously. OnReceivedPacket signals key-up on the first packet and unkey on a
 * terminator, and it moves a hang deadline that forces an unkey when packets stop.
 * HandleCallMessage keys and unkeys through SetKeyed. Keying starts a periodic SendTick that
 * passes one buffered packet per tick to the connection manager, and the tick stops itself after
 * enough breaks once unkeyed. Scheduled tasks hold the endpoint weakly, and Initialize must run
 * before any buffer exists.
 */
#include "streaming/CallEndpoint.h"

#include <algorithm>

#include "foundation/Log.h"
#include "framework/IPriorityScheduler.h"
#include "streaming/BasicEndpointBuffer.h"
#include "framework/BindWeak.h"
#include "streaming/IConnectionManager.h"

namespace Orx::Streaming {

using namespace Orx::Message::Messages;

struct CallEndpoint::Helper {
  std::weak_ptr<IConnectionManager> connectionManager;
  EnumCallType callType = EnumCallType_Undefined;
  uint32_t callFlags = 0;
  std::shared_ptr<ICallSystemInfo> callInfo;
  PacketSignal packetSignal;
  KeyupSignal keyupSignal;
  UnkeySignal unkeySignal;
  IdleChangeSignal idleChangeSignal;
  bool keyed = false;
  bool receiving = false;
  std::shared_ptr<IPriorityScheduler> scheduler;
  std::weak_ptr<Session> owner;
  uint64_t hangTimeMs = 0;
  TaskPtr hangTimerTask;
  int64_t hangDeadlineNs = 0;  // on the scheduler's clock
  bool emergency = false;
  std::unique_ptr<BasicEndpointBuffer> endpointBuffer;
  // Both start set, so an unkey bit already present in the first message that
  // reaches the endpoint is not acted on.
  bool sourceUnkeySeen = true;
  bool targetUnkeySeen = true;
  bool privacy = false;
  uint8_t privacyAlgorithm = 0;
  uint8_t privacyKeyId = 0;
  uint32_t privacyIv = 0;
  // Counts ticks, since the last packet sent, whose GetNextOutbound returned a break while
  // unkeyed; SendTick stops the tick when the count reaches kIdleAfterEmptyTicks.
  uint64_t emptyTickCount = 0;
  TaskPtr sendTask;

  void CancelHangTimer();
  void ScheduleHangTimer(std::weak_ptr<CallEndpoint> endpoint, int64_t delayMs);
  static void OnHangtimeElapsed(CallEndpoint& endpoint);
  static void SendTick(CallEndpoint& endpoint);
};

namespace {

constexpr int64_t kNsPerMs = 1'000'000;
// Far beyond any configured hang time; keeps the deadline arithmetic in range.
constexpr uint64_t kLongestHangTimeMs = uint64_t(1) << 40;

bool HasBits(uint32_t value, uint32_t bits) { return (value & bits) != 0; }

EnumCallState CallStateOf(const std::shared_ptr<ICallSystemInfo>& info) {
  return info ? info->GetCallState() : EnumCallState_Undefined;
}

uint32_t VoiceStateOf(const std::shared_ptr<ICallSystemInfo>& info) { return info ? info->GetVoiceState() : 0; }

}  // namespace

uint32_t SystemIdOf(const std::shared_ptr<ICallSystemInfo>& callInfo) {
  if (!callInfo) return 0;
  const std::shared_ptr<ISystemInfo> system = callInfo->GetSystemInfo();
  return system ? system->GetSystemId() : 0;
}

CallEndpoint::CallEndpoint() : helper_(std::make_unique<Helper>()) {}

CallEndpoint::~CallEndpoint() {
  // A pending hang timer holds the endpoint weakly and finds it gone.
  if (helper_->sendTask) helper_->sendTask->Cancel();
}

void CallEndpoint::SetKeyed(bool keyed) {
  Helper& h = *helper_;
  if (keyed == h.keyed) return;
  // Unkeying only marks a break in the outbound buffer. The tick keeps running so queued packets
  // still go out, and SendTick stops it later. Before Initialize there is no buffer, and no break
  // is marked.
  if (!keyed) {
    if (h.endpointBuffer) h.endpointBuffer->InsertDelimiter();
    h.keyed = false;
    return;
  }
  // A tick still winding down is kept and resumes sending; idle was never signalled for it, so no
  // idle change is raised.
  if (h.sendTask) {
    h.keyed = true;
    return;
  }
  // Listeners hear that idle has ended before the tick starts.
  h.idleChangeSignal(shared_from_this(), false);
  // A new tick counts its own empty ticks; a count left over from an earlier
  // wind-down would step past the idle threshold and never stop the tick.
  h.emptyTickCount = 0;
  // The tick runs at priority 0, first now and then every kSendTickMs, holding the endpoint
  // weakly. Without a scheduler the endpoint counts as keyed but sends nothing.
  if (h.scheduler) {
    h.sendTask = h.scheduler->SchedulePeriodicNow(
        0, kSendTickMs, BindWeak(weak_from_this(), [](CallEndpoint& e, State, const TaskPtr&) { Helper::SendTick(e); }));
  }
  h.keyed = true;
}

void CallEndpoint::Helper::SendTick(CallEndpoint& endpoint) {
  Helper& h = *endpoint.helper_;
  if (!h.endpointBuffer) return;
  SharedBuffer packet;
  const bool delivered = h.endpointBuffer->GetNextOutbound(packet);
  // The packet has already left the buffer, so it is lost when the manager is gone; only a packet
  // actually sent resets the empty-tick count.
  if (packet) {
    if (std::shared_ptr<IConnectionManager> manager = h.connectionManager.lock()) {
      endpoint.PrepareOutbound(packet);
      Log(LogLevel_Trace, "Sending packet to %1%", manager->GetServerSide());
      manager->SendPacket(packet, endpoint.shared_from_this());
      h.emptyTickCount = 0;
    }
  }
  // Example with kIdleAfterEmptyTicks 5: the first four counted breaks only log, and the fifth
  // cancels the tick and signals idle. Breaks reached while keyed are not counted, and an empty
  // queue returns true and never counts.
  if (!delivered && !h.keyed) {
    ++h.emptyTickCount;
    if (h.emptyTickCount < kIdleAfterEmptyTicks) {
      Log(LogLevel_Trace, "Delaying transition to idle... %1% / %2%", h.emptyTickCount, kIdleAfterEmptyTicks - 1);
    } else if (h.emptyTickCount == kIdleAfterEmptyTicks) {
      if (h.sendTask) h.sendTask->Cancel();
      h.sendTask.reset();
      h.idleChangeSignal(endpoint.shared_from_this(), true);
    }
  }
}

void CallEndpoint::SetCallInfo(std::shared_ptr<ICallSystemInfo> callInfo) { helper_->callInfo = std::move(callInfo); }

uint64_t CallEndpoint::GetCallKey() const {
  const auto& info = helper_->callInfo;
  // Without call info, the key comes from the call type with both ids 0.
  if (!info) return MakeCallKey(helper_->callType, 0, 0);
  return MakeCallKey(helper_->callType, info->GetSourceId(), info->GetTargetId());
}

void CallEndpoint::SetHangTime(uint64_t ms) { helper_->hangTimeMs = ms; }

void CallEndpoint::OnReceivedPacket(SharedBuffer packet) {
  Helper& h = *helper_;
  // Packets come from the network; one too short for this layout is never read.
  if (GetBufferSize(packet) < GetMinimumPacketLength()) {
    Log(LogLevel_Trace, "CallEndpoint::OnReceivedPacket - Dropping a packet of %1% bytes, shorter than %2%",
        GetBufferSize(packet), GetMinimumPacketLength());
    return;
  }
  if (!h.receiving) {
    // The first packet of a transmission is never tested for a terminator.
    h.receiving = true;
    h.keyupSignal(shared_from_this(), packet);
  } else if (IsTerminator(packet)) {
    h.receiving = false;
    h.unkeySignal(shared_from_this());
  }
  // While receiving, each packet pushes the hang deadline out; after a terminator the timer is
  // cancelled, so no second unkey is forced.
  ArmHangTimer(h.receiving);
  // Every accepted packet, including the first and the terminator, is passed on after any key-up
  // or unkey signal.
  h.packetSignal(packet);
}

void CallEndpoint::AddOutbound(SharedBuffer packet) {
  if (helper_->endpointBuffer) helper_->endpointBuffer->AddOutbound(std::move(packet));
}

bool CallEndpoint::HandleCallMessage(std::shared_ptr<ICall> call) {
  Helper& h = *helper_;
  if (!call) return false;
  const std::shared_ptr<ICallSystemInfo> source = call->GetSourceSystem();
  const std::shared_ptr<ICallSystemInfo> target = call->GetTargetSystem();

  // The rules are the same for either side, with the roles of the call's two
  // systems exchanged.
  auto apply = [&](const std::shared_ptr<ICallSystemInfo>& own, const std::shared_ptr<ICallSystemInfo>& other,
                   bool ownIsSource) {
    // Each matching message replaces the flags and this endpoint's call info with the call's
    // current side.
    h.callFlags = call->GetCallFlags();
    SetCallInfo(own);
    const uint32_t ownVoice = VoiceStateOf(own);
    // Keying needs this side in call and without the no-keying bit; the joined bit only decides
    // whether keying is tried.
    const bool mayKey = CallStateOf(own) == EnumCallState_InCall && !HasBits(ownVoice, VoiceStateNoKeying);
    if (HasBits(ownVoice, VoiceStateJoined)) {
      if (!ownIsSource) {
        Log(LogLevel_Info, "CallEndpoint::HandleCallMessage - Target System Joined Call: %1%  with state: %2%",
            SystemIdOf(own), CallStateOf(own));
        if (mayKey) SetKeyed(true);
      } else if (CallStateOf(other) == EnumCallState_InCall) {
        Log(LogLevel_Info, "CallEndpoint::HandleCallMessage - Source System Joined Call: %1%  with state: %2%",
            SystemIdOf(own), CallStateOf(own));
        if (mayKey) SetKeyed(true);
      } else {
        Log(LogLevel_Info, "CallEndpoint::HandleCallMessage - Target System Not InCall: %1%", SystemIdOf(other));
      }
    }
    // The other side's unkey bit acts only on its rising edge. A message without the bit clears
    // the seen flag, and the next one with it unkeys once. Example: clear, set, set gives a single
    // SetKeyed(false).
    bool& otherUnkeySeen = ownIsSource ? h.targetUnkeySeen : h.sourceUnkeySeen;
    const bool otherUnkeyed = HasBits(VoiceStateOf(other), VoiceStateUnkey);
    if (!otherUnkeySeen && otherUnkeyed) {
      Log(LogLevel_Info,
          ownIsSource ? "CallEndpoint::HandleCallMessage - Target System Unkey: %1%"
                      : "CallEndpoint::HandleCallMessage - Source System Unkey: %1%",
          SystemIdOf(other));
      otherUnkeySeen = true;
      SetKeyed(false);
    }
    if (!otherUnkeyed) otherUnkeySeen = false;
  };

  // The source side is tried first, so call info that matches both sides is handled as the source.
  if (IsMatch(h.callInfo, source)) {
    apply(source, target, true);
    return true;
  }
  if (IsMatch(h.callInfo, target)) {
    apply(target, source, false);
    return true;
  }
  return false;
}

void CallEndpoint::Initialize() {
  SetHangTime(kHangTimeMs);
  // CreateEndpointBuffer is virtual, and a derived endpoint's override is reached only after
  // construction, so the buffer is made here. Until then, outbound packets are dropped and ticks
  // do nothing.
  helper_->endpointBuffer = CreateEndpointBuffer();
}

bool CallEndpoint::ArmsPeerHangTimer() const { return true; }

std::unique_ptr<BasicEndpointBuffer> CallEndpoint::CreateEndpointBuffer() {
  return std::make_unique<BasicEndpointBuffer>(kOutboundCapacity);
}

void CallEndpoint::PrepareOutbound(const SharedBuffer&) {}

void CallEndpoint::SetCallType(EnumCallType callType) { helper_->callType = callType; }
EnumCallType CallEndpoint::GetCallType() const { return helper_->callType; }
void CallEndpoint::SetScheduler(std::shared_ptr<IPriorityScheduler> scheduler) {
  helper_->scheduler = std::move(scheduler);
}
std::shared_ptr<IPriorityScheduler> CallEndpoint::GetScheduler() const { return helper_->scheduler; }
void CallEndpoint::SetConnectionManager(std::shared_ptr<IConnectionManager> manager) {
  helper_->connectionManager = manager;
}
std::shared_ptr<IConnectionManager> CallEndpoint::GetConnectionManager() const {
  return helper_->connectionManager.lock();
}
void CallEndpoint::SetOwner(std::weak_ptr<Session> owner) { helper_->owner = std::move(owner); }
std::shared_ptr<Session> CallEndpoint::GetOwner() const { return helper_->owner.lock(); }
std::shared_ptr<ICallSystemInfo> CallEndpoint::GetCallInfo() const { return helper_->callInfo; }
uint32_t CallEndpoint::GetCallFlags() const { return helper_->callFlags; }
void CallEndpoint::SetCallFlags(uint32_t flags) { helper_->callFlags = flags; }
uint64_t CallEndpoint::GetHangTime() const { return helper_->hangTimeMs; }

bool CallEndpoint::GetUnderRunProtection() const {
  const std::shared_ptr<IConnectionManager> manager = helper_->connectionManager.lock();
  return manager ? manager->GetUnderRunProtection() : false;
}

boost::signals2::connection CallEndpoint::ConnectPacketReceived(const PacketSignal::slot_type& slot) {
  return helper_->packetSignal.connect(slot);
}
boost::signals2::connection CallEndpoint::ConnectKeyup(const KeyupSignal::slot_type& slot) {
  return helper_->keyupSignal.connect(slot);
}
boost::signals2::connection CallEndpoint::ConnectUnkey(const UnkeySignal::slot_type& slot) {
  return helper_->unkeySignal.connect(slot);
}
boost::signals2::connection CallEndpoint::ConnectIdleChange(const IdleChangeSignal::slot_type& slot) {
  return helper_->idleChangeSignal.connect(slot);
}

void CallEndpoint::ArmHangTimer(bool arm) {
  Helper& h = *helper_;
  // Disarming, or arming without a scheduler, cancels any queued timer.
  if (!arm || !h.scheduler) {
    h.CancelHangTimer();
    return;
  }
  // Every packet of a transmission moves the deadline. Queueing a new timer
  // (and leaving the cancelled one in the queue) per packet costs more than
  // the packet itself under load; instead the one queued timer, when it
  // comes due before the deadline, waits for the rest.
  const int64_t delayMs = static_cast<int64_t>(std::min<uint64_t>(h.hangTimeMs, kLongestHangTimeMs));
  h.hangDeadlineNs = h.scheduler->NowNs() + delayMs * kNsPerMs;
  // A shorter hang time than the queued timer was armed with must not wait
  // for that timer.
  if (h.hangTimerTask && h.hangTimerTask->GetDueTime() > h.hangDeadlineNs) h.CancelHangTimer();
  if (!h.hangTimerTask) h.ScheduleHangTimer(weak_from_this(), delayMs);
}

void CallEndpoint::Helper::CancelHangTimer() {
  if (!hangTimerTask) return;
  hangTimerTask->Cancel();
  hangTimerTask.reset();
}

void CallEndpoint::Helper::ScheduleHangTimer(std::weak_ptr<CallEndpoint> endpoint, int64_t delayMs) {
  // The timer is one-shot at priority 1; each caller has already checked that the scheduler is
  // set.
  hangTimerTask = scheduler->Schedule(
      1, delayMs,
      BindWeak(std::move(endpoint), [](CallEndpoint& e, State, const TaskPtr&) { Helper::OnHangtimeElapsed(e); }));
}

void CallEndpoint::Helper::OnHangtimeElapsed(CallEndpoint& endpoint) {
  Helper& h = *endpoint.helper_;
  h.hangTimerTask.reset();
  // Without a scheduler no time remains, so the unkey is forced at once.
  const int64_t remainingNs = h.scheduler ? h.hangDeadlineNs - h.scheduler->NowNs() : 0;
  if (remainingNs > 0) {
    // Rounded up: the unkey never comes before the deadline.
    h.ScheduleHangTimer(endpoint.weak_from_this(), (remainingNs + kNsPerMs - 1) / kNsPerMs);
    return;
  }
  Log(LogLevel_Trace, "CallEndpoint::Helper::OnHangtimeElapsed - Forcing unkey!");
  // The forced unkey ends the transmission as a terminator would, so the next packet raises key-up
  // again.
  h.receiving = false;
  h.unkeySignal(endpoint.shared_from_this());
}

bool CallEndpoint::IsMatch(const std::shared_ptr<ICallSystemInfo>& own,
                           const std::shared_ptr<ICallSystemInfo>& other) const {
  if (!own || !other) return false;
  // Sides on different radio systems never match; two sides without system info both count as
  // system 0.
  if (SystemIdOf(own) != SystemIdOf(other)) return false;
  switch (helper_->callType) {
    case EnumCallType_GroupCall:
      return own->GetTargetId() == other->GetTargetId();
    case EnumCallType_PrivateCall:
      // A private call matches with its two ids in either order, since either party may be the
      // source.
      return (own->GetSourceId() == other->GetSourceId() && own->GetTargetId() == other->GetTargetId()) ||
             (own->GetSourceId() == other->GetTargetId() && own->GetTargetId() == other->GetSourceId());
    case EnumCallType_EmergencyAlert:
      // Emergency alerts never match an endpoint.
      return false;
    default:
      Log(LogLevel_Debug, "CallEndpoint::IsMatch - Unknown callType: %1%", helper_->callType);
      return false;
  }
}

bool CallEndpoint::IsKeyed() const { return helper_->keyed; }
bool CallEndpoint::IsReceiving() const { return helper_->receiving; }
bool CallEndpoint::IsSending() const { return static_cast<bool>(helper_->sendTask); }
BasicEndpointBuffer* CallEndpoint::GetEndpointBuffer() const { return helper_->endpointBuffer.get(); }

bool CallEndpoint::GetEmergency() const { return helper_->emergency; }
void CallEndpoint::SetEmergency(bool emergency) { helper_->emergency = emergency; }
bool CallEndpoint::GetPrivacy() const { return helper_->privacy; }
void CallEndpoint::SetPrivacy(bool privacy) { helper_->privacy = privacy; }
uint8_t CallEndpoint::GetPrivacyAlgorithm() const { return helper_->privacyAlgorithm; }
void CallEndpoint::SetPrivacyAlgorithm(uint8_t algorithm) { helper_->privacyAlgorithm = algorithm; }
uint8_t CallEndpoint::GetPrivacyKeyId() const { return helper_->privacyKeyId; }
void CallEndpoint::SetPrivacyKeyId(uint8_t keyId) { helper_->privacyKeyId = keyId; }
uint32_t CallEndpoint::GetPrivacyIv() const { return helper_->privacyIv; }
void CallEndpoint::SetPrivacyIv(uint32_t iv) { helper_->privacyIv = iv; }

}  // namespace Orx::Streaming
