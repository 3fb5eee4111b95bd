#include "connectivity/client/manager/ZylManager.h"

#include <algorithm>

#include "connectivity/client/manager/IntermConnectionModule.h"
#include "connectivity/client/manager/ZylAssignmentSM.h"
#include "connectivity/client/socket/QasWinService.h"

namespace Orx::Zyl {

namespace {

constexpr uint32_t kBroadcastAddress = 0x19FFFFFF;
constexpr uint64_t kVersion = Codec::kProtocolVersion;
constexpr std::size_t kLargestDatagram = 65507;

using Row = ZylManagerImpl::Row;
using List = ZylManagerImpl::List;

DeviceId IdOf(const Row& row) { return CodecRowTraits::IdOf(row); }

uint32_t TypeOf(const Row& row) { return CodecRowTraits::DeviceType(row); }

bool StaticBit(const Row& row, int bit) { return row.m_dptPayload.m_staticConfig.GetBit(bit); }

bool DynamicBit(const Row& row, int bit) { return row.m_dptPayload.m_dynamicConfig.GetBit(bit); }

std::vector<uint8_t> Encode(const Codec::MASNType& unit) { return CodecRowTraits::EncodeUnit(unit); }

void EraseFirst(List& list, DeviceId id) {
  for (std::size_t i = 0; i < list.m_dptList.count(); ++i) {
    if (IdOf(*list.m_dptList.at(i)) == id) {
      list.m_dptList.erase(i);
      return;
    }
  }
}

void AppendCopy(List& list, const Row& row) { list.m_dptList.addMember(Codec::NewDevicePropertyTablePDU(row)); }

bool IsApplicationType(uint32_t type) {
  return type == 1 || type == 2 || type == 3 || type == 4 || type == 8 || type == 9;
}

void* TimerContext(uint32_t kind, uint32_t timeslot) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(kind | (timeslot << 8)));
}

}  // namespace

// ---------------------------------------------------------------- RedundancyTable

RedundancyTable& RedundancyTable::Shared() {
  static RedundancyTable table;
  return table;
}

void RedundancyTable::Clear() {
  QasLock lock(m_mutex);
  m_entries.clear();
}

void RedundancyTable::Add(uint8_t server, uint32_t ip, uint16_t basePort) {
  QasLock lock(m_mutex);
  m_entries.emplace(server, Entry{ip, basePort});
}

bool RedundancyTable::IsNew(uint8_t server, uint32_t ip, uint16_t basePort) const {
  QasLock lock(m_mutex);
  const auto found = m_entries.find(server);
  return found == m_entries.end() || found->second.ip != ip || found->second.basePort != basePort;
}

std::map<uint8_t, RedundancyTable::Entry> RedundancyTable::Snapshot() const {
  QasLock lock(m_mutex);
  return m_entries;
}

std::size_t RedundancyTable::Size() const {
  QasLock lock(m_mutex);
  return m_entries.size();
}

// ---------------------------------------------------------------- construction

