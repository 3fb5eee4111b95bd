#pragma once
// The media port of one radio-system side of the bridge: receives that side's
// RTP packets, finds the call endpoint each belongs to, and sends the packets
// that an endpoint's send tick hands it to the endpoint's remote address.

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <memory>

#include "foundation/SharedBuffer.h"
#include "streaming/ServerSide.h"

class IPriorityScheduler;
namespace Orx::Common {
class TreeConfig;
}

namespace Orx::Streaming {

class CallEndpoint;

class IConnectionManager {
 public:
  using ManagerSignal = boost::signals2::signal<void(std::shared_ptr<IConnectionManager>, unsigned)>;

  virtual ~IConnectionManager() = default;

  // Two signals that nothing in the bridge raises; kept for the interface's
  // other implementers.
  virtual boost::signals2::connection ConnectFirstSignal(const ManagerSignal::slot_type& slot) = 0;
  virtual boost::signals2::connection ConnectSecondSignal(const ManagerSignal::slot_type& slot) = 0;
  // The "Key" of the side's system: the system id that call messages carry.
  virtual uint32_t GetId() const = 0;
  // 1 for the KYX layout, 2 for the JOV layout (also on a QOM side).
  virtual uint32_t GetSystemType() const = 0;
  virtual bool Start() = 0;
  // Writes the endpoint's next RTP sequence number and timestamp into the
  // packet and sends it to the endpoint's remote address.
  virtual void SendPacket(SharedBuffer packet, std::shared_ptr<CallEndpoint> endpoint) = 0;
  virtual void SetSettings(std::shared_ptr<Orx::Common::TreeConfig> systemNode) = 0;
  virtual void SetScheduler(std::shared_ptr<IPriorityScheduler> scheduler) = 0;
  virtual void RegisterEndpoint(std::weak_ptr<CallEndpoint> endpoint) = 0;
  virtual void UnregisterEndpoint(std::shared_ptr<CallEndpoint> endpoint) = 0;
  virtual std::shared_ptr<CallEndpoint> FindEndpoint(uint64_t callKey) = 0;
  // The side's "UnderRunProtection" setting: silence for the jitter buffer.
  virtual bool GetUnderRunProtection() = 0;

  virtual ServerSide GetServerSide() const = 0;
  virtual void SetServerSide(ServerSide side) = 0;
};

}  // namespace Orx::Streaming
