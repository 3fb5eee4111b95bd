// The manager's construction, life cycle and timers, and the calls of the
// exported interface. Its other concerns have files of their own:
// ZylManagerRows.cpp, ZylManagerSend.cpp, ZylManagerReceive.cpp and
// ZylManagerRoles.cpp.

#include "connectivity/client/manager/ZylManager.h"
#include "connectivity/client/manager/ZylManagerHelpers.h"

#include <algorithm>
#include <cstdio>

#include "connectivity/client/manager/IntermConnectionModule.h"
#include "connectivity/client/manager/ZylAssignmentSM.h"
#include "connectivity/client/socket/QasWinService.h"
#include "connectivity/client/socket/SocketLog.h"

namespace Orx::Zyl {

using namespace ManagerHelpers;

namespace {

void* TimerContext(uint32_t kind, uint32_t timeslot) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(kind | (timeslot << 8)));
}

}  // namespace

// ---------------------------------------------------------------- construction

ZylManagerImpl::ZylManagerImpl(const ZylLauncher& launcher, RoutingServiceImpl& routing, ZylManagerOptions options)
    : m_options(std::move(options)),
      m_routing(routing),
      m_answers(std::chrono::milliseconds(m_options.refreshMs)),
      m_releases(std::chrono::milliseconds(m_options.refreshMs)),
      m_redundancy(routing.Redundancy()),
      m_speakers(routing.Speakers()),
      // The agent gives each row of its opcode-9 unit its 13 role bits: the
      // bit string's octets, and its row's and payload's lengths.
      m_siteList(ListKind::Site, FiledList::Room{ZylCodec::kAnswerOctetsPerAddress, SilentAfter(), 4}),
      m_systemList(ListKind::System, FiledList::Room{ZylCodec::kAnswerOctetsPerAddress, SilentAfter()}),
      m_forwardedList(ListKind::System),
      m_agentsList(ListKind::Agents) {
  // The lock exists from the start: the caller's updates may come before Start.
  m_mutex.create("ZYLMut");
  m_localId = routing.GetLocalDeviceId();
  m_basePort = launcher.basePort;
  m_zylPort = ZylPort(m_basePort);
  m_routingPort = routing.GetRoutingServicePort();
  routing.GetIntermediaryAddress(m_intermediaryIp, m_intermediaryZylPort);
  m_followed = {m_intermediaryIp, m_intermediaryZylPort};
  BuildLocalTable(launcher);
  m_speakers.Configure(m_localKind == LocalKind::Repeater ? SpeakerCheck::Node::kRepeater
                       : m_localKind == LocalKind::Intermediary || m_localKind == LocalKind::AlternateIntermediary
                           ? SpeakerCheck::Node::kIntermediary
                           : SpeakerCheck::Node::kApplication,
                       launcher.ip, SilentAfter());
  // A manager starts from the intermediaries of its launcher alone.
  LoadRedundantIntermediaries(launcher);
  AddDeviceRecord(m_local, MissLimit::kDevice);
  m_launcherFault = LauncherFault(launcher);
}

