/*
 * Session forwards to a Helper that subscribes to the four signals of each endpoint (packet,
 * key-up, unkey, idle change) and registers both endpoints with their connection managers. Each
 * signal lands in one handler that takes the side. That handler treats the raising endpoint as its
 * own and the other as the peer, and logs with that side's texts. Where one applies, it sends a
 * voice-state message through the weak sender, and it calls the translator with its own endpoint
 * first. Teardown runs the other way: packet slots go, the endpoints are unregistered, then the
 * remaining slots and the endpoints themselves.
 */
#include "streaming/Session.h"

#include <boost/signals2/connection.hpp>

#include "foundation/Log.h"
#include "streaming/CallEndpoint.h"
#include "streaming/IConnectionManager.h"
#include "streaming/IMessageSender.h"
#include "streaming/ITranslator.h"
#include "streaming/VoiceStateMessages.h"

namespace Orx::Streaming {

using boost::signals2::scoped_connection;

namespace {

// Selects the own endpoint, the peer and the log texts in the shared handlers below.
enum class Side { Lhs, Rhs };

// The log texts of one side; ids, call type and call id are those of the
// raising endpoint's call information.
struct SideTexts {
  const char* packet;
  const char* keyup;
  const char* unkey;
  const char* idleChange;
};

// %1% to %4% take the source id, target id, call type and call id; only the idle-change text uses
// %5%, the new idle flag.
constexpr SideTexts kLhsTexts{
    "Received Left packet.  Source:  %1%  Target:  %2%  Type:  %3%  LHS Call ID:  %4%",
    "Detected LHS keyup.  Source:  %1%  Target:  %2%  Type:  %3%  LHS Call ID:  %4%",
    "Detected LHS unkey.  Source:  %1%  Target:  %2%  Type:  %3%  LHS Call ID:  %4%",
    "LHS Idle Change: %5%  Source:  %1%  Target:  %2%  Type:  %3%  LHS Call ID:  %4%",
};
constexpr SideTexts kRhsTexts{
    "Received Right packet.  Source:  %1%  Target:  %2%  Type:  %3%  RHS Call ID:  %4%",
    "Detected RHS keyup.  Source:  %1%  Target:  %2%  Type:  %3%  RHS Call ID:  %4%",
    "Detected RHS unkey.  Source:  %1%  Target:  %2%  Type:  %3%  RHS Call ID:  %4%",
    "RHS Idle Change: %5%  Source:  %1%  Target:  %2%  Type:  %3%  RHS Call ID:  %4%",
};

struct CallInfoFields {
  uint32_t source = 0;
  uint32_t target = 0;
  std::string callId;
};

// An endpoint with no call information yet gives zeros and an empty call id, so the log lines
// still format.
CallInfoFields FieldsOf(const CallEndpoint& endpoint) {
  CallInfoFields f;
  if (const auto info = endpoint.GetCallInfo()) {
    f.source = info->GetSourceId();
    f.target = info->GetTargetId();
    f.callId = info->GetCallId();
  }
  return f;
}

// An endpoint without a connection manager is neither registered here nor unregistered in the
// destructor.
void RegisterWithManager(const std::shared_ptr<CallEndpoint>& endpoint) {
  if (auto manager = endpoint->GetConnectionManager()) manager->RegisterEndpoint(endpoint);
}

void UnregisterFromManager(const std::shared_ptr<CallEndpoint>& endpoint) {
  if (auto manager = endpoint->GetConnectionManager()) manager->UnregisterEndpoint(endpoint);
}

}  // namespace

class Session::Helper {
 public:
  // The slots are connected before the endpoints are registered, so they are in place by the time
  // a manager can route anything to the endpoints.
  Helper(std::shared_ptr<CallEndpoint> lhs, std::shared_ptr<CallEndpoint> rhs,
         std::shared_ptr<ITranslator> translator, std::weak_ptr<IMessageSender> sender)
      : lhs_(std::move(lhs)), rhs_(std::move(rhs)), translator_(std::move(translator)), sender_(std::move(sender)) {
    // The endpoints and their signals live as long as this helper, which
    // disconnects every slot before it lets them go: the slots may refer to it
    // plainly.
    lhsPacket_ = lhs_->ConnectPacketReceived([this](SharedBuffer p) { OnLhsPacket(std::move(p)); });
    rhsPacket_ = rhs_->ConnectPacketReceived([this](SharedBuffer p) { OnRhsPacket(std::move(p)); });
    lhsKeyup_ = lhs_->ConnectKeyup([this](EndpointPtr e, SharedBuffer p) { OnLhsKeyup(std::move(e), std::move(p)); });
    rhsKeyup_ = rhs_->ConnectKeyup([this](EndpointPtr e, SharedBuffer p) { OnRhsKeyup(std::move(e), std::move(p)); });
    lhsUnkey_ = lhs_->ConnectUnkey([this](EndpointPtr e) { OnLhsUnkey(std::move(e)); });
    rhsUnkey_ = rhs_->ConnectUnkey([this](EndpointPtr e) { OnRhsUnkey(std::move(e)); });
    lhsIdle_ = lhs_->ConnectIdleChange([this](EndpointPtr e, bool idle) { OnLhsIdleChange(std::move(e), idle); });
    rhsIdle_ = rhs_->ConnectIdleChange([this](EndpointPtr e, bool idle) { OnRhsIdleChange(std::move(e), idle); });
    RegisterWithManager(lhs_);
    RegisterWithManager(rhs_);
  }