ZylManagerImpl::ZylManagerImpl(const ZylLauncher& launcher, RoutingServiceImpl& routing, ZylManagerOptions options)
    : m_options(std::move(options)), m_routing(routing), m_list4(std::make_unique<List>()) {
  // The lock exists from the start: the caller's updates may come before Start.
  m_mutex.create("ZYLMut");
  m_localId = routing.GetLocalDeviceId();
  m_basePort = launcher.basePort;
  m_zylPort = ZylPort(m_basePort);
  m_routingPort = routing.GetRoutingServicePort();
  routing.GetIntermediaryAddress(m_intermediaryIp, m_intermediaryZylPort);
  RedundancyTable::Shared().Clear();
  BuildLocalTable(launcher);
  LoadRedundantIntermediaries(launcher);
  AddDeviceRecord(m_local, 2);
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
  p.m_deviceStatus.setValue(1);
  p.m_serialNumber.setValue(l.serialNumber ? l.serialNumber->c_str() : "");
  p.m_staticConfig.Allocate(11);
  p.m_dynamicConfig.Allocate(13);
  auto& s = p.m_staticConfig;
  const std::pair<bool, int> capabilities[] = {{l.tcCapable, 6}, {l.tcPreferred, 7}, {l.povCapable, 8},
                                               {l.povPreferred, 9}, {l.guxCapable, 10}, {l.primaryIntermediary, 0}};
  for (const auto& [on, bit] : capabilities)
    if (on) s.SetBit(bit);
  if (l.alternateIntermediary) {
    s.SetBit(1);
    p.m_deviceStatus.setValue(0);
  }
  if (l.dataRevert) {
    s.SetBit(2);
    s.ClearBit(8);
    s.ClearBit(6);
    s.ClearBit(10);
  }
  if (l.votingReceiver) s.SetBit(3);
  if (l.noRf) s.SetBit(4);
  if (l.phoneGateway) s.SetBit(5);

  const uint32_t type = l.deviceType;
  if (type == 7 && l.deviceModel == 2) {
    if (s.GetBit(0))
      m_localKind = LocalKind::Intermediary;
    else if (s.GetBit(1))
      m_localKind = LocalKind::AlternateIntermediary;
  } else if (type == 0) {
    m_localKind = LocalKind::Repeater;
  } else if (type == 1) {
    m_localKind = LocalKind::Wov;
  } else if (type == 2 || type == 3 || type == 4 || type == 8 || type == 9) {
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
    p.m_deviceStatus.setValue(0);
  } else {
    m_localKind = LocalKind::Generic;
    if (type == 10) {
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
  SetDescriptor(m_list3.m_descriptor, 0, 3, m_localId, kVersion);
  SetDescriptor(m_list9.m_descriptor, 0, 9, m_localId, kVersion);
  SetDescriptor(m_list4->m_descriptor, 0, 4, noSite, kVersion);
  SetDescriptor(m_list4Forwarded.m_descriptor, 0, 4, noSite, kVersion);
  SetDescriptor(m_list5.m_descriptor, 0, 5, m_localId, kVersion);
}

void ZylManagerImpl::LoadRedundantIntermediaries(const ZylLauncher& launcher) {
  if (launcher.redundantIntermediaries.empty()) return;
  RedundancyTable& table = RedundancyTable::Shared();
  for (const ZylRedundantIntermediary& r : launcher.redundantIntermediaries)
    if (table.IsNew(r.server_id, r.address, r.base_port)) table.Add(r.server_id, r.address, r.base_port);
  FillRedundancyList(*m_list4);
  FillRedundancyList(m_list4Forwarded);
}

void ZylManagerImpl::FillRedundancyList(List& list) {
  list.m_redundancyList.clear();
  for (const auto& [server, entry] : RedundancyTable::Shared().Snapshot()) {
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
      SetRoleBit(6, 0);
      RefreshLocalRow(4);
      return module;
    }
    case LocalKind::AlternateIntermediary: {
      auto module = std::make_unique<AlternateIntermConnectionModule>(*this);
      RefreshLocalRow(4);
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
  Service* service = nullptr;
  if (m_options.serviceFactory) {
    service = m_options.serviceFactory(this);
  } else {
    // The ZYL socket broadcasts on its network.
    QasWinService* real = QasWinService::Create(this);
    real->allowBroadcast();
    service = real;
  }
  if (service == nullptr) return 0;
  // Bound and with its module before the thread that delivers datagrams runs.
  if (!service->init() || !service->openUDP(m_zylPort)) {
    service->destroy();
    return 0;
  }
  {
    QasLock lock(m_mutex);
    m_service = service;
    m_module = MakeModule();
    if (!m_module) {
      m_service = nullptr;
      service->destroy();
      return 0;
    }
    m_moduleType = m_module->GetType();
  }
  if (!service->startService("ZYL")) {
    QasLock lock(m_mutex);
    m_module.reset();
    m_roleMachines[0].reset();
    m_roleMachines[1].reset();
    m_siteMachine.reset();
    m_service = nullptr;
    service->destroy();
    return 0;
  }
  QasLock lock(m_mutex);
  m_running = true;
  m_started = true;
  StartTimer(kTimerRefresh);
  return 1;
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
  if (data == nullptr || length < 1 || length > kLargestDatagram) return;
  QasLock lock(m_mutex);
  if (m_localKind == LocalKind::VahtGateway && m_module) m_module->UpdateClientList(data, length);
}

void ZylManagerImpl::ConfirmRole(uint32_t type, uint32_t role) {
  QasLock lock(m_mutex);
  if (type == 2)
    SetRoleBit(role, 0);
  else if (type == 3)
    ClearRoleBit(role, 0);
  else
    return;
  if (role == 7) SendLocalTableToAllIntermediaries();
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

const List* ZylManagerImpl::Template(int which) const {
  switch (which) {
    case 3:
      return &m_list3;
    case 4:
      return m_list4.get();
    case 40:
      return &m_list4Forwarded;
    case 5:
      return &m_list5;
    case 9:
      return &m_list9;
    default:
      return nullptr;
  }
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
  SendTo(destinationIp, destinationPort, Encode(pdu));
  return true;
}

// ---------------------------------------------------------------- local row

void ZylManagerImpl::SetRoleBit(uint32_t role, uint32_t option) {
  auto& d = m_local.m_dptPayload.m_dynamicConfig;
  const auto slotTrunking = [&](int timeslot) {
    const int site = timeslot == 1 ? 9 : 11;
    const int system = timeslot == 1 ? 10 : 12;
    d.SetBit(option != 0 ? site : system);
    d.ClearBit(option != 0 ? system : site);
  };
  switch (role) {
    case 0:
      d.SetBit(4);
      slotTrunking(1);
      break;
    case 1:
      d.SetBit(option != 0 ? 3 : 2);
      break;
    case 2:
      d.SetBit(6);
      slotTrunking(1);
      break;
    case 3:
      d.SetBit(7);
      slotTrunking(2);
      break;
    case 5:
      d.SetBit(kDynAgent);
      break;
    case 6:
      d.SetBit(kDynActiveIntermediary);
      break;
    case 7:
      m_local.m_dptPayload.m_deviceStatus.setValue(1);
      break;
    default:
      break;
  }
  RefreshOwnRecord();
}

void ZylManagerImpl::ClearRoleBit(uint32_t role, uint32_t option) {
  auto& d = m_local.m_dptPayload.m_dynamicConfig;
  switch (role) {
    case 0:
      d.ClearBit(4);
      d.ClearBit(option == 1 ? 9 : 10);
      break;
    case 1:
      d.ClearBit(option == 1 ? 3 : 2);
      break;
    case 2:
      d.ClearBit(6);
      d.ClearBit(option == 1 ? 9 : 10);
      break;
    case 3:
      d.ClearBit(7);
      d.ClearBit(option == 1 ? 11 : 12);
      break;
    case 5:
      d.ClearBit(kDynAgent);
      break;
    case 6:
      d.ClearBit(kDynActiveIntermediary);
      break;
    case 7:
      m_local.m_dptPayload.m_deviceStatus.setValue(0);
      break;
    default:
      break;
  }
  RefreshOwnRecord();
}

void ZylManagerImpl::SetLocalDeviceStatus(bool on) { m_local.m_dptPayload.m_deviceStatus.setValue(on ? 1 : 0); }

void ZylManagerImpl::RefreshOwnRecord() {
  const auto found = m_known.find(m_localId);
  if (found != m_known.end()) found->second->ReplaceRow(m_local);
}

// ---------------------------------------------------------------- templates

void ZylManagerImpl::AddRow(int kind, const Row& row) {
  if (kind == 3) {
    AppendCopy(m_list3, row);
    AppendCopy(m_list9, row);
  } else if (kind == 4) {
    AppendCopy(*m_list4, row);
    RebuildForwardedAgentList();
  } else if (kind == 5) {
    AppendCopy(m_list5, row);
  }
  if (kind == 3 || kind == 4) ForwardListToRoutingService(kind);
}

void ZylManagerImpl::RemoveRow(int kind, const Row& row) {
  const DeviceId id = IdOf(row);
  if (kind == 3) {
    EraseFirst(m_list3, id);
    EraseFirst(m_list9, id);
  } else if (kind == 4) {
    EraseFirst(*m_list4, id);
  } else if (kind == 5) {
    EraseFirst(m_list5, id);
  }
}

void ZylManagerImpl::ClearRows(int kind, bool keepLocal) {
  const auto clear = [&](List& list) {
    list.m_dptList.EraseIf([&](const Row& row) { return !(keepLocal && IdOf(row) == m_localId); });
  };
  if (kind == 3) {
    clear(m_list3);
    clear(m_list9);
  } else if (kind == 4) {
    clear(*m_list4);
    clear(m_list4Forwarded);
  } else if (kind == 5) {
    clear(m_list5);
  }
}

void ZylManagerImpl::RefreshLocalRow(int kind) {
  RemoveRow(kind, m_local);
  AddRow(kind, m_local);
}

void ZylManagerImpl::RebuildForwardedAgentList() {
  m_list4Forwarded.m_dptList.clear();
  const Row* alternate = nullptr;
  for (const auto& row : m_list4->m_dptList) {
    if (StaticBit(*row, kStaticAlternateIntermediary)) {
      if (alternate == nullptr || ServerIdOf(IdOf(*row)) < ServerIdOf(IdOf(*alternate))) alternate = row.get();
      continue;
    }
    const auto& p = row->m_dptPayload;
    const bool activeReplicator = p.m_vahtAttributes.count() > 0 && p.m_vahtAttributes.at(0)->m_activeReplicator.getValue();
    if (CodecRowTraits::DeviceStatus(*row) == 1 || TypeOf(*row) == 1 || TypeOf(*row) == 7 || activeReplicator)
      AppendCopy(m_list4Forwarded, *row);
  }
  if (alternate != nullptr) AppendCopy(m_list4Forwarded, *alternate);
}

// ---------------------------------------------------------------- known devices

void ZylManagerImpl::AddDeviceRecord(const Row& row, uint32_t missLimit) {
  const DeviceId id = IdOf(row);
  if (m_known.count(id) != 0) return;
  m_known.emplace(id, DeviceEntry::Create(row, static_cast<uint8_t>(missLimit)));
}

DeviceEntry* ZylManagerImpl::FindDeviceRecord(DeviceId id) {
  const auto found = m_known.find(id);
  return found == m_known.end() ? nullptr : found->second.get();
}

bool ZylManagerImpl::ExpireDevices() {
  bool any = false;
  for (auto it = m_known.begin(); it != m_known.end();) {
    if (it->first == m_localId || !it->second->Tick()) {
      ++it;
      continue;
    }
    any = true;
    const std::unique_ptr<DeviceEntry> entry = std::move(it->second);
    it = m_known.erase(it);
    const Row& row = entry->row();
    const uint32_t t = m_moduleType;
    if (IsIntermediaryModule(t)) {
      if (DynamicBit(row, kDynAgent))
        m_module->AnnounceRemoval(row);
      else if (IsApplicationType(TypeOf(row)))
        m_module->OnPeerLost(row);
    } else if (t == kModuleApplication && TypeOf(row) == 0) {
      m_module->AnnounceRemoval(row);
    }
    const uint32_t type = TypeOf(row);
    const int kind = DynamicBit(row, kDynAgent) ? 5 : (IsApplicationType(type) || type == 5 || type == 7) ? 4 : 3;
    RemoveRow(kind, row);
  }
  return any;
}

void ZylManagerImpl::ClearDeviceRecords() {
  std::erase_if(m_known, [&](const auto& entry) { return entry.first != m_localId; });
}

// ---------------------------------------------------------------- redundancy

void ZylManagerImpl::TakeRedundancyList(const List& list) {
  if (StaticBit(m_local, kStaticAlternateIntermediary) || m_localId == ZylCodec::ListSource(list) ||
      list.m_redundancyList.empty())
    return;
  RedundancyTable& table = RedundancyTable::Shared();
  bool changed = list.m_redundancyList.count() != table.Size();
  for (const auto& r : list.m_redundancyList) {
    if (changed) break;
    changed = table.IsNew(static_cast<uint8_t>(r->m_serverID.getValue()), static_cast<uint32_t>(r->m_wanIPAddress.getValue()),
                          static_cast<uint16_t>(r->m_wanUDPPort.getValue()));
  }
  if (!changed) return;
  table.Clear();
  for (const auto& r : list.m_redundancyList)
    table.Add(static_cast<uint8_t>(r->m_serverID.getValue()), static_cast<uint32_t>(r->m_wanIPAddress.getValue()),
              static_cast<uint16_t>(r->m_wanUDPPort.getValue()));
  FillRedundancyList(*m_list4);
  FillRedundancyList(m_list4Forwarded);
}

void ZylManagerImpl::TakeLegacyRedundancy(const List& list) {
  if (ZylCodec::ListSource(list) == m_localId) return;
  for (const auto& row : list.m_dptList) {
    if (!StaticBit(*row, kStaticAlternateIntermediary)) continue;
    RedundancyTable& table = RedundancyTable::Shared();
    table.Clear();
    table.Add(0, CodecRowTraits::Address(*row), CodecRowTraits::BasePort(*row));
    return;
  }
}

// ---------------------------------------------------------------- sends

void ZylManagerImpl::SendTo(uint32_t ip, uint16_t port, const std::vector<uint8_t>& bytes) {
  if (m_service != nullptr) m_service->sendIP(ip, port, bytes.data(), bytes.size());
}

std::vector<uint8_t> ZylManagerImpl::EncodeMaskedLocalRow() {
  QasLock lock(m_mutex);
  // Encoded from a copy: the row itself is never changed for a send.
  std::unique_ptr<Row> copy = CodecRowTraits::Copy(m_local);
  copy->m_dptPayload.m_dynamicConfig.ClearBit(0);
  copy->m_dptPayload.m_dynamicConfig.ClearBit(2);
  copy->m_dptPayload.m_deviceStatus.setValue(0);
  return Encode(*copy);
}

void ZylManagerImpl::SendLocalTableToIntermediary() {
  SendTo(m_intermediaryIp, m_intermediaryZylPort,
         m_localKind == LocalKind::AlternateIntermediary ? EncodeMaskedLocalRow() : Encode(m_local));
}

void ZylManagerImpl::SendLocalTableToAllIntermediaries() {
  const std::vector<uint8_t> bytes = Encode(m_local);
  SendTo(m_intermediaryIp, m_intermediaryZylPort, bytes);
  for (const auto& [server, entry] : RedundancyTable::Shared().Snapshot()) {
    const uint16_t port = ZylPort(entry.basePort);
    if (entry.ip != 0 && port != 0) SendTo(entry.ip, port, bytes);
  }
}

void ZylManagerImpl::SendLocalTableToLowerIntermediaries() {
  const uint32_t localServer = ServerIdOf(m_localId);
  std::vector<uint8_t> bytes;
  for (const auto& [server, entry] : RedundancyTable::Shared().Snapshot()) {
    const uint16_t port = ZylPort(entry.basePort);
    if (server >= localServer || entry.ip == 0 || port == 0) continue;
    if (bytes.empty()) bytes = EncodeMaskedLocalRow();
    SendTo(entry.ip, port, bytes);
  }
}

void ZylManagerImpl::SendRedundancyListTo(uint32_t ip, uint16_t basePort, uint32_t deviceType, bool nextAddress) {
  if (!IsIntermediaryModule(m_moduleType) || ip == 0 || basePort == 0) return;
  const List& list = deviceType == 1 || deviceType == 5 ? *m_list4 : m_list4Forwarded;
  SendTo(nextAddress ? NextAddress(ip) : ip, ZylPort(basePort), Encode(list));
}

void ZylManagerImpl::SendListToIntermediary() { SendTo(m_intermediaryIp, m_intermediaryZylPort, Encode(m_list3)); }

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

void ZylManagerImpl::ForwardListToRoutingService(int kind) {
  if (kind == 3)
    SendListToRoutingService(m_list3);
  else if (kind == 4)
    SendListToRoutingService(m_list4Forwarded);
}

void ZylManagerImpl::QueueAll() {
  m_sendQueue.clear();
  for (const auto& [server, entry] : RedundancyTable::Shared().Snapshot())
    m_sendQueue.push_back({server, entry.ip, entry.basePort});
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
  const std::vector<uint8_t> bytes = localTable ? Encode(m_local) : Encode(m_list3);
  while (!m_sendQueue.empty()) {
    const QueuedDestination destination = m_sendQueue.front();
    m_sendQueue.erase(m_sendQueue.begin());
    const uint16_t port = ZylPort(destination.basePort);
    if (destination.ip != 0 && port != 0) {
      SendTo(destination.ip, port, bytes);
      StartTimer(kTimerQueue);
      return;
    }
  }
}

void ZylManagerImpl::DropPendingSends() {
  if (m_sendQueue.empty()) return;
  m_sendQueue.clear();
  StopTimer(kTimerQueue);
}

void ZylManagerImpl::SendDeviceActivation(DeviceId id, bool assign) {
  for (const auto& row : m_list4->m_dptList) {
    if (IdOf(*row) != id) continue;
    Codec::RoleAssignmentPDU pdu;
    SetDescriptor(pdu.m_descriptor, 1, Codec::Opcode::kRoleAssignment, m_localId, kVersion);
    pdu.m_rolePayload.m_action.setValue(assign ? 0 : 1);
    pdu.m_rolePayload.m_roleType.setValue(7);
    pdu.m_rolePayload.m_options.Allocate(1);
    const uint32_t ip = id == m_localId ? LoopbackAddress() : CodecRowTraits::Address(*row);
    SendTo(ip, ZylPort(CodecRowTraits::BasePort(*row)), Encode(pdu));
    return;
  }
}

// ---------------------------------------------------------------- receive

void ZylManagerImpl::OnDatagram(QasRxBuffer* buffer) {
  if (buffer == nullptr || buffer->data == nullptr) return;
  {
    QasLock lock(m_mutex);
    if (m_module != nullptr) Dispatch(buffer->data, buffer->length, buffer->srcAddr, buffer->srcPort);
  }
  FirePending();
}

void ZylManagerImpl::FirePending() {
  std::vector<PendingEvent> events;
  {
    QasLock lock(m_mutex);
    events.swap(m_pendingEvents);
  }
  for (const PendingEvent& event : events) {
    if (event.id == ZYL_EVENT_ROLE_ASSIGNMENT) {
      const ZylRoleAssignmentEvent record{event.a, event.b};
      m_callbacks.Fire(event.id, &record);
    } else {
      const ZylVuzResponseEvent record{event.a, event.b};
      m_callbacks.Fire(event.id, &record);
    }
  }
}

void ZylManagerImpl::Dispatch(const uint8_t* data, std::size_t length, uint32_t ip, uint16_t port) {
  uint32_t opcode = 0;
  DeviceId source = 0;
  if (!ZylCodec::DecodeDescriptor(data, length, opcode, source)) return;
  switch (opcode) {
    case 2:
      if (auto row = ZylCodec::DecodeWhole<Row>(data, length)) m_module->OnDevicePropertyTable(*row, ip, port);
      return;
    case 3:
    case 4:
    case 5:
    case 9: {
      auto list = ZylCodec::DecodeWhole<List>(data, length);
      if (list && ZylCodec::ListSource(*list) != m_localId) OnPropertyTableList(std::move(list), ip, port);
      return;
    }
    case 6:
      if (auto pdu = ZylCodec::DecodeWhole<Codec::RoleAssignmentPDU>(data, length)) {
        const auto id = static_cast<DeviceId>(pdu->m_descriptor.m_srcUniqueID.getValue());
        if (m_module->AcceptsAssignmentFrom(id))
          m_pendingEvents.push_back({ZYL_EVENT_ROLE_ASSIGNMENT, static_cast<uint32_t>(pdu->m_rolePayload.m_roleType.getValue()),
                                     static_cast<uint32_t>(pdu->m_rolePayload.m_action.getValue())});
      }
      return;
    case 7:
      if (auto pdu = ZylCodec::DecodeWhole<Codec::RoleNotificationPDU>(data, length)) {
        const auto& n = pdu->m_notifyPayload;
        if (n.m_quintuplet.getValue() != m_localId) return;
        const auto role = static_cast<uint32_t>(n.m_roleType.getValue());
        const auto action = static_cast<uint32_t>(n.m_action.getValue());
        const uint32_t option = n.m_options.GetBit(0) ? 1 : 0;
        if (action == 2 || action == 3) {
          if (action == 2)
            SetRoleBit(role, option);
          else
            ClearRoleBit(role, option);
          m_module->OnRoleNotification(role, action);
        }
        if (m_localKind == LocalKind::Repeater) RouteRoleNotification(*pdu);
      }
      return;
    case 503:
      if (auto pdu = ZylCodec::DecodeWhole<Codec::VUZConnectionResponsePDU>(data, length))
        m_pendingEvents.push_back({ZYL_EVENT_VUZ_CONNECTION_RESPONSE,
                                   static_cast<uint32_t>(pdu->m_descriptor.m_srcUniqueID.getValue()),
                                   static_cast<uint32_t>(pdu->m_payload.m_responseCode.getValue())});
      return;
    case 8:
      if (m_localKind == LocalKind::Wov) SendTo(m_options.selfAddress, m_routingPort, std::vector<uint8_t>(data, data + length));
      return;
    case 106:
      if (auto pdu = ZylCodec::DecodeWhole<Codec::AlarmStatusPDU>(data, length)) {
        if (pdu->m_descriptor.m_srcUniqueID.getValue() != m_localId) return;
        SetConnectionType(m_module->OnAlarmStatus(*pdu));
      }
      return;
    default:
      return;
  }
}

void ZylManagerImpl::OnPropertyTableList(std::unique_ptr<List> list, uint32_t ip, uint16_t port) {
  const uint32_t opcode = ZylCodec::ListOpcode(*list);
  const uint64_t version = list->m_descriptor.m_version.getValue();
  m_module->ResetLastAccepted();
  switch (opcode) {
    case 3:
      if (m_localKind == LocalKind::Repeater) {
        if (version == 0) return;
        CheckListSource(*list);
      }
      m_module->OnPropertyTableList(*list, ip, port);
      break;
    case 4:
      if (version != 0)
        TakeRedundancyList(*list);
      else
        TakeLegacyRedundancy(*list);
      m_module->OnRedundancyList(*list);
      break;
    case 5:
      m_module->OnListOpcode5(*list);
      break;
    case 9:
      CheckListSource(*list);
      m_module->OnListOpcode9(*list);
      break;
    default:
      return;
  }
  // Only a list the module took from an accepted source becomes the template.
  if (opcode == 4 && (m_moduleType == kModuleAgent || m_moduleType == kModuleApplication) && m_module->LastListAccepted())
    m_list4 = std::move(list);
}

void ZylManagerImpl::CheckListSource(const List& list) {
  const DeviceId source = ZylCodec::ListSource(list);
  if (m_moduleType == kModuleUnknown && IsSameSite(source)) {
    SetConnectionType(kModulePeer);
  } else if (m_moduleType == kModuleAgent && source != m_localId && IsSameSite(source)) {
    ClearRoleBit(5, 0);
    SetConnectionType(kModuleUnknown);
  }
}

// ---------------------------------------------------------------- modules

void NetworkConnectionModule::OnPropertyTableList(List& list, uint32_t, uint16_t) {
  TakeAgentRows(list);
  // The list goes on under its own source.
  m_manager.SendListToRoutingService(list);
}

const Row* NetworkConnectionModule::TakeAgentRows(const List& list) {
  const uint32_t missLimit = list.m_descriptor.m_version.getValue() != 0 ? 4 : 8;
  const Row* last = nullptr;
  for (const auto& row : list.m_dptList) {
    if (!DynamicBit(*row, kDynAgent)) continue;
    last = row.get();
    // One agent row per site, filed under the site bits.
    std::unique_ptr<Row> keyed = CodecRowTraits::Copy(*row);
    const DeviceId key = SiteBitsOf(IdOf(*row));
    keyed->m_descriptor.m_srcUniqueID.setValue(key);
    bool changed = true;
    if (DeviceEntry* record = m_manager.FindDeviceRecord(key))
      changed = record->Update(*keyed) != 0;
    else
      m_manager.AddDeviceRecord(*keyed, missLimit);
    if (changed) {
      m_manager.RemoveRow(5, *keyed);
      m_manager.AddRow(5, *keyed);
    }
  }
  return last;
}

uint32_t NetworkConnectionModule::OnAlarmStatus(const Codec::AlarmStatusPDU& pdu) {
  uint32_t type = m_type;
  switch (pdu.m_payload.m_repeaterState.getValue()) {
    case 0:
      m_manager.SetLocalDeviceStatus(true);
      type = kModuleUnknown;
      break;
    case 7:
      m_manager.SetLocalDeviceStatus(true);
      break;
    case 6:
      m_manager.m_local.m_dptPayload.m_deviceStatus.setValue(3);
      break;
    case 1:
      m_manager.SetLocalDeviceStatus(false);
      type = kModuleRedundancy;
      break;
    case 5:
      m_manager.m_local.m_dptPayload.m_deviceStatus.setValue(2);
      type = kModuleRedundancy;
      break;
    default:
      break;
  }
  m_manager.RefreshLocalRow(3);
  return type;
}

void NetworkConnectionModule::AnnounceRemoval(const Row& row) {
  std::unique_ptr<Row> keyed = CodecRowTraits::Copy(row);
  keyed->m_descriptor.m_srcUniqueID.setValue(SiteBitsOf(IdOf(row)));
  m_manager.RemoveRow(5, *keyed);
  List empty;
  SetDescriptor(empty.m_descriptor, 0, 3, IdOf(row), kVersion);
  m_manager.SendListToRoutingService(empty);
}

bool NetworkConnectionModule::OnListFromSource(const List& list) {
  const DeviceId source = ZylCodec::ListSource(list);
  const uint32_t server = ServerIdOf(source);
  bool accepted = false;
  if (SiteIdOf(source) != 0) {
    accepted = false;
  } else if (RedundancyBitOf(source) == 1) {
    if (m_chosen) {
      if (server == m_chosenServer) {
        accepted = true;
      } else if (server < m_chosenServer) {
        m_chosenServer = server;
        accepted = true;
      }
    } else if (m_chosenServer == 0 && !m_primarySeen) {
      m_chosenServer = server;
      m_chosen = true;
      accepted = true;
    }
  } else {
    m_chosen = false;
    m_primarySeen = true;
    m_chosenServer = 0;
    if (!m_sendsDropped) m_manager.DropPendingSends();
    m_sendsDropped = true;
    accepted = true;
  }
  m_lastAccepted = accepted;
  return accepted;
}

bool NetworkConnectionModule::AcceptsAssignmentFrom(DeviceId id) const {
  const uint32_t server = ServerIdOf(id);
  if (server == 0) return false;
  if (m_chosen) return server == m_chosenServer;
  return RedundancyBitOf(id) == 0;
}

void GenericAppConnectionModule::Announce() {
  m_manager.SendLocalTableToIntermediary();
  if (m_count >= 2 || m_chosen) {
    m_manager.QueueLocalTableToRedundantIntermediaries();
    m_primarySeen = false;
    m_sendsDropped = false;
    if (m_count >= 2 && m_chosen) {
      m_chosenServer = 0;
      m_chosen = false;
    }
  }
  m_manager.ExpireDevices();
}

void GenericAppConnectionModule::ForgetListWhenSilent() {
  m_manager.ClearRows(4, false);
  m_manager.ForwardListToRoutingService(4);
  m_listSeen = false;
}

uint32_t GenericAppConnectionModule::EvaluateDeviceStatus() {
  if (m_count != m_limit)
    ++m_count;
  else if (m_listSeen)
    ForgetListWhenSilent();
  return m_type;
}

void GenericAppConnectionModule::OnRedundancyList(const List& list) {
  if (!OnListFromSource(list)) return;
  m_listSeen = true;
  m_count = 0;
  m_manager.SendListToRoutingService(list);
}

void GenericAppConnectionModule::OnListOpcode5(const List& list) { m_manager.SendListToRoutingService(list); }

void VAHTAppModule::UpdateClientList(const uint8_t* data, std::size_t length) {
  QasLock lock(m_clientMutex);
  m_pending.assign(data, data + length);
  m_hasPending = true;
}

uint32_t VAHTAppModule::EvaluateDeviceStatus() {
  if (m_count != m_limit) {
    ++m_count;
    {
      QasLock lock(m_clientMutex);
      if (m_hasPending) {
        m_current = m_pending;
        m_hasCurrent = true;
        m_hasPending = false;
      }
    }
    if (m_hasCurrent) {
      const List* full = m_manager.Template(4);
      for (const auto& row : full->m_dptList)
        if (TypeOf(*row) == 1)
          m_manager.SendTo(CodecRowTraits::Address(*row), ZylPort(CodecRowTraits::BasePort(*row)), m_current);
    }
  } else if (m_listSeen) {
    if (TypeOf(*m_manager.LocalRowCopy()) != 9) m_manager.SendDeviceActivation(m_manager.GetLocalId(), false);
    ForgetListWhenSilent();
  }
  return m_type;
}

}  // namespace Orx::Zyl
