#include "streaming/BaseUdpConnectionManager.h"

#include <boost/property_tree/exceptions.hpp>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Log.h"
#include "foundation/TreeConfig.h"
#include "foundation/UdpSocket.h"
#include "framework/IPriorityScheduler.h"
#include "framework/BindWeak.h"
#include "streaming/CallEndpoint.h"

namespace Orx::Streaming {

namespace {

// Every call of a side arrives on its one socket: about 17 packets a second
// per talking call, a few hundred bytes of buffer each. The system's default
// buffer fills in a few milliseconds with a thousand calls, so a short stall
// of the receive thread would drop voice; this one rides out a good part of
// a second.
constexpr std::size_t kAudioReceiveBufferBytes = 4 << 20;
// Packets sent on the service thread wait in the outbox until the work due
// with them has run, and then leave together; a full outbox leaves at once,
// which bounds how long a packet waits.
constexpr std::size_t kOutboxLimit = 64;
// The outbox's flush runs at the send ticks' priority, behind the ticks that
// are already due.
constexpr int kFlushPriority = 0;
// While packets are dropped, a Warning with the count at most this often.
constexpr int64_t kDropReportNs = 1'000'000'000;

}  // namespace

// Datagrams taken off the socket and not yet handled on the service thread.
// Shared by the receive handler and the queued drain, so that the receive
// thread never needs the manager itself.
struct ReceiveInbox {
  std::mutex mutex;
  std::vector<SharedBuffer> packets;
  // A drain is queued and has not yet taken the packets: later datagrams
  // join it instead of queueing a task each.
  bool drainQueued = false;
  // Packets dropped since the inbox was last found full, and when that was
  // last reported (receive thread only).
  uint64_t dropped = 0;
  int64_t lastReportNs = 0;
  ServerSide side = ServerSide_LHS;
};

struct BaseUdpConnectionManager::Helper {
  // On the socket's receive thread. The manager is held only weakly and is
  // not taken here: were the receive thread to hold the last reference, it
  // would run the manager's destructor, which joins that very thread.
  static void OnReceive(const std::weak_ptr<BaseUdpConnectionManager>& manager,
                        const std::shared_ptr<IPriorityScheduler>& scheduler,
                        const std::shared_ptr<ReceiveInbox>& inbox, const uint8_t* data, std::size_t length) {
    if (manager.expired()) return;
    SharedBuffer packet = CopyToSharedBuffer(data, length);
    uint64_t droppedBefore = 0;
    bool queued = false;
    bool queueDrain = false;
    {
      std::lock_guard<std::mutex> lock(inbox->mutex);
      if (inbox->packets.size() < BaseUdpConnectionManager::kMaxWaitingPackets) {
        inbox->packets.push_back(std::move(packet));
        queued = true;
        droppedBefore = std::exchange(inbox->dropped, 0);
        queueDrain = !std::exchange(inbox->drainQueued, true);
      }
    }
    if (!queued) {
      ReportDrop(*inbox, scheduler->NowNs());
      return;
    }
    if (droppedBefore > 0) {
      Log(LogLevel_Warning,
          "BaseUdpConnectionManager - dropped %1% received packets on %2% while the service thread was behind",
          droppedBefore, inbox->side);
    }
    if (!queueDrain) return;
    // Under load the service thread takes many datagrams per task; on a quiet
    // socket each datagram still gets a task of its own at once.
    scheduler->Schedule(kReceivePriority, 0,
                        BindWeak(manager, [inbox](BaseUdpConnectionManager& self, State, const TaskPtr&) {
                          self.helper_->Drain(self, *inbox);
                        }));
  }

  // On the receive thread, with the inbox full.
  static void ReportDrop(ReceiveInbox& inbox, int64_t nowNs) {
    if (inbox.dropped++ == 0) {
      inbox.lastReportNs = nowNs;
      Log(LogLevel_Warning,
          "BaseUdpConnectionManager - the service thread is behind:  dropping received packets on %1% (%2% waiting)",
          inbox.side, BaseUdpConnectionManager::kMaxWaitingPackets);
    } else if (nowNs - inbox.lastReportNs >= kDropReportNs) {
      inbox.lastReportNs = nowNs;
      Log(LogLevel_Warning, "BaseUdpConnectionManager - the service thread is behind:  %1% packets on %2% dropped so far",
          inbox.dropped, inbox.side);
    }
  }

  // On the service thread: hands every waiting datagram on, in arrival order.
  void Drain(BaseUdpConnectionManager& self, ReceiveInbox& inbox) {
    draining.clear();
    {
      std::lock_guard<std::mutex> lock(inbox.mutex);
      draining.swap(inbox.packets);
      inbox.drainQueued = false;
    }
    for (SharedBuffer& packet : draining) self.OnReceivedData(std::move(packet));
    draining.clear();
  }

  // Sends what the outbox holds, in order.
  void Flush() {
    if (outbox.empty()) return;
    if (socket) socket->SendBatch(outbox);
    outbox.clear();
  }

  std::unique_ptr<Orx::Sockets::UdpSocket> socket;
  // Packets sent on the service thread and not yet handed to the socket; a
  // flush is queued whenever it holds any.
  std::vector<Orx::Sockets::UdpSocket::Outgoing> outbox;
  bool flushQueued = false;
  std::shared_ptr<ReceiveInbox> inbox = std::make_shared<ReceiveInbox>();
  std::vector<SharedBuffer> draining;  // the service thread's batch, kept for its capacity
};

BaseUdpConnectionManager::BaseUdpConnectionManager() : helper_(std::make_unique<Helper>()) {}

BaseUdpConnectionManager::~BaseUdpConnectionManager() {
  // Packets already sent by the endpoints still leave.
  helper_->Flush();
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
  helper_->inbox->side = GetServerSide();
  helper_->socket = std::make_unique<Orx::Sockets::UdpSocket>(port);
  helper_->socket->SetReceiveBufferSize(kAudioReceiveBufferBytes);
  helper_->socket->SetReceiveHandler([manager = weak_from_this(), scheduler, inbox = helper_->inbox](
                                         const boost::asio::ip::udp::endpoint&, const uint8_t* data,
                                         std::size_t length) { Helper::OnReceive(manager, scheduler, inbox, data, length); });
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
  Helper& h = *helper_;
  if (!h.socket) return;
  // The send ticks of many calls come due together; their packets leave in
  // one system call once the due work has run, instead of one call each.
  // Elsewhere than on the service thread a packet leaves at once.
  const std::shared_ptr<IPriorityScheduler> scheduler = GetScheduler();
  if (!scheduler || !scheduler->IsCurrentThread()) {
    h.socket->SendTo(remote, packet);
    return;
  }
  h.outbox.push_back({remote, packet});
  if (h.outbox.size() >= kOutboxLimit) h.Flush();
  if (h.outbox.empty() || h.flushQueued) return;
  h.flushQueued = true;
  scheduler->Schedule(kFlushPriority, 0,
                      BindWeak(weak_from_this(), [](BaseUdpConnectionManager& self, State, const TaskPtr&) {
                        self.helper_->flushQueued = false;
                        self.helper_->Flush();
                      }));
}

}  // namespace Orx::Streaming
