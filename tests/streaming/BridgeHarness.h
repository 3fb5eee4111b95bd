/*
 * Wires up a bridge without sockets for the session tests. FakeFactory takes the place of
 * StreamingServerFactory. It hands out one FakeConnectionManager per side, tagged with an id and a
 * server side. It builds a KYX or JOV endpoint for each side according to that side's layout,
 * attached to that side's manager and to one shared scheduler. Every CreateTranslator call returns
 * a new RecordingTranslator, which stores each callback's name and packet in call order.
 * RecordingSender keeps each message it is given, cast to a voice-state change, so a test can read
 * the voice states the session sent.
 */
#pragma once
// A bridge without sockets for the session tests: a KYX LHS and a JOV RHS
// (or any pair) on fake connection managers, a translator that records what
// it is told, a sender that keeps the voice-state messages, and a fake
// scheduler on a virtual clock.

#include <memory>
#include <string>
#include <vector>

#include "CallFixtures.h"
#include "FakeConnectionManager.h"
#include "FakeScheduler.h"
#include "LogCapture.h"
#include "streaming/CallEndpoint.h"
#include "streaming/IMessageSender.h"
#include "streaming/ITranslator.h"
#include "streaming/JovCallEndpoint.h"
#include "streaming/KyxCallEndpoint.h"
#include "streaming/StreamingServerFactory.h"

namespace bridge {

using namespace Orx::Streaming;
namespace msgs = Orx::Message::Messages;

// Records every call as "<operation> <first endpoint side>", the side told by
// which manager the endpoint belongs to ("L" or "R").
class RecordingTranslator : public ITranslator {
 public:
  // Both base-class arguments are null; none of the overrides below touch them.
  RecordingTranslator() : ITranslator(nullptr, nullptr) {}
  std::vector<std::string> calls;
  // Parallel to calls, one entry per callback; the unkey callbacks store a null packet.
  std::vector<SharedBuffer> packets;

  void OnLeftPacket(SharedBuffer p, EndpointPtr, EndpointPtr) override { Note("LeftPacket", p); }
  void OnRightPacket(SharedBuffer p, EndpointPtr, EndpointPtr) override { Note("RightPacket", p); }
  void OnLeftKeyup(SharedBuffer p, EndpointPtr, EndpointPtr) override { Note("LeftKeyup", p); }
  void OnRightKeyup(SharedBuffer p, EndpointPtr, EndpointPtr) override { Note("RightKeyup", p); }
  void OnLeftUnkey(EndpointPtr, EndpointPtr) override { Note("LeftUnkey", nullptr); }
  void OnRightUnkey(EndpointPtr, EndpointPtr) override { Note("RightUnkey", nullptr); }

  // Joins the recorded names with blanks and clears calls, so each check sees only the calls since
  // the previous Take. packets is not cleared, so its indices keep counting from the first call.
  std::string Take() {
    std::string text;
    for (const auto& c : calls) text += (text.empty() ? "" : " ") + c;
    calls.clear();
    return text;
  }

 private:
  void Note(const char* what, SharedBuffer p) {
    calls.push_back(what);
    packets.push_back(std::move(p));
  }
};

class RecordingSender : public IMessageSender {
 public:
  std::vector<std::shared_ptr<msgs::Concrete::Call::CallVoiceStateChange>> sent;
  void Send(std::shared_ptr<msgs::IOrxMessage> message) override {
    // dynamic_pointer_cast gives null for any message that is not a CallVoiceStateChange, and that
    // null is still stored.
    sent.push_back(std::dynamic_pointer_cast<msgs::Concrete::Call::CallVoiceStateChange>(message));
  }
  std::vector<uint32_t> VoiceStates() const {
    std::vector<uint32_t> out;
    // A null entry becomes 0xFFFFFFFF, so a message of another type still shows up in the list
    // instead of being skipped.
    for (const auto& m : sent) out.push_back(m ? m->VoiceState : 0xFFFFFFFF);
    return out;
  }
};

enum class Layout { Kyx, Jov };

class FakeFactory : public StreamingServerFactory {
 public:
  FakeFactory(Layout lhs, Layout rhs, std::shared_ptr<IPriorityScheduler> scheduler)
      : lhsLayout_(lhs), rhsLayout_(rhs), scheduler_(std::move(scheduler)) {
    // The keys become the managers' ids; the side tags let endpoint code tell LHS from RHS.
    lhs_->id = kLhsKey;
    lhs_->SetServerSide(ServerSide_LHS);
    rhs_->id = kRhsKey;
    rhs_->SetServerSide(ServerSide_RHS);
  }
  static constexpr uint32_t kLhsKey = 11;
  static constexpr uint32_t kRhsKey = 22;

  std::shared_ptr<IConnectionManager> GetLhsConnectionManager() override { return lhs_; }
  std::shared_ptr<IConnectionManager> GetRhsConnectionManager() override { return rhs_; }
  // The manager arguments are ignored; each call yields a new recorder, so a test must keep the
  // pointer the session holds.
  std::shared_ptr<ITranslator> CreateTranslator(std::shared_ptr<IConnectionManager>,
                                                std::shared_ptr<IConnectionManager>) override {
    return std::make_shared<RecordingTranslator>();
  }
  std::shared_ptr<CallEndpoint> CreateLhsEndpoint(msgs::EnumCallType type) override {
    return Make(lhsLayout_, type, lhs_);
  }
  std::shared_ptr<CallEndpoint> CreateRhsEndpoint(msgs::EnumCallType type) override {
    return Make(rhsLayout_, type, rhs_);
  }

  FakeConnectionManager& Lhs() { return *lhs_; }
  FakeConnectionManager& Rhs() { return *rhs_; }
  // Only the LHS manager is offered as a shared pointer; the RHS is reachable only by reference.
  std::shared_ptr<FakeConnectionManager> LhsPtr() { return lhs_; }

 private:
  // Sets the endpoint up with the same steps the endpoint harness uses, minus call info and
  // Initialize.
  std::shared_ptr<CallEndpoint> Make(Layout layout, msgs::EnumCallType type,
                                     const std::shared_ptr<FakeConnectionManager>& manager) {
    std::shared_ptr<CallEndpoint> e;
    if (layout == Layout::Kyx) e = std::make_shared<KyxCallEndpoint>();
    else e = std::make_shared<JovCallEndpoint>();
    e->SetCallType(type);
    e->SetConnectionManager(manager);
    e->SetScheduler(scheduler_);
    // In the endpoint tests, an endpoint given this 0xFFFF value reports a hang time of 2000 ms.
    e->SetHangTime(0xFFFF);
    return e;
  }

  Layout lhsLayout_;
  Layout rhsLayout_;
  std::shared_ptr<IPriorityScheduler> scheduler_;
  // The constructor argument is the system type (1 here, 2 for the RHS), which is separate from
  // the id set in the factory constructor.
  std::shared_ptr<FakeConnectionManager> lhs_ = std::make_shared<FakeConnectionManager>(1);
  std::shared_ptr<FakeConnectionManager> rhs_ = std::make_shared<FakeConnectionManager>(2);
};

}  // namespace bridge