std::string ZylManagerImpl::LauncherFault(const ZylLauncher& launcher) const {
  char text[256];
  if (!PortPlanFits(launcher.basePort)) {
    std::snprintf(text, sizeof text, "base_port %u puts the port plan past 65535 (its last port is base_port + %u)",
                  static_cast<unsigned>(launcher.basePort), static_cast<unsigned>(kVuzOffset));
    return text;
  }
  // The intermediaries' ports follow the same plan: one that passes 65535
  // wraps their ZYL port to a low port that is nobody's, and every send to it fails.
  if (!PortPlanFits(launcher.intermediaryPort)) {
    std::snprintf(text, sizeof text,
                  "intermediary_port %u puts the intermediary's port plan past 65535 (its last port is "
                  "intermediary_port + %u)",
                  static_cast<unsigned>(launcher.intermediaryPort), static_cast<unsigned>(kVuzOffset));
    return text;
  }
  for (const ZylRedundantIntermediary& r : launcher.redundantIntermediaries) {
    if (PortPlanFits(r.base_port)) continue;
    std::snprintf(text, sizeof text,
                  "redundant_intermediary of server %u: base_port %u puts its port plan past 65535 (its last "
                  "port is base_port + %u)",
                  static_cast<unsigned>(r.server_id), static_cast<unsigned>(r.base_port),
                  static_cast<unsigned>(kVuzOffset));
    return text;
  }
  // The own row goes out in lists and to the intermediary, which admits no
  // more row octets from one address than its share: a larger row would be
  // refused every period and the node would never hear a system list. Its
  // address as the intermediary files it (the datagram's source) takes at
  // most the octets of the largest one.
  std::unique_ptr<Row> filed = CodecRowTraits::Copy(m_local);
  filed->m_dptPayload.m_wanIPAddress.setValue(UINT32_MAX);
  const std::size_t octets = filed->EncodedSize();
  if (octets <= ZylCodec::kAnswerOctetsPerAddress) return {};
  const char* name = "serial_number";
  std::size_t length = launcher.serialNumber ? launcher.serialNumber->size() : 0;
  if (m_localKind == LocalKind::VahtGateway && launcher.vahtGatewayVersion &&
      launcher.vahtGatewayVersion->size() > length) {
    name = "vaht_gateway_version";
    length = launcher.vahtGatewayVersion->size();
  }
  std::snprintf(text, sizeof text,
                "%s of %zu characters makes the device's own row %zu octets, more than the %zu an intermediary "
                "admits from one address",
                name, length, octets, ZylCodec::kAnswerOctetsPerAddress);
  return text;
}

ZylManagerImpl::~ZylManagerImpl() {
  Stop();
  // The machines release their timers while the service still exists.
  m_roleMachines[0].reset();
  m_roleMachines[1].reset();
  m_siteMachine.reset();
  if (m_service != nullptr) m_service->destroy();
  m_module.reset();
}

