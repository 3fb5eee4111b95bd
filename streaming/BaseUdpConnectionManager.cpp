#include "streaming/BaseUdpConnectionManager.h"

#include <boost/property_tree/exceptions.hpp>

#include <string>

#include "foundation/Log.h"
#include "foundation/TreeConfig.h"
#include "foundation/UdpSocket.h"
#include "framework/IPriorityScheduler.h"
#include "framework/BindWeak.h"
#include "streaming/CallEndpoint.h"

namespace Orx::Streaming {

struct BaseUdpConnectionManager::Helper {
  // On the socket's receive thread. The manager is held only weakly and is
  // not taken here: were the receive thread to hold the last reference, it
  // would run the manager's destructor, which joins that very thread.
  static void OnReceive(const std::weak_ptr<BaseUdpConnectionManager>& manager,
                        const std::shared_ptr<IPriorityScheduler>& scheduler, const uint8_t* data, std::size_t length) {
    if (manager.expired()) return;
    SharedBuffer packet = CopyToSharedBuffer(data, length);
    scheduler->Schedule(
        kReceivePriority, 0,
        BindWeak(manager, [packet = std::move(packet)](BaseUdpConnectionManager& self, State, const TaskPtr&) {
          self.OnReceivedData(packet);
        }));
  }

  std::unique_ptr<Orx::Sockets::UdpSocket> socket;
};

BaseUdpConnectionManager::BaseUdpConnectionManager() : helper_(std::make_unique<Helper>()) {}

BaseUdpConnectionManager::~BaseUdpConnectionManager() {
  if (helper_->socket) helper_->socket->Stop();
}

bool BaseUdpConnectionManager::Start() {
  const std::shared_ptr<Orx::Common::TreeConfig> settings = GetSettings();
  const std::shared_ptr<IPriorityScheduler> scheduler = GetScheduler();
  if (!settings || !scheduler) {
    Log(LogLevel_Error, "BaseUdpConnectionManager::Start - %1% has no settings or no scheduler", GetServerSide());
    return false;
  }
  unsigned short port = 0;
  try {
    port = settings->GetRequired<unsigned short>("AudioReceivePort");
  } catch (const boost::property_tree::ptree_error& e) {
    // Start runs on the service thread, where an escaping exception would end
    // the process; the side stays without media instead.
    Log(LogLevel_Error, "BaseUdpConnectionManager::Start - No usable AudioReceivePort for %1%: %2%", GetServerSide(),
        std::string(e.what()));
    return false;
  }
  helper_->socket = std::make_unique<Orx::Sockets::UdpSocket>(port);
  helper_->socket->SetReceiveHandler([manager = weak_from_this(), scheduler](const boost::asio::ip::udp::endpoint&,
                                                                             const uint8_t* data, std::size_t length) {
    Helper::OnReceive(manager, scheduler, data, length);
  });
  return helper_->socket->Start();
}

unsigned short BaseUdpConnectionManager::GetLocalPort() const {
  return helper_->socket ? helper_->socket->GetBoundPort() : 0;
}

std::optional<uint16_t> BaseUdpConnectionManager::StampRtpHeader(const SharedBuffer& packet, CallEndpoint& endpoint,
                                                                 PacketField sequence, PacketField timestamp) {
  const std::optional<uint16_t> stamped = endpoint.GetMediaState().StampNext(packet, sequence, timestamp);
  if (!stamped) {
    Log(LogLevel_Debug, "BaseUdpConnectionManager::SendPacket - Dropping a packet of %1% bytes to %2%: no RTP header",
        GetBufferSize(packet), GetServerSide());
  }
  return stamped;
}

void BaseUdpConnectionManager::SendTo(const UdpEndpoint& remote, const SharedBuffer& packet) {
  if (helper_->socket) helper_->socket->SendTo(remote, packet);
}

}  // namespace Orx::Streaming
