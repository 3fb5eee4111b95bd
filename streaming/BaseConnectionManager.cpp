/*
 * Holds a connection manager's shared state in one helper: the side, the id read from the
 * settings, the scheduler, the two signals, and the registry of weakly held endpoints keyed by
 * call key. Endpoints are filed by RegisterEndpoint and found either directly by key or, through
 * FindEndpointByIds, from two ids read out of a packet. OnReceivedData routes each datagram
 * through the derived GetEndpointForPacket to its endpoint. Lookups erase entries whose endpoint
 * has expired, so the registry sheds ended calls as packets for them arrive.
 */
#include "streaming/BaseConnectionManager.h"

#include <boost/property_tree/exceptions.hpp>

#include <string>
#include <unordered_map>

#include "foundation/Log.h"
#include "foundation/TreeConfig.h"
#include "framework/IPriorityScheduler.h"
#include "streaming/CallEndpoint.h"

namespace Orx::Streaming {

// The side stays ServerSide_LHS until SetServerSide is called, and the id stays 0 until settings
// with a "Key" arrive.
struct BaseConnectionManager::Helper {
  uint32_t id = 0;
  ServerSide side = ServerSide_LHS;
  ManagerSignal firstSignal;
  ManagerSignal secondSignal;
  std::shared_ptr<Orx::Common::TreeConfig> settings;
  std::shared_ptr<IPriorityScheduler> scheduler;
  // Looked up for every packet received.
  std::unordered_map<uint64_t, std::weak_ptr<CallEndpoint>> registry;
};

BaseConnectionManager::BaseConnectionManager() : helper_(std::make_unique<Helper>()) {}

BaseConnectionManager::~BaseConnectionManager() = default;

boost::signals2::connection BaseConnectionManager::ConnectFirstSignal(const ManagerSignal::slot_type& slot) {
  return helper_->firstSignal.connect(slot);
}

boost::signals2::connection BaseConnectionManager::ConnectSecondSignal(const ManagerSignal::slot_type& slot) {
  return helper_->secondSignal.connect(slot);
}

void BaseConnectionManager::SetSettings(std::shared_ptr<Orx::Common::TreeConfig> systemNode) {
  helper_->settings = std::move(systemNode);
  // A null node clears the settings but keeps the id read from any earlier node.
  if (helper_->settings) helper_->id = helper_->settings->GetRequired<unsigned int>("Key");
}

void BaseConnectionManager::SetScheduler(std::shared_ptr<IPriorityScheduler> scheduler) {
  helper_->scheduler = std::move(scheduler);
}

void BaseConnectionManager::RegisterEndpoint(std::weak_ptr<CallEndpoint> endpoint) {
  const std::shared_ptr<CallEndpoint> e = endpoint.lock();
  if (!e) return;
  const uint64_t key = e->GetCallKey();
  // An endpoint that has already expired is skipped as well. An existing entry under the same key
  // is overwritten, so the most recently registered endpoint of a call is the one that is found.
  if (key == 0) return;
  helper_->registry[key] = std::move(endpoint);
}

void BaseConnectionManager::UnregisterEndpoint(std::shared_ptr<CallEndpoint> endpoint) {
  if (!endpoint) return;
  const uint64_t key = endpoint->GetCallKey();
  if (key == 0) return;
  const auto it = helper_->registry.find(key);
  if (it == helper_->registry.end()) return;
  // A newer endpoint of the same call may have taken the key meanwhile (a
  // session made again for the call); only this endpoint's entry goes.
  const std::shared_ptr<CallEndpoint> filed = it->second.lock();
  if (!filed || filed == endpoint) helper_->registry.erase(it);
}

std::shared_ptr<CallEndpoint> BaseConnectionManager::FindEndpoint(uint64_t callKey) {
  const auto it = helper_->registry.find(callKey);
  if (it == helper_->registry.end()) return nullptr;
  std::shared_ptr<CallEndpoint> endpoint = it->second.lock();
  // The expired entry is erased here so that dead endpoints do not pile up. The caller still gets
  // null.
  if (!endpoint) helper_->registry.erase(it);
  return endpoint;
}

bool BaseConnectionManager::GetUnderRunProtection() {
  if (!helper_->settings) return false;
  try {
    // A missing key yields false through the default.
    return helper_->settings->Get<bool>("UnderRunProtection", false);
  } catch (const boost::property_tree::ptree_error& e) {
    // Read while a call's endpoint is set up on the service thread, where an
    // escaping exception would end the process; an unreadable value means off.
    Log(LogLevel_Warning, "BaseConnectionManager::GetUnderRunProtection - Using FALSE for %1%: %2%", helper_->side,
        std::string(e.what()));
    return false;
  }
}

uint32_t BaseConnectionManager::GetId() const { return helper_->id; }

ServerSide BaseConnectionManager::GetServerSide() const { return helper_->side; }

void BaseConnectionManager::SetServerSide(ServerSide side) { helper_->side = side; }

void BaseConnectionManager::OnReceivedData(SharedBuffer packet) {
  // The derived class reads the call's ids at the positions of its own packet layout.
  const std::shared_ptr<CallEndpoint> endpoint = GetEndpointForPacket(packet);
  if (!endpoint) {
    Log(LogLevel_Trace, "BaseConnectionManager::OnReceivedData - Endpoint not found for ConnectionManager: %1%",
        helper_->side);
    return;
  }
  endpoint->OnReceivedPacket(std::move(packet));
}

std::shared_ptr<Orx::Common::TreeConfig> BaseConnectionManager::GetSettings() const { return helper_->settings; }

std::shared_ptr<IPriorityScheduler> BaseConnectionManager::GetScheduler() const { return helper_->scheduler; }

std::shared_ptr<CallEndpoint> BaseConnectionManager::FindEndpointByIds(EnumCallType callType, PacketBytes packet,
                                                                       PacketField source, PacketField target) {
  const std::optional<uint32_t> sourceId = ReadField(packet, source);
  const std::optional<uint32_t> targetId = ReadField(packet, target);
  // If either field is absent, for example because the packet ends before its position, no lookup
  // is made.
  if (!sourceId || !targetId) return nullptr;
  // FindEndpoint also erases the entry under this key if its endpoint has expired.
  return FindEndpoint(MakeCallKey(callType, *sourceId, *targetId));
}

}  // namespace Orx::Streaming
