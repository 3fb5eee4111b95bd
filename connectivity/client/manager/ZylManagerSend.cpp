// The manager's sends: to the intermediaries, the broadcast, the routing
// service, and the queue of sends to redundant intermediaries.

#include "connectivity/client/manager/ZylManager.h"
#include "connectivity/client/manager/ZylManagerHelpers.h"

#include <algorithm>

#include "connectivity/client/socket/SocketLog.h"

namespace Orx::Zyl {

using namespace ManagerHelpers;

namespace {

constexpr uint32_t kBroadcastAddress = 0x19FFFFFF;

}  // namespace

// ---------------------------------------------------------------- sends

bool ZylManagerImpl::SendTo(uint32_t ip, uint16_t port, const std::vector<uint8_t>& bytes) {
  if (bytes.size() > ZylCodec::kLargestDatagram) {
    // No peer could take it: not tried (and failed, and logged) at every period.
    if (m_warnings.Due(WarningKey::Destination(ip, port)))
      SocketLog("Warning: a datagram of %zu octets to %s:%u is not sent: a peer receives at most %zu", bytes.size(),
                DottedAddress(ip).c_str(), port, ZylCodec::kLargestDatagram);
    return false;
  }
  return m_service != nullptr && m_service->sendIP(ip, port, bytes.data(), bytes.size()) == 0;
}

std::vector<uint8_t> ZylManagerImpl::EncodeMaskedLocalRow() {
  QasLock lock(m_mutex);
  // Encoded from a copy: the row itself is never changed for a send.
  std::unique_ptr<Row> copy = CodecRowTraits::Copy(m_local);
  copy->m_dptPayload.m_dynamicConfig.ClearBit(kRoleActiveIntermediary);
  copy->m_dptPayload.m_dynamicConfig.ClearBit(kRoleSystemTc);
  copy->m_dptPayload.m_deviceStatus.setValue(kStatusInactive);
  return Encode(*copy);
}

void ZylManagerImpl::SendToIntermediaries(const std::vector<uint8_t>& bytes) {
  SendTo(m_intermediaryIp, m_intermediaryZylPort, bytes);
  if (!(m_followed == Destination{m_intermediaryIp, m_intermediaryZylPort}))
    SendTo(m_followed.ip, m_followed.port, bytes);
}

void ZylManagerImpl::SendLocalTableToIntermediary() {
  SendToIntermediaries(m_localKind == LocalKind::AlternateIntermediary ? EncodeMaskedLocalRow() : Encode(m_local));
}

void ZylManagerImpl::FollowIntermediaryAt(uint32_t ip, uint16_t port, DeviceId source) {
  // Only an agent and an application report to the intermediary whose list
  // they take; an intermediary reports to the one it was started with.
  if (m_moduleType != kModuleAgent && m_moduleType != kModuleApplication) return;
  // The door let an intermediary's list in only from the address of one the
  // node knows: the one it was started with, or a redundant one. Two may
  // share an address (on one host): the port the list came from tells them
  // apart (each sends from its ZYL port), else the list's server.
  const Destination started{m_intermediaryIp, m_intermediaryZylPort};
  const Destination from{ip, port};
  std::optional<Destination> sameServer, sameAddress;
  for (const auto& [server, entry] : m_redundancy.Snapshot()) {
    const Destination known{entry.ip, ZylPort(entry.basePort)};
    if (entry.ip != ip || known.port == 0) continue;
    if (known == from) {
      m_followed = known;
      return;
    }
    if (server == ServerIdOf(source)) sameServer = known;
    if (!sameAddress) sameAddress = known;
  }
  if (from == started || (!sameServer && ip == m_intermediaryIp)) {
    m_followed = started;
    return;
  }
  // One that its own list no longer names is followed no more: its next
  // lists would not pass the door.
  m_followed = sameServer.value_or(sameAddress.value_or(started));
}

void ZylManagerImpl::SendLocalTableToAllIntermediaries() {
  const std::vector<uint8_t> bytes = Encode(m_local);
  SendTo(m_intermediaryIp, m_intermediaryZylPort, bytes);
  for (const auto& [server, entry] : m_redundancy.Snapshot()) {
    const uint16_t port = ZylPort(entry.basePort);
    if (entry.ip != 0 && port != 0) SendTo(entry.ip, port, bytes);
  }
}

void ZylManagerImpl::SendLocalTableToLowerIntermediaries() {
  const uint32_t localServer = ServerIdOf(m_localId);
  std::vector<uint8_t> bytes;
  for (const auto& [server, entry] : m_redundancy.Snapshot()) {
    const uint16_t port = ZylPort(entry.basePort);
    if (server >= localServer || entry.ip == 0 || port == 0) continue;
    if (bytes.empty()) bytes = EncodeMaskedLocalRow();
    SendTo(entry.ip, port, bytes);
  }
}

void ZylManagerImpl::SendRedundancyListTo(uint32_t ip, uint16_t basePort, uint32_t deviceType) {
  if (!IsIntermediaryModule(m_moduleType) || ip == 0 || basePort == 0) return;
  const bool forwarded = deviceType != kTypeWovApplication && deviceType != kTypeDevice5;
  const uint32_t to = ip;
  const std::vector<uint8_t>& answer = EncodedList4(forwarded);
  // Every node but a site's agent also gets where each site's agent is: a
  // node that has not heard a site yet (a standby, a bridge just started)
  // then knows the genuine agent before any other address claims the site.
  const bool agents = deviceType != kTypeRepeater && m_agentsList.Unit().m_dptList.count() != 0;
  const std::size_t octets = answer.size() + (agents ? m_agentsList.Encoded().size() : 0);
  if (!m_answers.Allows(to, m_requestOctets, octets, Now())) {
    if (m_warnings.Due(WarningKey::BoundedAnswer(to)))
      SocketLog("Warning: the opcode-4 list is not sent to %s: %zu octets in answer to %zu go to one "
                "address at most once per refresh period",
                DottedAddress(to).c_str(), octets, m_requestOctets);
    return;
  }
  SendTo(to, ZylPort(basePort), answer);
  if (agents) SendTo(to, ZylPort(basePort), m_agentsList.Encoded());
}

void ZylManagerImpl::SendListsToRedundantIntermediaries(bool handBack) {
  if (!handBack) {
    const std::vector<uint8_t>& list = EncodedList4(true);
    for (const auto& [server, entry] : m_redundancy.Snapshot())
      if (entry.ip != 0 && ZylPort(entry.basePort) != 0) SendTo(entry.ip, ZylPort(entry.basePort), list);
    return;
  }
  if (m_intermediaryIp == 0 || m_intermediaryZylPort == 0) return;
  // Without the redundant intermediaries: whom the returning one follows is its own to say.
  List devices(m_systemList.Unit());
  devices.m_redundancyList.clear();
  SendTo(m_intermediaryIp, m_intermediaryZylPort, Encode(devices));
  if (m_agentsList.Unit().m_dptList.count() != 0)
    SendTo(m_intermediaryIp, m_intermediaryZylPort, m_agentsList.Encoded());
}

void ZylManagerImpl::SendListToIntermediary() { SendToIntermediaries(m_siteList.Encoded()); }

void ZylManagerImpl::Broadcast(const std::vector<uint8_t>& bytes) {
  if (m_options.broadcastDestinations.empty()) {
    SendTo(kBroadcastAddress, m_zylPort, bytes);
    return;
  }
  for (const auto& destination : m_options.broadcastDestinations) SendTo(destination.ip, destination.port, bytes);
}

void ZylManagerImpl::BroadcastLocalTable() { Broadcast(Encode(m_local)); }

void ZylManagerImpl::BroadcastList(const List& list) { Broadcast(Encode(list)); }

void ZylManagerImpl::SendListToRoutingService(const List& list) {
  SendTo(m_options.selfAddress, m_routingPort, Encode(list));
}

void ZylManagerImpl::SendSiteListToRoutingService(const List& list) {
  if (FindListed(list, m_localId) != nullptr) {
    SendListToRoutingService(list);
    return;
  }
  List withOwnRow(list);
  withOwnRow.m_dptList.addMember(Codec::NewDevicePropertyTablePDU(m_local));
  SendListToRoutingService(withOwnRow);
}

void ZylManagerImpl::ForwardListToRoutingService(ListKind kind) {
  if (kind == ListKind::Site)
    SendTo(m_options.selfAddress, m_routingPort, m_siteList.Encoded());
  else if (kind == ListKind::System)
    SendTo(m_options.selfAddress, m_routingPort, EncodedList4(true));
}

void ZylManagerImpl::QueueAll() {
  m_sendQueue.clear();
  std::size_t usable = 0;
  for (const auto& [server, entry] : m_redundancy.Snapshot()) {
    // The one the node follows had it this period already.
    if (m_followed == Destination{entry.ip, ZylPort(entry.basePort)}) continue;
    m_sendQueue.push_back({server, entry.ip, entry.basePort});
    if (entry.ip != 0 && ZylPort(entry.basePort) != 0) ++usable;
  }
  // Each announcement queues every intermediary again: the whole queue must go
  // out before the next one, or those past the first few would never get it.
  // Up to one destination per tick when they fit into a period, more when not.
  const std::size_t ticks = std::max<std::size_t>(1, m_options.refreshMs / std::max<uint32_t>(1, m_options.queueMs));
  m_queueBatch = std::max<std::size_t>(1, (usable + ticks - 1) / ticks);
}

void ZylManagerImpl::QueueLocalTableToRedundantIntermediaries() {
  QueueAll();
  SendNextQueued(true);
}

void ZylManagerImpl::QueueListToRedundantIntermediaries() {
  QueueAll();
  SendNextQueued(false);
}

void ZylManagerImpl::SendNextQueued(bool localTable) {
  if (m_sendQueue.empty()) {
    StopTimer(kTimerQueue);
    return;
  }
  const std::vector<uint8_t> bytes = localTable ? Encode(m_local) : m_siteList.Encoded();
  std::size_t sent = 0;
  while (!m_sendQueue.empty() && sent < m_queueBatch) {
    const QueuedDestination destination = m_sendQueue.front();
    m_sendQueue.erase(m_sendQueue.begin());
    const uint16_t port = ZylPort(destination.basePort);
    if (destination.ip != 0 && port != 0) {
      SendTo(destination.ip, port, bytes);
      ++sent;
    }
  }
  if (sent > 0) StartTimer(kTimerQueue);
}

void ZylManagerImpl::DropPendingSends() {
  if (m_sendQueue.empty()) return;
  m_sendQueue.clear();
  StopTimer(kTimerQueue);
}

void ZylManagerImpl::SendDeviceActivation(DeviceId id, bool assign) {
  for (const auto& row : m_systemList.Unit().m_dptList) {
    if (IdOf(*row) != id) continue;
    Codec::RoleAssignmentPDU pdu;
    SetDescriptor(pdu.m_descriptor, 1, Codec::Opcode::kRoleAssignment, m_localId, kVersion);
    pdu.m_rolePayload.m_action.setValue(assign ? kAssign : kRelease);
    pdu.m_rolePayload.m_roleType.setValue(kRoleTypeActivation);
    pdu.m_rolePayload.m_options.Allocate(1);
    const uint32_t ip = id == m_localId ? LoopbackAddress() : CodecRowTraits::Address(*row);
    SendTo(ip, ZylPort(CodecRowTraits::BasePort(*row)), Encode(pdu));
    return;
  }
}

}  // namespace Orx::Zyl
