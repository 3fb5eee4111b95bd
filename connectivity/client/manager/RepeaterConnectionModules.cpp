#include "connectivity/client/manager/RepeaterConnectionModules.h"

#include <limits>

namespace Orx::Zyl {

namespace {

using Row = NetworkConnectionModule::Row;
using List = NetworkConnectionModule::List;


DeviceId IdOf(const Row& row) { return CodecRowTraits::IdOf(row); }
bool Capable(const Row& row, int bit) { return row.m_dptPayload.m_staticConfig.GetBit(bit); }
bool Holds(const Row& row, int bit) { return row.m_dptPayload.m_dynamicConfig.GetBit(bit); }
uint32_t StatusOf(const Row& row) { return CodecRowTraits::DeviceStatus(row); }
uint64_t VersionOf(const Row& row) { return row.m_descriptor.m_version.getValue(); }
bool IsIntermediary(const Row& row) {
  return Capable(row, kStaticPrimaryIntermediary) || Capable(row, kStaticAlternateIntermediary);
}

// A row of a device heard directly (admitted, and heard, by its list): its
// record is updated or made; true when it changed.
bool Record(ZylManagerImpl& manager, const Row& row, uint32_t missLimit) {
  DeviceEntry* record = manager.FindDeviceRecord(IdOf(row));
  bool changed = true;
  if (record != nullptr) {
    changed = record->Update(row) != kRowUnchanged;
  } else {
    manager.AddDeviceRecord(row, missLimit);
  }
  return changed;
}

// A same-site device's row, admitted by the manager: recorded and, when it
// changed, filed in the site list.
void RecordSiteRow(ZylManagerImpl& manager, const Row& row, uint32_t missLimit) {
  if (!Record(manager, row, missLimit)) return;
  manager.RemoveRow(ListKind::Site, row);
  manager.AddRow(ListKind::Site, row);
}

}  // namespace

// ---------------------------------------------------------------- shared

const Row* NetworkConnectionModule::PovCandidateAmong(const std::vector<const Row*>& rows) {
  const Row* best = nullptr;
  const Row* fallback = nullptr;
  for (const Row* entry : rows) {
    const Row& row = *entry;
    if (StatusOf(row) != kStatusActive || VersionOf(row) == 0 || !Capable(row, kStaticPovCapable)) continue;
    if (Capable(row, kStaticPrimaryIntermediary) && CodecRowTraits::DeviceType(row) == kTypeRepeater) {
      fallback = &row;
      continue;
    }
    if (Capable(row, kStaticPovPreferred) && Holds(row, kRolePov)) return &row;
    if (best == nullptr) {
      best = &row;
      continue;
    }
    const bool lowerOrEqual = IdOf(row) <= IdOf(*best);
    if (!Capable(*best, kStaticPovPreferred)) {
      if (Capable(row, kStaticPovPreferred) || (!Holds(*best, kRolePov) && lowerOrEqual)) best = &row;
    } else if (Capable(row, kStaticPovPreferred) && lowerOrEqual) {
      best = &row;
    }
  }
  return best != nullptr ? best : fallback;
}

const Row* NetworkConnectionModule::LowestOfSiteAmong(const std::vector<const Row*>& rows) {
  const Row* lowestActive = nullptr;
  const Row* lowest = nullptr;
  for (const Row* row : rows) {
    if (IsIntermediary(*row)) continue;
    if (lowest == nullptr || IdOf(*row) < IdOf(*lowest)) lowest = row;
    if (StatusOf(*row) == kStatusActive && (lowestActive == nullptr || IdOf(*row) < IdOf(*lowestActive)))
      lowestActive = row;
  }
  return lowestActive != nullptr ? lowestActive : lowest;
}

const Row* NetworkConnectionModule::ElectionWinner(const std::vector<const Row*>& rows) {
  const Row* candidate = PovCandidateAmong(rows);
  if (candidate != nullptr && !IsIntermediary(*candidate)) return candidate;
  return LowestOfSiteAmong(rows);
}

std::vector<const Row*> NetworkConnectionModule::SiteRows() const {
  std::vector<const Row*> rows;
  for (const auto& row : m_manager.Template(TemplateId::Opcode3)->m_dptList) rows.push_back(row.get());
  return rows;
}

const Row* NetworkConnectionModule::SelectPovCandidate() const { return PovCandidateAmong(SiteRows()); }

// ---------------------------------------------------------------- unknown

UnknownConnectionModule::UnknownConnectionModule(ZylManagerImpl& manager)
    : NetworkConnectionModule(manager, kModuleUnknown, ModuleLimit::kRepeater) {
  m_manager.RefreshLocalRow(ListKind::Site);
}

void UnknownConnectionModule::Announce() { m_manager.BroadcastLocalTable(); }

void UnknownConnectionModule::OnDevicePropertyTable(const Row& row, uint32_t ip, uint16_t) {
  // Another site's repeater on the same broadcast network takes no part in
  // this site's election: a lower id there would leave this site without an agent.
  if (!m_manager.IsSameSite(IdOf(row))) return;
  // The site list goes to every peer of the site, the intermediary and the
  // applications: a row is filed only while it still fits their receive buffers.
  if (!m_manager.AdmitsRow(ListKind::Site, row, ip)) return;
  RecordSiteRow(m_manager, row, MissLimit::kDevice);
}

bool UnknownConnectionModule::IsLowestOfSite() const {
  const Row* lowest = LowestOfSiteAmong(SiteRows());
  // With no repeater of the site listed, the local id is compared with none.
  return lowest == nullptr ? false : IdOf(*lowest) == m_manager.GetLocalId();
}

uint32_t UnknownConnectionModule::EvaluateDeviceStatus() {
  m_manager.ExpireDevices();
  // As the agent's: a copy of the site list lost in a burst of rows is made good.
  m_manager.ForwardListToRoutingService(ListKind::Site);
  if (m_count < m_limit) {
    ++m_count;
    return m_type;
  }
  const Row* candidate = SelectPovCandidate();
  bool agent = candidate != nullptr && IdOf(*candidate) == m_manager.GetLocalId();
  if (!agent && (candidate == nullptr || IsIntermediary(*candidate))) agent = IsLowestOfSite();
  if (agent) {
    m_manager.ExpireDevices();
    return kModuleAgent;
  }
  m_count = 0;
  return m_type;
}

// ---------------------------------------------------------------- peer

PeerConnectionModule::PeerConnectionModule(ZylManagerImpl& manager)
    : NetworkConnectionModule(manager, kModulePeer, ModuleLimit::kRepeater) {
  m_manager.ClearDeviceRecords();
  m_manager.ClearRows(ListKind::Site, true);
}

void PeerConnectionModule::Announce() { m_manager.BroadcastLocalTable(); }

uint32_t PeerConnectionModule::EvaluateDeviceStatus() {
  m_manager.ExpireDevices();
  if (m_count < m_limit) {
    ++m_count;
    return m_type;
  }
  return kModuleUnknown;
}

void PeerConnectionModule::OnPropertyTableList(List& list, uint32_t, uint16_t) {
  if (!m_manager.IsSameSite(ZylCodec::ListSource(list))) return;
  m_manager.EvaluateLocalRoles(&list);
  m_count = 0;
  m_manager.SendSiteListToRoutingService(list);
}

void PeerConnectionModule::OnRedundancyList(const List& list) {
  if (!m_manager.IsSameSite(ZylCodec::ListSource(list))) return;
  m_lastAccepted = true;
  m_count = 0;
  m_manager.SendListToRoutingService(list);
}

void PeerConnectionModule::OnListOpcode9(const List& list) {
  // The routing service files the agent's role list as its site list.
  List asSiteList(list);
  asSiteList.m_descriptor.m_opcode.setValue(Codec::Opcode::kPropertyTableList3);
  OnPropertyTableList(asSiteList, 0, 0);
}

// ---------------------------------------------------------------- redundancy

RedundancyConnectionModule::RedundancyConnectionModule(ZylManagerImpl& manager)
    : NetworkConnectionModule(manager, kModuleRedundancy, ModuleLimit::kRepeater) {
  // The opcode-3 list reaches the routing service twice (once from the
  // row's refresh); peers may count on the second copy.
  m_manager.RefreshLocalRow(ListKind::Site);
  m_manager.ForwardListToRoutingService(ListKind::Site);
}

void RedundancyConnectionModule::Announce() { m_manager.BroadcastLocalTable(); }

void RedundancyConnectionModule::OnPropertyTableList(List& list, uint32_t, uint16_t) {
  if (!m_manager.IsSameSite(ZylCodec::ListSource(list))) return;
  m_lastAccepted = true;
  m_count = 0;
  m_manager.SendSiteListToRoutingService(list);
}

void RedundancyConnectionModule::OnRedundancyList(const List& list) {
  if (!m_manager.IsSameSite(ZylCodec::ListSource(list))) return;
  m_lastAccepted = true;
  m_count = 0;
  m_manager.SendListToRoutingService(list);
}

// ---------------------------------------------------------------- agent

AgentConnectionModule::AgentConnectionModule(ZylManagerImpl& manager)
    : NetworkConnectionModule(manager, kModuleAgent, ModuleLimit::kAgent), m_localId(manager.GetLocalId()) {}

void AgentConnectionModule::OnDevicePropertyTable(const Row& row, uint32_t ip, uint16_t) {
  const DeviceId id = IdOf(row);
  if (!m_manager.IsSameSite(id)) return;
  // Refused for room before anything is filed or sent for the row.
  const ZylManagerImpl::ReleaseAsk ask = ZylManagerImpl::ReleaseAskOf(row);
  if (!m_manager.AdmitsRow(ListKind::Site, row, ip)) return;
  if (ask == ZylManagerImpl::ReleaseAsk::kReleases && m_manager.ReleaseDue(row, ip)) ReleaseRoles(row);
  const uint32_t missLimit = VersionOf(row) == 0 ? MissLimit::kVersion0Device : MissLimit::kDevice;
  RecordSiteRow(m_manager, row, missLimit);
}

void AgentConnectionModule::ReleaseRoles(const Row& row) {
  for (uint8_t timeslot : {1, 2}) {
    m_manager.SendGuxAssignment(&row, true, timeslot, false);
    m_manager.SendGuxAssignment(&row, false, timeslot, false);
  }
  m_manager.SendPovAssignment(&row, true, false);
  m_manager.SendPovAssignment(&row, false, false);
  // Goes to the agent's own controller, as older peers expect.
  m_manager.SendTcAssignment(IdOf(row) != 0, false);
}

uint32_t AgentConnectionModule::EvaluateDeviceStatus() {
  m_manager.ExpireDevices();
  // Every period, changed or not: a burst of rows forwards the list once per
  // row, and a copy the routing service's receive buffer dropped is made good.
  m_manager.ForwardListToRoutingService(ListKind::Site);
  if (m_count < m_limit) ++m_count;
  return m_type;
}

void AgentConnectionModule::OnRedundancyList(const List& list) {
  if (!OnListFromSource(list)) return;
  m_agentState = kSystemTrunking;
  m_count = 0;
  m_manager.SendListToRoutingService(list);
  // Relayed to the site as the agent's own.
  List relayed(list);
  relayed.m_descriptor.m_srcUniqueID.setValue(m_localId);
  m_manager.BroadcastList(relayed);
}

void AgentConnectionModule::OnRoleNotification(uint32_t, uint32_t) { m_manager.RefreshLocalRow(ListKind::Site); }

void AgentConnectionModule::AssignSiteRoles(List& list9) {
  const Row* candidate = SelectPovCandidate();
  const DeviceId pov = candidate != nullptr ? IdOf(*candidate) : 0;
  const bool site = m_agentState == kSiteTrunking;
  for (const auto& row : list9.m_dptList) {
    const uint32_t status = StatusOf(*row);
    if ((status != kStatusActive && status != kStatusDegraded) || VersionOf(*row) == 0) continue;
    auto& roles = row->m_dptPayload.m_dynamicConfig;
    if (IdOf(*row) == pov) {
      roles.SetBit(kRolePov);
      roles.SetBit(kRoleGuxSlot2);
    } else if (Capable(*row, kStaticGuxCapable)) {
      roles.SetBit(kRoleGuxSlot1);
      roles.SetBit(kRoleGuxSlot2);
    } else {
      continue;
    }
    roles.SetBit(site ? kRoleSlot1Site : kRoleSlot1System);
    roles.SetBit(site ? kRoleSlot2Site : kRoleSlot2System);
  }
}

void AgentConnectionModule::SelectSiteTrunkController(List& list9) {
  Row* best = nullptr;
  for (const auto& entry : list9.m_dptList) {
    Row& row = *entry;
    if (!Capable(row, kStaticTcCapable) || StatusOf(row) != kStatusActive || VersionOf(row) == 0) continue;
    if (best == nullptr) {
      best = &row;
      continue;
    }
    // Among equals the greater id wins here.
    const bool greater = IdOf(row) > IdOf(*best);
    const bool bestPreferred = Capable(*best, kStaticTcPreferred);
    bool replace = false;
    if (Capable(row, kStaticTcPreferred)) {
      replace = !bestPreferred || greater;
    } else if (!bestPreferred) {
      replace = Capable(*best, kStaticPovCapable) ? (!Capable(row, kStaticPovCapable) || greater) : (!Capable(row, kStaticPovCapable) && greater);
    }
    if (replace) best = &row;
  }
  if (best != nullptr) best->m_dptPayload.m_dynamicConfig.SetBit(kRoleSiteTc);
}

void AgentConnectionModule::Announce() {
  if (m_agentState != kStarting) {
    List& list9 = *m_manager.TemplateForUpdate(TemplateId::Opcode9);
    for (const auto& row : list9.m_dptList) row->m_dptPayload.m_dynamicConfig.Allocate(kDynamicRoleBits);
    AssignSiteRoles(list9);
    if (m_agentState == kSiteTrunking) SelectSiteTrunkController(list9);
    m_manager.EvaluateLocalRoles(nullptr);
  }
  m_manager.BroadcastList(
      *m_manager.Template(m_agentState == kStarting ? TemplateId::Opcode3 : TemplateId::Opcode9));
  m_manager.SendListToIntermediary();
  m_manager.SendListToApplications();
  if (m_count >= 2 || m_chosen) {
    m_manager.QueueListToRedundantIntermediaries();
    m_primarySeen = false;
    m_sendsDropped = false;
    if (m_count >= 2 && m_chosen) {
      m_chosenServer = 0;
      m_chosen = false;
    }
  }
  if (m_agentState == kStarting && m_count >= 4) {
    m_agentState = kSiteTrunking;
  } else if (m_agentState == kSystemTrunking && m_count >= 4) {
    // The intermediary fell silent: its list is withdrawn from the site.
    m_manager.ClearRows(ListKind::System, false);
    List empty;
    empty.m_descriptor.m_opcode.setValue(Codec::Opcode::kPropertyTableList4);
    empty.m_descriptor.m_version.setValue(Codec::kProtocolVersion);
    m_manager.SendListToRoutingService(empty);
    empty.m_descriptor.m_srcUniqueID.setValue(m_localId);
    m_manager.BroadcastList(empty);
    m_agentState = kSiteTrunking;
  }
}

}  // namespace Orx::Zyl