void ZylManagerImpl::BuildLocalTable(const ZylLauncher& l) {
  SetDescriptor(m_local.m_descriptor, 1, Codec::Opcode::kDevicePropertyTable, m_localId, kVersion);
  auto& p = m_local.m_dptPayload;
  p.m_deviceType.setValue(l.deviceType);
  p.m_deviceModel.setValue(l.deviceModel);
  p.m_deviceVersion.setValue(kVersion);
  p.m_wanIPAddress.setValue(l.ip);
  p.m_wanUDPPort.setValue(l.basePort);
  p.m_systemID.setValue(l.systemId);
  p.m_deviceStatus.setValue(kStatusActive);
  p.m_serialNumber.setValue(l.serialNumber ? l.serialNumber->c_str() : "");
  p.m_staticConfig.Allocate(kStaticConfigBits);
  p.m_dynamicConfig.Allocate(kDynamicRoleBits);
  auto& s = p.m_staticConfig;
  const std::pair<bool, int> capabilities[] = {
      {l.tcCapable, kStaticTcCapable},   {l.tcPreferred, kStaticTcPreferred},
      {l.povCapable, kStaticPovCapable}, {l.povPreferred, kStaticPovPreferred},
      {l.guxCapable, kStaticGuxCapable}, {l.primaryIntermediary, kStaticPrimaryIntermediary}};
  for (const auto& [on, bit] : capabilities)
    if (on) s.SetBit(bit);
  if (l.alternateIntermediary) {
    s.SetBit(kStaticAlternateIntermediary);
    p.m_deviceStatus.setValue(kStatusInactive);
  }
  if (l.dataRevert) {
    s.SetBit(kStaticDataRevert);
    s.ClearBit(kStaticPovCapable);
    s.ClearBit(kStaticTcCapable);
    s.ClearBit(kStaticGuxCapable);
  }
  if (l.votingReceiver) s.SetBit(kStaticVotingReceiver);
  if (l.noRf) s.SetBit(kStaticNoRf);
  if (l.phoneGateway) s.SetBit(kStaticPhoneGateway);

  const uint32_t type = l.deviceType;
  if (type == kTypeIntermediary && l.deviceModel == kModelIntermediary) {
    if (s.GetBit(kStaticPrimaryIntermediary))
      m_localKind = LocalKind::Intermediary;
    else if (s.GetBit(kStaticAlternateIntermediary))
      m_localKind = LocalKind::AlternateIntermediary;
  } else if (type == kTypeRepeater) {
    m_localKind = LocalKind::Repeater;
  } else if (type == kTypeWovApplication) {
    m_localKind = LocalKind::Wov;
  } else if (IsGatewayType(type)) {
    m_localKind = LocalKind::VahtGateway;
    auto* vaht = new Codec::VahtAttributes;
    vaht->m_gatewayVersion.setValue(l.vahtGatewayVersion ? l.vahtGatewayVersion->c_str() : "");
    vaht->m_radioId.setValue(l.vahtRadioId);
    vaht->m_csbkLocReportRequestedSlot1.setValue(l.vahtCsbkLocReportRequestedSlot1);
    vaht->m_csbkLocReportRequestedSlot2.setValue(l.vahtCsbkLocReportRequestedSlot2);
    vaht->m_dataGwTunnelStatus.setValue(true);
    vaht->m_dataGwRadioIdRegStatus.setValue(true);
    vaht->m_talkpaths.setValue(l.vahtTalkpaths);
    p.m_vahtAttributes.addMember(vaht);
    p.m_deviceStatus.setValue(kStatusInactive);
  } else {
    m_localKind = LocalKind::Generic;
    if (type == kTypeBridge) {
      auto* orx = new Codec::OrxAttributes;
      orx->m_kyxConnectionStatus.setValue(l.kyxConnectionStatus);
      orx->m_jovConnectionStatus.setValue(l.jovConnectionStatus);
      orx->m_kyxAuthFailure.setValue(l.kyxAuthFailure);
      orx->m_qzConnectionStatus.setValue(l.qzConnectionStatus);
      orx->m_orxOperationalStatus.setValue(l.orxOperationalStatus);
      p.m_orxAttributes.addMember(orx);
    }
  }

  const DeviceId noSite = m_localId & 0x7FFF;
  m_siteList.AddMirror();
  SetDescriptor(m_siteList.UnitForUpdate().m_descriptor, 0, Codec::Opcode::kPropertyTableList3, m_localId, kVersion);
  SetDescriptor(m_siteList.MirrorForUpdate()->m_descriptor, 0, Codec::Opcode::kPropertyTableList9, m_localId,
                kVersion);
  SetDescriptor(m_systemList.UnitForUpdate().m_descriptor, 0, Codec::Opcode::kPropertyTableList4, noSite, kVersion);
  SetDescriptor(m_forwardedList.UnitForUpdate().m_descriptor, 0, Codec::Opcode::kPropertyTableList4, noSite,
                kVersion);
  SetDescriptor(m_agentsList.UnitForUpdate().m_descriptor, 0, Codec::Opcode::kPropertyTableList5, m_localId,
                kVersion);
}

void ZylManagerImpl::LoadRedundantIntermediaries(const ZylLauncher& launcher) {
  RedundancyTable::Entries entries;
  for (const ZylRedundantIntermediary& r : launcher.redundantIntermediaries)
    RedundancyTable::Put(entries, r.server_id, r.address, r.base_port);
  m_redundancy.Replace(std::move(entries));
  if (launcher.redundantIntermediaries.empty()) return;
  FillRedundancyList(m_systemList.UnitForUpdate());
  FillRedundancyList(m_forwardedList.UnitForUpdate());
}