  // The two packet slots are cut first, so no packet reaches the translator from the moment
  // unregistering begins.
  ~Helper() {
    lhsPacket_.disconnect();
    rhsPacket_.disconnect();
    UnregisterFromManager(lhs_);
    UnregisterFromManager(rhs_);
    // The other connections disconnect as the members go, before the
    // endpoints are released.
  }

  void HandleCallMessage(const std::shared_ptr<ICall>& call) {
    rhs_->HandleCallMessage(call);
    lhs_->HandleCallMessage(call);
  }

  const std::shared_ptr<CallEndpoint>& Lhs() const { return lhs_; }
  const std::shared_ptr<CallEndpoint>& Rhs() const { return rhs_; }

 private:
  using EndpointPtr = std::shared_ptr<CallEndpoint>;

  // The slots of the endpoints' signals. The raising endpoint is always this
  // session's endpoint of that side, so the handlers below take the side.
  void OnLhsPacket(SharedBuffer packet) { OnPacket(Side::Lhs, std::move(packet)); }
  void OnRhsPacket(SharedBuffer packet) { OnPacket(Side::Rhs, std::move(packet)); }
  void OnLhsKeyup(EndpointPtr, SharedBuffer packet) { OnKeyup(Side::Lhs, std::move(packet)); }
  void OnRhsKeyup(EndpointPtr, SharedBuffer packet) { OnKeyup(Side::Rhs, std::move(packet)); }
  void OnLhsUnkey(EndpointPtr) { OnUnkey(Side::Lhs); }
  void OnRhsUnkey(EndpointPtr) { OnUnkey(Side::Rhs); }
  void OnLhsIdleChange(EndpointPtr, bool idle) { OnIdleChange(Side::Lhs, idle); }
  void OnRhsIdleChange(EndpointPtr, bool idle) { OnIdleChange(Side::Rhs, idle); }

  // Own gives the raising side's endpoint and Other its peer; both are fixed for the life of the
  // helper.
  const std::shared_ptr<CallEndpoint>& Own(Side side) const { return side == Side::Lhs ? lhs_ : rhs_; }
  const std::shared_ptr<CallEndpoint>& Other(Side side) const { return side == Side::Lhs ? rhs_ : lhs_; }
  static const SideTexts& Texts(Side side) { return side == Side::Lhs ? kLhsTexts : kRhsTexts; }

  // The translator always gets the own endpoint first: an LHS packet as (lhs, rhs), an RHS packet
  // as (rhs, lhs), matching the parameter order of OnLeftPacket and OnRightPacket.
  void OnPacket(Side side, SharedBuffer packet) {
    // Every packet passes here: the call's fields are only gathered when the
    // line will be written.
    if (Logger::Helper::IsWanted(LogLevel_Trace)) {
      const CallEndpoint& own = *Own(side);
      const CallInfoFields f = FieldsOf(own);
      Log(LogLevel_Trace, Texts(side).packet, f.source, f.target, own.GetCallType(), f.callId);
    }
    if (side == Side::Lhs) translator_->OnLeftPacket(std::move(packet), lhs_, rhs_);
    else translator_->OnRightPacket(std::move(packet), rhs_, lhs_);
  }

