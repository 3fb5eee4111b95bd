#include "connectivity/client/manager/IntermConnectionModule.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "connectivity/client/manager/TemplateSearch.h"
#include "connectivity/client/socket/SocketLog.h"

namespace Orx::Zyl {

namespace {

using Row = NetworkConnectionModule::Row;

DeviceId IdOf(const Row& row) { return CodecRowTraits::IdOf(row); }
uint32_t TypeOf(const Row& row) { return CodecRowTraits::DeviceType(row); }
uint32_t ServerOf(const Row& row) { return ServerIdOf(IdOf(row)); }
bool IsAlternateIntermediary(const Row& row) { return row.m_dptPayload.m_staticConfig.GetBit(kStaticAlternateIntermediary); }
bool IsStandby(DeviceId id) { return RedundancyBitOf(id) == 1; }

// Gateways whose main and standby the intermediary activates.
bool IsActivatedType(uint32_t type) {
  return type == kTypeGateway2 || type == kTypeGateway3 || type == kTypeGateway4 || type == kTypeGateway8;
}

// Gateways among which the intermediary chooses the replicator.
bool IsReplicatorType(uint32_t type) { return type == kTypeGateway8 || type == kTypeGateway9; }

// Devices whose row carries the address they send from: all but repeaters and intermediaries.
bool TakesSourceAddress(uint32_t type) {
  return (type >= kTypeWovApplication && type <= kTypeDevice6) || (type >= kTypeGateway8 && type <= kTypeBridge);
}

// Whether the agent row's agent sent the list: from its row's address or
// from the repeater address its row gives.
bool SentBy(const Row& agent, uint32_t from) { return SendsFrom(CodecRowTraits::Address(agent), IdOf(agent), from); }

// A site's list's agent row of its own site: of several such rows the one
// whose agent sent the list, else the first.
struct ListAgent {
  const Row* row = nullptr;

