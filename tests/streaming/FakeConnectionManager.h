/*
 * Stands in for an IConnectionManager without sending anything. SendPacket has the endpoint stamp
 * its RTP header first, then records the bytes, the endpoint's remote address and the returned
 * sequence in sent. Endpoints are registered by call key as weak pointers, so FindEndpoint returns
 * null once the endpoint is gone. The two signals can be connected but are never emitted here.
 */
#pragma once
// A connection manager that sends nothing: it stamps the RTP header the way
// the real managers do and records every packet with where it would go.

#include <map>
#include <memory>
#include <vector>

#include "streaming/CallEndpoint.h"
#include "streaming/IConnectionManager.h"
#include "streaming/RtpMediaState.h"

class FakeConnectionManager : public Orx::Streaming::IConnectionManager {
 public:
  struct Sent {
    std::vector<uint8_t> bytes;
    Orx::Streaming::UdpEndpoint remote;
    // Holds whatever StampRtpHeader returns, which may be empty.
    std::optional<uint16_t> sequence;
  };

  // The system type is separate from id; id stays 0 unless a test sets it.
  explicit FakeConnectionManager(uint32_t systemType = 1) : systemType_(systemType) {}

  std::vector<Sent> sent;
  // Tests set this to choose what GetUnderRunProtection reports.
  bool underRunProtection = false;
  uint32_t id = 0;

  boost::signals2::connection ConnectFirstSignal(const ManagerSignal::slot_type& slot) override {
    return first_.connect(slot);
  }
  boost::signals2::connection ConnectSecondSignal(const ManagerSignal::slot_type& slot) override {
    return second_.connect(slot);
  }
  uint32_t GetId() const override { return id; }
  uint32_t GetSystemType() const override { return systemType_; }
  // Counts the calls in starts and always reports success.
  bool Start() override {
    ++starts;
    return true;
  }
  int starts = 0;
  void SendPacket(SharedBuffer packet, std::shared_ptr<Orx::Streaming::CallEndpoint> endpoint) override {
    Sent s;
    // The header is stamped before the copy, so the recorded bytes hold the RTP fields the tests
    // read back.
    s.sequence = endpoint->StampRtpHeader(packet);
    s.bytes.assign(GetBufferData(packet), GetBufferData(packet) + GetBufferSize(packet));
    s.remote = endpoint->GetMediaState().GetRemoteEndpoint();
    sent.push_back(std::move(s));
  }
  void SetSettings(std::shared_ptr<Orx::Common::TreeConfig>) override {}
  void SetScheduler(std::shared_ptr<IPriorityScheduler>) override {}
  void RegisterEndpoint(std::weak_ptr<Orx::Streaming::CallEndpoint> endpoint) override {
    // An expired pointer registers nothing. A second endpoint with the same call key replaces the
    // first.
    if (auto e = endpoint.lock()) registry_[e->GetCallKey()] = endpoint;
  }
  void UnregisterEndpoint(std::shared_ptr<Orx::Streaming::CallEndpoint> endpoint) override {
    registry_.erase(endpoint->GetCallKey());
  }
  std::shared_ptr<Orx::Streaming::CallEndpoint> FindEndpoint(uint64_t key) override {
    auto it = registry_.find(key);
    // A key whose endpoint has been destroyed gives null, the same as an unknown key.
    return it == registry_.end() ? nullptr : it->second.lock();
  }
  bool GetUnderRunProtection() override { return underRunProtection; }
  Orx::Streaming::ServerSide GetServerSide() const override { return side_; }
  void SetServerSide(Orx::Streaming::ServerSide side) override { side_ = side; }

 private:
  uint32_t systemType_;
  // Reports LHS until SetServerSide changes it.
  Orx::Streaming::ServerSide side_ = Orx::Streaming::ServerSide_LHS;
  ManagerSignal first_;
  ManagerSignal second_;
  std::map<uint64_t, std::weak_ptr<Orx::Streaming::CallEndpoint>> registry_;
};
