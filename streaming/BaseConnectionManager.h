#pragma once
// What every connection manager shares: the side's settings and id, the
// scheduler, and the registry of the side's call endpoints by call key. The
// registry holds endpoints weakly (their sessions own them), so an endpoint
// that is gone is dropped on its next lookup.
//
// Everything but construction runs on the service thread (registry changes,
// lookups and sending), so nothing here is locked.

#include <map>
#include <memory>

#include "streaming/CallKey.h"
#include "streaming/IConnectionManager.h"
#include "streaming/PacketField.h"

namespace Orx::Streaming {

class BaseConnectionManager : public IConnectionManager {
 public:
  BaseConnectionManager();
  ~BaseConnectionManager() override;

  BaseConnectionManager(const BaseConnectionManager&) = delete;
  BaseConnectionManager& operator=(const BaseConnectionManager&) = delete;

  boost::signals2::connection ConnectFirstSignal(const ManagerSignal::slot_type& slot) override;
  boost::signals2::connection ConnectSecondSignal(const ManagerSignal::slot_type& slot) override;
  // Keeps the node and reads the side's "Key"; a missing or unreadable "Key"
  // throws the configuration error.
  void SetSettings(std::shared_ptr<Orx::Common::TreeConfig> systemNode) override;
  void SetScheduler(std::shared_ptr<IPriorityScheduler> scheduler) override;
  // Files the endpoint under its call key, replacing an earlier entry; an
  // endpoint whose call type gives key 0 is not filed.
  void RegisterEndpoint(std::weak_ptr<CallEndpoint> endpoint) override;
  void UnregisterEndpoint(std::shared_ptr<CallEndpoint> endpoint) override;
  std::shared_ptr<CallEndpoint> FindEndpoint(uint64_t callKey) override;
  bool GetUnderRunProtection() override;
  uint32_t GetId() const override;
  ServerSide GetServerSide() const override;
  void SetServerSide(ServerSide side) override;

  // The registered endpoint that the packet's ids name; empty when there is
  // none or the packet is too short to name one.
  virtual std::shared_ptr<CallEndpoint> GetEndpointForPacket(const SharedBuffer& packet) = 0;

  // A received datagram, on the service thread: handed to its endpoint, or
  // dropped with a Trace line when no endpoint has its call.
  void OnReceivedData(SharedBuffer packet);

 protected:
  std::shared_ptr<Orx::Common::TreeConfig> GetSettings() const;
  std::shared_ptr<IPriorityScheduler> GetScheduler() const;
  // The endpoint filed under the call key of the packet's two ids at the
  // given positions; empty when the packet ends before them.
  std::shared_ptr<CallEndpoint> FindEndpointByIds(EnumCallType callType, PacketBytes packet, PacketField source,
                                                  PacketField target);

 private:
  struct Helper;
  std::unique_ptr<Helper> helper_;
};

}  // namespace Orx::Streaming