  SiteAdmission::Agent Kind() const { return row == nullptr ? SiteAdmission::Agent::kNoRow : SiteAdmission::Agent::kRow; }
};
ListAgent AgentOf(const NetworkConnectionModule::List& list, DeviceId site, uint32_t from) {
  ListAgent found;
  for (const auto& row : list.m_dptList) {
    if (!row->m_dptPayload.m_dynamicConfig.GetBit(kRoleAgent) || SiteBitsOf(IdOf(*row)) != site) continue;
    if (SentBy(*row, from)) return {row.get()};
    if (found.row == nullptr) found.row = row.get();
  }
  return found;
}

// At most one request of each status is queued (two in all): a device that
// flips its status for ever must not grow its queue. A request equal to the
// last one queued is there already; one equal to the first, which is being
// asked, makes the steps queued after it moot.
void Request(DeviceEntry& record, uint32_t status) {
  const auto* last = static_cast<const StatusRequest*>(record.lastPending());
  if (last != nullptr && last->status == status) return;
  const auto* first = static_cast<const StatusRequest*>(record.pending());
  if (first != nullptr && first->status == status) {
    record.DropPendingAfterFirst();
    return;
  }
  record.AppendPending(std::make_unique<StatusRequest>(status));
}

}  // namespace

IntermConnectionModule::IntermConnectionModule(ZylManagerImpl& manager, uint32_t type, bool holdsTc)
    : NetworkConnectionModule(manager, type, ModuleLimit::kIntermediary),
      m_holdsTc(holdsTc),
      m_sites(manager.SilentAfter(), MaxDevices()),
      m_replicator(1, manager.SilentAfter()),
      m_applications(kActiveApplications, manager.SilentAfter(), true),
      m_alternates(1, manager.SilentAfter()) {}

void IntermConnectionModule::Announce() {
  if (!m_holdsTc) RequestTcRole(true);
}

void IntermConnectionModule::RequestTcRole(bool assign) { m_manager.SendTcAssignment(assign, false); }

uint32_t IntermConnectionModule::EvaluateDeviceStatus() {
  if (m_manager.ExpireDevices()) m_manager.RebuildForwardedAgentList();
  // Every period, changed or not: a burst of rows forwards the list once per
  // row, and a copy the routing service's receive buffer dropped is made good.
  m_manager.ForwardListToRoutingService(ListKind::System);
  return m_type;
}

void IntermConnectionModule::OnRoleNotification(uint32_t role, uint32_t action) {
  m_manager.RefreshLocalRow(ListKind::System);
  if (role != kRoleTypeTc) return;
  if (action == kNoteHeld)
    m_holdsTc = true;
  else if (action == kNoteReleased)
    m_holdsTc = false;
}

void IntermConnectionModule::OnPropertyTableList(List& list, uint32_t ip, uint16_t) {
  const DeviceId key = SiteBitsOf(ZylCodec::ListSource(list));
  if (!m_holdsTc) return;
  // Decided before anything changes: a refused list files, forwards and
  // gives up nothing.
  const auto now = m_manager.Now();
  const ListAgent agent = AgentOf(list, key, ip);
  const SiteAdmission::Decision decision = m_sites.Admit(key, ip, agent.Kind(), now);
  if (!Takes(decision, key, ip)) return;
  m_manager.HeardSite(list, ip);
  if (decision.givingUp) {
    if (m_warnings.Due(WarningKey::SiteGivesUp(*decision.givingUp)))
      SocketLog("Warning: site %u, not heard for more than %lld s, gives its place to site %u",
                SiteIdOf(*decision.givingUp), SilentSeconds(), SiteIdOf(key));
    m_manager.GiveUpSite(*decision.givingUp);
  }
  // The agent rows of other sites that the list names count against its
  // address's share; a filed one moves nothing, as its own lists speak for it.
  std::size_t claimed = 0;
  std::size_t leftOut = 0;
  TakeAgentRows(
      list, ip,
      [&](const Row& row, DeviceId site) {
        // The site's record is the agent row its sender was checked against:
        // another agent row of the site in the list files nothing.
        if (site == key) return &row == agent.row ? AgentRowFate::kFiled : AgentRowFate::kPassed;
        switch (m_sites.AdmitNamed(site, ip, claimed, now)) {
          case SiteAdmission::Named::kFiled:
            return AgentRowFate::kFiled;
          case SiteAdmission::Named::kPassed:
            return AgentRowFate::kPassed;
          case SiteAdmission::Named::kLeftOut:
            break;
        }
        return AgentRowFate::kLeftOut;
      },
      &leftOut);
  if (leftOut != 0 && m_warnings.Due(WarningKey::Site(key)))
    SocketLog("Warning: the list of site %u names %zu other sites that are refused: %zu sites are filed (at most %zu), "
              "%zu of them heard from %s (at most %zu)",
              SiteIdOf(key), leftOut, m_sites.Held(), m_sites.Places(), m_sites.HeardFrom(ip), DottedAddress(ip).c_str(),
              m_sites.SitesPerAddress());
  m_manager.SendListToRoutingService(list);
  // Admitted, so its agent sent it: the answer, many times the list's size,
  // goes back to the address the list came from, on the agent's port. An
  // address a list only names (the one after the agent row's) would let one
  // sender aim answers at every neighbour its agent rows can name.
  if (agent.row != nullptr) m_manager.SendRedundancyListTo(ip, CodecRowTraits::BasePort(*agent.row), kTypeRepeater);
}

bool IntermConnectionModule::Takes(const SiteAdmission::Decision& decision, DeviceId key, uint32_t ip) {
  using Outcome = SiteAdmission::Outcome;
  const unsigned site = SiteIdOf(key);
  switch (decision.outcome) {
    case Outcome::kRefreshed:
    case Outcome::kAdmitted:
      return true;
    case Outcome::kGivesUp:
      if (m_warnings.Due(WarningKey::SiteGivesUp(key)))
        SocketLog("Warning: the list of site %u is refused and the site gives its place up: its list carries no agent "
                  "row of the site",
                  site);
      // Its own address gave it up: the next agent of the site need not wait for its silence.
      m_manager.ForgetSiteSpeaker(key);
      m_manager.GiveUpSite(key);
      return false;
    default:
      break;
  }
  if (!m_warnings.Due(WarningKey::Site(key))) return false;
  switch (decision.outcome) {
    case Outcome::kNoAgentRow:
      SocketLog("Warning: the list of site %u is refused: a site comes in only with its agent row", site);
      break;
    case Outcome::kAddressAtShare:
      SocketLog("Warning: the list of site %u is refused: %zu sites are heard from %s, as many as one "
                "address may bring in",
                site, m_sites.HeardFrom(ip), DottedAddress(ip).c_str());
      break;
    case Outcome::kFull:
      SocketLog("Warning: the list of site %u is refused: %zu sites are filed, each with its agent row, and none was "
                "silent for %lld s",
                site, m_sites.Held(), SilentSeconds());
      break;
    default:
      break;
  }
  return false;
}

void IntermConnectionModule::AnnounceRemoval(const Row& row) {
  m_sites.Forget(SiteBitsOf(IdOf(row)));
  NetworkConnectionModule::AnnounceRemoval(row);
}

void IntermConnectionModule::OnDevicePropertyTable(const Row& received, uint32_t ip, uint16_t) {
  if (!m_holdsTc) return;
  std::unique_ptr<Row> row = CodecRowTraits::Copy(received);
  const uint32_t type = TypeOf(*row);
  const DeviceId id = IdOf(*row);
  // An alternate's row keeps its address, where the whole list answers it
  // (the door let it in only from there, or naming a known redundant
  // intermediary); every other device is answered where it sent from.
  if (TakesSourceAddress(type))
    row->m_dptPayload.m_wanIPAddress.setValue(ip);
  else if (!IsAlternateIntermediary(*row))
    return;
  const uint32_t missLimit =
      row->m_descriptor.m_version.getValue() == 0 ? MissLimit::kVersion0Device : MissLimit::kDevice;

  DeviceEntry* record = m_manager.FindDeviceRecord(id);
  // Every device is answered with the whole opcode-4 list, which must fit a
  // peer's receive buffer, a new device's row or a known one's alike; and no
  // address may fill it. Asked before placement, which changes the listed rows:
  // a refused row must not move the others' statuses or flags.
  if (!m_manager.AdmitsRow(ListKind::System, *row, ip)) return;
  if (type == kTypeWovApplication) PlaceApplication(*row);
  if (IsReplicatorType(type)) SelectReplicator(*row);
  const bool carriedChanged = IsAlternateIntermediary(*row) && HearAlternate(*row);

  StatusTransition code = kRowChanged;
  if (record != nullptr) {
    code = record->Update(*row);
    if (IsActivatedType(type)) WorkActivationQueue(*record, *row);
  } else {
    m_manager.AddDeviceRecord(*row, missLimit);
    record = m_manager.FindDeviceRecord(id);
    if (IsActivatedType(type)) QueueInitialActivation(*record, *row);
  }
  if (code != kRowUnchanged) {
    m_manager.RemoveRow(ListKind::System, *row);
    m_manager.AddRow(ListKind::System, *row);
    if (IsStatusTransition(code) && IsActivatedType(type)) OnDeviceTransition(*record, code);
  } else if (carriedChanged) {
    m_manager.RebuildForwardedAgentList();
  }
  // Back where the row came from: an alternate's row may name another address.
  m_manager.SendRedundancyListTo(ip, CodecRowTraits::BasePort(*row), type);
}

const Row* IntermConnectionModule::ListedRow(DeviceId id) const {
  for (const auto& row : m_manager.FullTemplate().m_dptList)
    if (IdOf(*row) == id) return row.get();
  return nullptr;
}

void IntermConnectionModule::PlaceApplication(Row& row) {
  const DeviceId id = IdOf(row);
  const RoleHolders::Change change =
      m_applications.Heard(id, RoleHolders::ServerRank(ServerOf(row), LocalServer()), m_manager.Now());
  row.m_dptPayload.m_deviceStatus.setValue(m_applications.Holds(id) ? kStatusActive : kStatusInactive);
  MarkApplications(change, id);
}

void IntermConnectionModule::MarkApplications(const RoleHolders::Change& change, DeviceId except) {
  if (change.lost && *change.lost != except)
    if (const Row* listed = ListedRow(*change.lost)) SetListedStatus(*listed, kStatusInactive);
  if (change.gained && *change.gained != except)
    if (const Row* listed = ListedRow(*change.gained)) SetListedStatus(*listed, kStatusActive);
}

void IntermConnectionModule::SetListedStatus(const Row& listed, uint32_t status) {
  if (listed.m_dptPayload.m_deviceStatus.getValue() == status) return;
  if (Row* row = m_manager.FullTemplateRowForUpdate(listed)) row->m_dptPayload.m_deviceStatus.setValue(status);
}

void IntermConnectionModule::SetListedReplicatorFlags(const Row& listed, bool selectable, bool active) {
  if (!ReplicatorFlagsDiffer(listed, selectable, active)) return;
  if (Row* row = m_manager.FullTemplateRowForUpdate(listed)) SetReplicatorFlags(*row, selectable, active);
}

void IntermConnectionModule::SelectReplicator(Row& row) {
  const DeviceId id = IdOf(row);
  const uint32_t server = ServerOf(row);
  const auto now = m_manager.Now();
  // A gateway replicates for the intermediary's own server, or for one where
  // an alternate intermediary sits.
  if (server != LocalServer() && !HasAlternateIntermediaryOnServer(m_manager.FullTemplate(), server)) {
    SetReplicatorFlags(row, false, false);
    MarkReplicators(m_replicator.Forget(id, now), id);
    // Its server's replicator, too, replicates for nobody any more.
    for (const DeviceId holder : m_replicator.Holders())
      if (ServerIdOf(holder) == server) MarkReplicators(m_replicator.Forget(holder, now), id);
    return;
  }
  const RoleHolders::Change change = m_replicator.Heard(id, RoleHolders::ServerRank(server, LocalServer()), now);
  SetReplicatorFlags(row, true, m_replicator.Holds(id));
  MarkReplicators(change, id);
}

void IntermConnectionModule::MarkReplicators(const RoleHolders::Change& change, DeviceId except) {
  if (change.lost && *change.lost != except)
    if (const Row* listed = ListedRow(*change.lost)) SetListedReplicatorFlags(*listed, true, false);
  if (change.gained && *change.gained != except)
    if (const Row* listed = ListedRow(*change.gained)) SetListedReplicatorFlags(*listed, true, true);
}

bool IntermConnectionModule::HearAlternate(const Row& row) {
  // Known: the node was started with it, or its intermediary's list named it, at this address and port.
  const uint32_t server = ServerOf(row);
  const bool known = !m_manager.Redundancy().IsNew(static_cast<uint8_t>(server), CodecRowTraits::Address(row),
                                                   CodecRowTraits::BasePort(row));
  const RoleHolders::Change change =
      m_alternates.Heard(IdOf(row), RoleHolders::AlternateRank(server, known), m_manager.Now());
  return change.gained || change.lost;
}

std::optional<DeviceId> IntermConnectionModule::CarriedAlternate() {
  // An alternate carries its own row, as a known one that never falls silent.
  if (m_manager.GetLocalKind() == LocalKind::AlternateIntermediary)
    m_alternates.Heard(m_manager.GetLocalId(), RoleHolders::AlternateRank(LocalServer(), true), m_manager.Now());
  const std::vector<DeviceId> holders = m_alternates.Holders();
  return holders.empty() ? DeviceId{0} : holders.front();
}

DeviceEntry* IntermConnectionModule::RecordedPartner(DeviceId id) {
  const Row* partner = FindPartner(m_manager.FullTemplate(), id);
  return partner != nullptr ? m_manager.FindDeviceRecord(IdOf(*partner)) : nullptr;
}

void IntermConnectionModule::QueueInitialActivation(DeviceEntry& record, const Row& row) {
  const DeviceId id = IdOf(row);
  if (IsStandby(id) && FindPartner(m_manager.FullTemplate(), id) != nullptr) {
    Request(record, kStatusInactive);
    return;
  }
  if (!IsStandby(id))
    if (DeviceEntry* standby = RecordedPartner(id)) Request(*standby, kStatusInactive);
  Request(record, kStatusInactive);
  Request(record, kStatusActive);
}

void IntermConnectionModule::WorkActivationQueue(DeviceEntry& record, const Row& row) {
  const uint32_t status = CodecRowTraits::DeviceStatus(row);
  while (const auto* front = static_cast<const StatusRequest*>(record.pending())) {
    if (front->status != status) {
      // Stays queued: asked again with every row until the device reports it.
      m_manager.SendDeviceActivation(IdOf(row), front->status == kStatusActive);
      return;
    }
    record.PopPending();
  }
}

void IntermConnectionModule::OnDeviceTransition(DeviceEntry& record, StatusTransition code) {
  const DeviceId id = IdOf(record.row());
  const bool leftActive = code == kActiveToInactive || code == kActiveToStandby;
  const bool becameActive = code == kInactiveToActive || code == kStandbyToActive;
  if (!leftActive && !becameActive) return;
  if (IsStandby(id)) {
    const bool mainListed = FindPartner(m_manager.FullTemplate(), id) != nullptr;
    if (leftActive)
      Request(record, mainListed ? kStatusInactive : kStatusActive);
    else if (mainListed)
      Request(record, kStatusInactive);
    return;
  }
  if (leftActive) Request(record, kStatusActive);
  if (DeviceEntry* standby = RecordedPartner(id)) Request(*standby, kStatusInactive);
}

void IntermConnectionModule::OnPeerLost(const Row& row) {
  const DeviceId id = IdOf(row);
  const auto now = m_manager.Now();
  const uint32_t type = TypeOf(row);
  if (IsAlternateIntermediary(row)) {
    m_alternates.Forget(id, now);
    return;
  }
  if (type == kTypeWovApplication) {
    MarkApplications(m_applications.Forget(id, now), id);
    return;
  }
  if (!IsGatewayType(type)) return;
  if (!IsStandby(id))
    if (DeviceEntry* standby = RecordedPartner(id)) Request(*standby, kStatusActive);
  // The last replicator-capable gateway falling silent leaves nobody to choose.
  if (IsReplicatorType(type)) MarkReplicators(m_replicator.Forget(id, now), id);
}

// ---------------------------------------------------------------- alternate

void AlternateIntermConnectionModule::Announce() {
  m_manager.SendLocalTableToIntermediary();
  m_manager.SendLocalTableToLowerIntermediaries();
  if (m_active)
    IntermConnectionModule::Announce();
  else if (HoldsTcRole())
    RequestTcRole(false);
}

uint32_t AlternateIntermConnectionModule::EvaluateDeviceStatus() {
  if (m_active) return IntermConnectionModule::EvaluateDeviceStatus();
  if (m_silentPeriods > 1) {
    m_active = true;
    m_manager.SetLocalDeviceStatus(true);
    m_manager.SetRoleBit(kRoleTypeIntermediary, 0);
    m_manager.RefreshLocalRow(ListKind::System);
  } else {
    ++m_silentPeriods;
  }
  return m_type;
}

void AlternateIntermConnectionModule::OnRedundancyList(const List& list) {
  // Only another intermediary's list is a sign of it: one from a site's source
  // made an active alternate stand down and forget its devices.
  if (!IsIntermediaryList(list)) return;
  m_lastAccepted = true;
  m_silentPeriods = 0;
  if (!m_active) return;
  // Handed back: the returning intermediary learns where every device and
  // site it served while away speaks from.
  m_manager.SendListsToRedundantIntermediaries(true);
  m_manager.SetLocalDeviceStatus(false);
  m_manager.ClearRoleBit(kRoleTypeIntermediary, 0);
  m_manager.RefreshLocalRow(ListKind::System);
  RequestTcRole(false);
  m_manager.ClearRows(ListKind::System, true);
  m_manager.ClearRows(ListKind::Agents, false);
  m_manager.ForwardListToRoutingService(ListKind::System);
  // Whoever claims a site now must not have it before its agent's next list.
  m_manager.ClearDeviceRecords(false);
  ForgetDevices();
  m_active = false;
}

void AlternateIntermConnectionModule::OnDevicePropertyTable(const Row& row, uint32_t ip, uint16_t port) {
  const bool alternate = IsAlternateIntermediary(row);
  if (alternate && m_manager.Redundancy().IsNew(static_cast<uint8_t>(ServerOf(row)), CodecRowTraits::Address(row),
                                                   CodecRowTraits::BasePort(row)))
    return;
  if (m_active) {
    IntermConnectionModule::OnDevicePropertyTable(row, ip, port);
  } else if (alternate) {
    m_manager.SendRedundancyListTo(ip, CodecRowTraits::BasePort(row), kTypeIntermediary);
  } else {
    // A standby files nothing, but it hears the devices that turn to it once
    // their intermediary falls silent: when it takes over it knows them.
    m_manager.HeardDevice(CodecRowTraits::IdOf(row), ip);
  }
}

void AlternateIntermConnectionModule::OnPropertyTableList(List& list, uint32_t ip, uint16_t port) {
  if (m_active) {
    IntermConnectionModule::OnPropertyTableList(list, ip, port);
    return;
  }
  // A standby files nothing, but it hears each site's agent, every period:
  // when it takes over it knows them, whoever else claims a site.
  m_manager.HeardSite(list, ip);
}

}  // namespace Orx::Zyl