void ZylManagerImpl::FillRedundancyList(List& list) {
  list.m_redundancyList.clear();
  for (const auto& [server, entry] : m_redundancy.Snapshot()) {
    auto* info = new Codec::RedundantIntermediaryInfo;
    info->m_wanIPAddress.setValue(entry.ip);
    info->m_wanUDPPort.setValue(entry.basePort);
    info->m_serverID.setValue(server);
    list.m_redundancyList.addMember(info);
  }
}

// ---------------------------------------------------------------- life cycle

std::unique_ptr<NetworkConnectionModule> ZylManagerImpl::MakeModule() {
  switch (m_localKind) {
    case LocalKind::Generic:
      return std::make_unique<GenericAppConnectionModule>(*this);
    case LocalKind::Wov:
      return std::make_unique<WOVAppModule>(*this);
    case LocalKind::VahtGateway:
      return std::make_unique<VAHTAppModule>(*this);
    case LocalKind::Intermediary: {
      auto module = std::make_unique<IntermConnectionModule>(*this);
      SetRoleBit(kRoleTypeIntermediary, 0);
      RefreshLocalRow(ListKind::System);
      return module;
    }
    case LocalKind::AlternateIntermediary: {
      auto module = std::make_unique<AlternateIntermConnectionModule>(*this);
      RefreshLocalRow(ListKind::System);
      return module;
    }
    case LocalKind::Repeater:
      return MakeRepeaterModule();
    default:
      return nullptr;
  }
}

int ZylManagerImpl::Start() {
  if (m_started) return 0;
  // A context that cannot take part must not report itself started.
  if (!m_launcherFault.empty()) {
    SocketLog("Error: the context is not started: %s", m_launcherFault.c_str());
    return 0;
  }
  if (!m_routing.IsListening()) {
    SocketLog("Error: the context is not started: its routing service cannot receive on port %u",
              static_cast<unsigned>(m_routingPort));
    return 0;
  }
  Service* service = nullptr;
  if (m_options.serviceFactory) {
    service = m_options.serviceFactory(this);
  } else {
    // The ZYL socket broadcasts on its network.
    QasWinService* real = QasWinService::Create(this);
    real->allowBroadcast();
    // Its datagrams leave from the address its peers know it by: a repeater's
    // is its site's plan address.
    const uint32_t ip = m_local.m_dptPayload.m_wanIPAddress.getValue();
    real->sendFrom(m_localKind == LocalKind::Repeater ? RepeaterAddress(ip, m_localId) : ip);
    service = real;
  }
  if (service == nullptr) return 0;
  // Bound and with its module before the thread that delivers datagrams runs.
  if (!service->init() || !service->openUDP(m_zylPort)) {
    SocketLog("Error: the context is not started: its ZYL port %u cannot be bound", static_cast<unsigned>(m_zylPort));
    service->destroy();
    return 0;
  }
  {
    QasLock lock(m_mutex);
    m_service = service;
    m_module = MakeModule();
    if (!m_module) {
      SocketLog("Error: the context is not started: no connection module fits device type %u model %u",
                static_cast<unsigned>(CodecRowTraits::DeviceType(m_local)),
                static_cast<unsigned>(m_local.m_dptPayload.m_deviceModel.getValue()));
      m_service = nullptr;
      service->destroy();
      return 0;
    }
    m_moduleType = m_module->GetType();
  }
  if (!service->startService("ZYL")) {
    SocketLog("Error: the context is not started: its ZYL service thread cannot be started");
    ReleaseService();
    return 0;
  }
  {
    QasLock lock(m_mutex);
    m_running = true;
    StartTimer(kTimerRefresh);
    // A primary that starts tells its redundant intermediaries at once: an
    // active alternate hands back, with its lists, before another address
    // claims what it served.
    if (m_refreshTimer != nullptr && m_moduleType == kModuleInterm && m_redundancy.Size() != 0) {
      // Until the hand-back comes, or a period has passed, it takes no new
      // site or device: whoever reaches it first is not the holder by that.
      m_speakers.HoldNewClaims(Now() + std::chrono::milliseconds(m_options.refreshMs));
      SendListsToRedundantIntermediaries(false);
    }
    if (m_refreshTimer != nullptr) {
      m_started = true;
      return 1;
    }
  }
  // Without its refresh the device would never announce itself.
  SocketLog("Error: the context is not started: its refresh timer cannot be created");
  Stop();
  ReleaseService();
  return 0;
}