  // With the sender gone, the key-up is dropped whole: no log, no message and no translator call.
  void OnKeyup(Side side, SharedBuffer packet) {
    const auto sender = sender_.lock();
    if (!sender) return;
    const CallEndpoint& own = *Own(side);
    const CallInfoFields f = FieldsOf(own);
    Log(LogLevel_Info, Texts(side).keyup, f.source, f.target, own.GetCallType(), f.callId);
    // The message is built from the packet before the packet is moved into the translator call
    // below.
    sender->Send(MakeKeyupMessage(own, packet));
    if (side == Side::Lhs) translator_->OnLeftKeyup(std::move(packet), lhs_, rhs_);
    else translator_->OnRightKeyup(std::move(packet), rhs_, lhs_);
  }

  // As with key-up, an expired sender drops the unkey before it is logged or reaches the
  // translator.
  void OnUnkey(Side side) {
    const auto sender = sender_.lock();
    if (!sender) return;
    const CallEndpoint& own = *Own(side);
    const CallInfoFields f = FieldsOf(own);
    Log(LogLevel_Info, Texts(side).unkey, f.source, f.target, own.GetCallType(), f.callId);
    sender->Send(MakeUnkeyMessage(own));
    if (side == Side::Lhs) translator_->OnLeftUnkey(lhs_, rhs_);
    else translator_->OnRightUnkey(rhs_, lhs_);
  }

  // Idle changes reach no translator; they only log, announce, and may arm the peer's hang timer.
  void OnIdleChange(Side side, bool idle) {
    const auto sender = sender_.lock();
    if (!sender) return;
    const CallEndpoint& own = *Own(side);
    const CallInfoFields f = FieldsOf(own);
    Log(LogLevel_Info, Texts(side).idleChange, f.source, f.target, own.GetCallType(), f.callId, idle);
    sender->Send(MakeIdleChangeMessage(own, idle));
    // When the bridge starts sending to a side whose peer should answer, a
    // peer that then stays silent is unkeyed after the hang time.
    if (!idle && own.ArmsPeerHangTimer()) Other(side)->ArmHangTimer(true);
  }

  // The endpoints are declared before the connections, so the connections are destroyed first and
  // no slot outlives the endpoint whose signal it hangs on.
  std::shared_ptr<CallEndpoint> lhs_;
  std::shared_ptr<CallEndpoint> rhs_;
  std::shared_ptr<ITranslator> translator_;
  std::weak_ptr<IMessageSender> sender_;
  scoped_connection lhsPacket_;
  scoped_connection rhsPacket_;
  scoped_connection lhsKeyup_;
  scoped_connection rhsKeyup_;
  scoped_connection lhsUnkey_;
  scoped_connection rhsUnkey_;
  scoped_connection lhsIdle_;
  scoped_connection rhsIdle_;
};

// The helper is built whole in the constructor, so the endpoints are connected and registered by
// the time the session exists.
Session::Session(std::shared_ptr<CallEndpoint> lhs, std::shared_ptr<CallEndpoint> rhs,
                 std::shared_ptr<ITranslator> translator, std::weak_ptr<IMessageSender> sender)
    : helper_(std::make_unique<Helper>(std::move(lhs), std::move(rhs), std::move(translator), std::move(sender))) {}

// Defined here, where Helper is a complete type, so the unique_ptr can destroy it.
Session::~Session() = default;

void Session::HandleCallMessage(std::shared_ptr<ICall> call) { helper_->HandleCallMessage(call); }

// Each getter returns a new shared reference to the helper's endpoint.
std::shared_ptr<CallEndpoint> Session::GetLhsEndpoint() const { return helper_->Lhs(); }
std::shared_ptr<CallEndpoint> Session::GetRhsEndpoint() const { return helper_->Rhs(); }

}  // namespace Orx::Streaming
