#pragma once
// One side (LHS or RHS) of one bridged call on one radio system. It detects
// from the received packets when the remote party keys up and unkeys (with a
// hang timer for lost terminators), holds the outbound buffer of packets the
// translator wants sent to this side and paces them out on a 60 ms send tick,
// and reports key-up, unkey, idle changes and packets through four signals to
// its session.
//
// Everything runs on the streaming service's scheduler thread: call messages,
// received packets, the send tick (priority 0) and the hang timer (priority 1).
// Signals are raised synchronously there and no field is locked.

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "foundation/SharedBuffer.h"
#include "messages/CallEnums.h"
#include "messages/concrete/CallVoiceStateChange.h"
#include "messages/interfaces/Call.h"
#include "streaming/CallKey.h"

class IPriorityScheduler;

namespace Orx::Streaming {

class BasicEndpointBuffer;
class IConnectionManager;
class RtpMediaState;
class Session;

using Orx::Message::Messages::EnumCallState;
using Orx::Message::Messages::Concrete::Call::CallVoiceStateChange;
using Orx::Message::Messages::Interfaces::Call::ICall;
using Orx::Message::Messages::Interfaces::Call::ICallSystemInfo;
using Orx::Message::Messages::Interfaces::Call::ISystemInfo;

class CallEndpoint : public std::enable_shared_from_this<CallEndpoint> {
 public:
  using PacketSignal = boost::signals2::signal<void(SharedBuffer)>;
  using KeyupSignal = boost::signals2::signal<void(std::shared_ptr<CallEndpoint>, SharedBuffer)>;
  using UnkeySignal = boost::signals2::signal<void(std::shared_ptr<CallEndpoint>)>;
  using IdleChangeSignal = boost::signals2::signal<void(std::shared_ptr<CallEndpoint>, bool)>;

  // The hang time after which a silent transmission counts as ended.
  static constexpr uint64_t kHangTimeMs = 2000;
  // The pace of the outbound stream: one packet per tick.
  static constexpr int64_t kSendTickMs = 60;
  // Send ticks that find a break while not keyed before the tick stops.
  static constexpr uint64_t kIdleAfterEmptyTicks = 5;
  static constexpr uint64_t kOutboundCapacity = 12;

  CallEndpoint();
  virtual ~CallEndpoint();

  CallEndpoint(const CallEndpoint&) = delete;
  CallEndpoint& operator=(const CallEndpoint&) = delete;

  // Starts the send tick, or lets it wind down after a break.
  virtual void SetKeyed(bool keyed);
  virtual void SetCallInfo(std::shared_ptr<ICallSystemInfo> callInfo);
  virtual uint64_t GetCallKey() const;
  virtual void SetHangTime(uint64_t ms);
  // A packet of this side's remote party, from the connection manager.
  virtual void OnReceivedPacket(SharedBuffer packet);
  virtual void AddOutbound(SharedBuffer packet);
  // Applies a call message; true when it concerned this endpoint.
  virtual bool HandleCallMessage(std::shared_ptr<ICall> call);
  virtual void Initialize();
  // Writes the source and target ids found in the packet into the message.
  virtual void ExtractIds(CallVoiceStateChange& message, const SharedBuffer& packet) const = 0;
  // Whether the session arms the other endpoint's hang timer when this one
  // becomes active.
  virtual bool ArmsPeerHangTimer() const;
  virtual bool IsTerminator(const SharedBuffer& packet) const = 0;
  virtual std::unique_ptr<BasicEndpointBuffer> CreateEndpointBuffer();
  // The last change to a packet before it is sent.
  virtual void PrepareOutbound(const SharedBuffer& packet);
  // The bytes a received packet needs before any of it is read.
  virtual std::size_t GetMinimumPacketLength() const = 0;
  // Where this side's packets go and their RTP counters.
  virtual RtpMediaState& GetMediaState() = 0;
  // Writes the next RTP sequence number and timestamp into the packet at this
  // layout's positions; the new sequence number, or nothing (and the counters
  // unchanged) for a packet too short for the RTP header.
  virtual std::optional<uint16_t> StampRtpHeader(const SharedBuffer& packet) = 0;

  void SetCallType(EnumCallType callType);
  EnumCallType GetCallType() const;
  void SetScheduler(std::shared_ptr<IPriorityScheduler> scheduler);
  std::shared_ptr<IPriorityScheduler> GetScheduler() const;
  void SetConnectionManager(std::shared_ptr<IConnectionManager> manager);
  std::shared_ptr<IConnectionManager> GetConnectionManager() const;
  void SetOwner(std::weak_ptr<Session> owner);
  std::shared_ptr<Session> GetOwner() const;
  std::shared_ptr<ICallSystemInfo> GetCallInfo() const;
  uint32_t GetCallFlags() const;
  uint64_t GetHangTime() const;
  // The manager's setting; false when the manager is gone.
  bool GetUnderRunProtection() const;

  boost::signals2::connection ConnectPacketReceived(const PacketSignal::slot_type& slot);
  boost::signals2::connection ConnectKeyup(const KeyupSignal::slot_type& slot);
  boost::signals2::connection ConnectUnkey(const UnkeySignal::slot_type& slot);
  boost::signals2::connection ConnectIdleChange(const IdleChangeSignal::slot_type& slot);

  // Cancels a pending hang timer and, when arm is true, starts a new one.
  void ArmHangTimer(bool arm);
  // Whether two call sides name the same call, by this endpoint's call type.
  bool IsMatch(const std::shared_ptr<ICallSystemInfo>& own, const std::shared_ptr<ICallSystemInfo>& other) const;

  bool IsKeyed() const;
  bool IsReceiving() const;
  bool IsSending() const;  // the send tick runs
  BasicEndpointBuffer* GetEndpointBuffer() const;

  // Call state carried across by the translator.
  bool GetEmergency() const;
  void SetEmergency(bool emergency);
  bool GetPrivacy() const;
  void SetPrivacy(bool privacy);
  uint8_t GetPrivacyAlgorithm() const;
  void SetPrivacyAlgorithm(uint8_t algorithm);
  uint8_t GetPrivacyKeyId() const;
  void SetPrivacyKeyId(uint8_t keyId);
  uint32_t GetPrivacyIv() const;
  void SetPrivacyIv(uint32_t iv);

 protected:
  // The base rules' pieces that the KYX endpoint shares.
  void SetCallFlags(uint32_t flags);

 private:
  struct Helper;
  std::unique_ptr<Helper> helper_;
};

// The radio system id of a call side; 0 when it carries no system information.
uint32_t SystemIdOf(const std::shared_ptr<ICallSystemInfo>& callInfo);

}  // namespace Orx::Streaming