void ZylManagerImpl::ReleaseService() {
  QasLock lock(m_mutex);
  m_module.reset();
  // The machines release their timers while the service still exists.
  m_roleMachines[0].reset();
  m_roleMachines[1].reset();
  m_siteMachine.reset();
  Service* service = m_service;
  m_service = nullptr;
  service->destroy();
}

void ZylManagerImpl::Stop() {
  if (!m_running) return;
  {
    QasLock lock(m_mutex);
    StopTimer(kTimerRefresh);
    StopTimer(kTimerQueue);
    // The machines' retries would otherwise stay armed on the stopped service.
    StopMachineTimers();
    m_running = false;
  }
  m_service->stopService();
  m_service->waitService();
}

// ---------------------------------------------------------------- timers

void ZylManagerImpl::StartTimer(uint32_t kind) {
  StopTimer(kind);
  if (m_service == nullptr || !m_running) return;
  if (kind == kTimerRefresh)
    m_refreshTimer = m_service->createTimer(m_options.refreshMs, TimerContext(kind, 0));
  else if (kind == kTimerQueue)
    m_queueTimer = m_service->createTimer(m_options.queueMs, TimerContext(kind, 0));
}

void ZylManagerImpl::StopTimer(uint32_t kind) {
  QASTimer** field = kind == kTimerRefresh ? &m_refreshTimer : kind == kTimerQueue ? &m_queueTimer : nullptr;
  if (field == nullptr || *field == nullptr) return;
  // The context is a value: an expiry already taken may still read it.
  (*field)->cancel();
  (*field)->release();
  *field = nullptr;
}

void ZylManagerImpl::OnTimer(QASTimer* timer) {
  QasLock lock(m_mutex);
  // An expiry of a timer no longer held (stopped beside it) is ignored.
  if (timer == nullptr || !m_running || m_module == nullptr) return;
  if (timer == m_refreshTimer) {
    Refresh();
    StartTimer(kTimerRefresh);
  } else if (timer == m_queueTimer) {
    if (m_moduleType == kModuleAgent)
      SendNextQueued(false);
    else if (m_moduleType == kModuleApplication)
      SendNextQueued(true);
    else
      DropPendingSends();
  } else {
    OnMachineTimer(timer);
  }
}

void ZylManagerImpl::Refresh() {
  const uint32_t type = m_module->EvaluateDeviceStatus();
  SetConnectionType(type);
  m_module->Announce();
}

// ---------------------------------------------------------------- callbacks and the caller's thread

bool ZylManagerImpl::RegisterCallback(uint32_t id, ZylCallback function, void* userData) {
  return m_callbacks.Register(id, function, userData);
}

bool ZylManagerImpl::UnregisterCallback(uint32_t id) { return m_callbacks.Unregister(id); }

void ZylManagerImpl::UpdateVahtClientList(const uint8_t* data, std::size_t length) {
  // Pushed to the WOV devices as it is: longer than a peer receives, it would be lost.
  if (data == nullptr || length < 1 || length > ZylCodec::kLargestDatagram) return;
  QasLock lock(m_mutex);
  if (m_localKind == LocalKind::VahtGateway && m_module) m_module->UpdateClientList(data, length);
}

void ZylManagerImpl::ConfirmRole(uint32_t type, uint32_t role) {
  QasLock lock(m_mutex);
  if (type == kNoteHeld)
    SetRoleBit(role, 0);
  else if (type == kNoteReleased)
    ClearRoleBit(role, 0);
  else
    return;
  if (role == kRoleTypeActivation) SendLocalTableToAllIntermediaries();
}

void ZylManagerImpl::SetLocalAttribute(Attribute attribute, bool value) {
  QasLock lock(m_mutex);
  auto& p = m_local.m_dptPayload;
  switch (attribute) {
    case Attribute::DataGwTunnelStatus:
    case Attribute::DataGwRadioIdRegStatus:
      if (auto* vaht = p.m_vahtAttributes.at(0)) {
        (attribute == Attribute::DataGwTunnelStatus ? vaht->m_dataGwTunnelStatus : vaht->m_dataGwRadioIdRegStatus)
            .setValue(value);
      }
      break;
    default:
      if (auto* orx = p.m_orxAttributes.at(0)) {
        Codec::MBool* member = attribute == Attribute::OrxOperationalStatus ? &orx->m_orxOperationalStatus
                               : attribute == Attribute::KyxConnectionStatus ? &orx->m_kyxConnectionStatus
                               : attribute == Attribute::JovConnectionStatus ? &orx->m_jovConnectionStatus
                               : attribute == Attribute::KyxAuthFailure      ? &orx->m_kyxAuthFailure
                                                                             : &orx->m_qzConnectionStatus;
        member->setValue(value);
      }
      break;
  }
  RefreshOwnRecord();
}

std::unique_ptr<Row> ZylManagerImpl::LocalRowCopy() {
  QasLock lock(m_mutex);
  return CodecRowTraits::Copy(m_local);
}

std::vector<uint8_t> ZylManagerImpl::EncodeLocalRow() {
  QasLock lock(m_mutex);
  return Encode(m_local);
}

const List* ZylManagerImpl::Template(TemplateId which) const {
  switch (which) {
    case TemplateId::Opcode3:
      return &m_siteList.Unit();
    case TemplateId::Opcode4Full:
      return &m_systemList.Unit();
    case TemplateId::Opcode4Forwarded:
      return &m_forwardedList.Unit();
    case TemplateId::Opcode5:
      return &m_agentsList.Unit();
    case TemplateId::Opcode9:
      return m_siteList.Mirror();
  }
  return nullptr;
}

List* ZylManagerImpl::TemplateForUpdate(TemplateId which) {
  switch (which) {
    case TemplateId::Opcode3:
      return &m_siteList.UnitForUpdate();
    case TemplateId::Opcode4Full:
      return &m_systemList.UnitForUpdate();
    case TemplateId::Opcode4Forwarded:
      return &m_forwardedList.UnitForUpdate();
    case TemplateId::Opcode5:
      return &m_agentsList.UnitForUpdate();
    case TemplateId::Opcode9:
      return m_siteList.MirrorForUpdate();
  }
  return nullptr;
}

bool ZylManagerImpl::SendVuzConnectionRequest(DeviceId destination, uint16_t port) {
  uint32_t localIp = 0;
  uint16_t localPort = 0;
  uint32_t destinationIp = 0;
  uint16_t destinationPort = 0;
  m_routing.GetManagerAddress(m_localId, false, localIp, localPort);
  m_routing.GetVuzAddress(destination, destinationIp, destinationPort);
  if (localIp == 0 || destinationIp == 0 || port == 0 || destinationPort == 0) return false;
  Codec::VUZConnectionRequestPDU pdu;
  SetDescriptor(pdu.m_descriptor, 1, Codec::Opcode::kVuzConnectionRequest, m_localId, kVersion);
  pdu.m_descriptor.m_destUniqueID.setValue(destination);
  pdu.m_payload.m_ip.setValue(localIp);
  pdu.m_payload.m_port.setValue(port);
  QasLock lock(m_mutex);
  // Before a start, or after a failed one, there is no socket to send on.
  return SendTo(destinationIp, destinationPort, Encode(pdu));
}

}  // namespace Orx::Zyl
