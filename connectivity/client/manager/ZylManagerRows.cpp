// The manager's local row, its list templates, the devices it has heard
// from, and the redundancy lists it takes.

#include "connectivity/client/manager/ZylManager.h"

#include <algorithm>
#include <utility>

#include "connectivity/client/manager/ZylManagerHelpers.h"
#include "connectivity/client/socket/SocketLog.h"

namespace Orx::Zyl {

using namespace ManagerHelpers;

// ---------------------------------------------------------------- local row

void ZylManagerImpl::SetRoleBit(uint32_t role, uint32_t option) {
  // Role bits go into the local row's dynamic configuration, and the own record is refreshed at
  // the end, so the record in m_known carries the same bits as the row.
  auto& d = m_local.m_dptPayload.m_dynamicConfig;
  // A nonzero option means site trunking: the slot's site bit is set and its system bit cleared,
  // or the reverse, so one call always leaves exactly one of the pair. For example, timeslot 2
  // with option 1 sets kRoleSlot2Site and clears kRoleSlot2System.
  const auto slotTrunking = [&](int timeslot) {
    const int site = timeslot == 1 ? kRoleSlot1Site : kRoleSlot2Site;
    const int system = timeslot == 1 ? kRoleSlot1System : kRoleSlot2System;
    d.SetBit(option != 0 ? site : system);
    d.ClearBit(option != 0 ? system : site);
  };
  // A role type with no case here, such as 4, changes no bit, but the own record is still
  // refreshed.
  switch (role) {
    // The POV role uses the trunking bits of timeslot 1.
    case kRoleTypePov:
      d.SetBit(kRolePov);
      slotTrunking(1);
      break;
    case kRoleTypeTc:
      // Only one TC bit is set; the other one is left as it was.
      d.SetBit(option != 0 ? kRoleSiteTc : kRoleSystemTc);
      break;
    case kRoleTypeGuxSlot1:
      d.SetBit(kRoleGuxSlot1);
      slotTrunking(1);
      break;
    case kRoleTypeGuxSlot2:
      d.SetBit(kRoleGuxSlot2);
      slotTrunking(2);
      break;
    case kRoleTypeAgent:
      d.SetBit(kRoleAgent);
      break;
    case kRoleTypeIntermediary:
      d.SetBit(kRoleActiveIntermediary);
      break;
    case kRoleTypeActivation:
      // Activation changes the row's status field, not a configuration bit.
      m_local.m_dptPayload.m_deviceStatus.setValue(kStatusActive);
      break;
    default:
      break;
  }
  RefreshOwnRecord();
}

// Only option 1 picks the site bit here; any other value, including 2, clears the system one. Only
// one bit of the pair is cleared.
void ZylManagerImpl::ClearRoleBit(uint32_t role, uint32_t option) {
  auto& d = m_local.m_dptPayload.m_dynamicConfig;
  switch (role) {
    case kRoleTypePov:
      d.ClearBit(kRolePov);
      d.ClearBit(option == 1 ? kRoleSlot1Site : kRoleSlot1System);
      break;
    case kRoleTypeTc:
      d.ClearBit(option == 1 ? kRoleSiteTc : kRoleSystemTc);
      break;
    case kRoleTypeGuxSlot1:
      d.ClearBit(kRoleGuxSlot1);
      d.ClearBit(option == 1 ? kRoleSlot1Site : kRoleSlot1System);
      break;
    case kRoleTypeGuxSlot2:
      d.ClearBit(kRoleGuxSlot2);
      d.ClearBit(option == 1 ? kRoleSlot2Site : kRoleSlot2System);
      break;
    case kRoleTypeAgent:
      d.ClearBit(kRoleAgent);
      break;
    case kRoleTypeIntermediary:
      d.ClearBit(kRoleActiveIntermediary);
      break;
    case kRoleTypeActivation:
      m_local.m_dptPayload.m_deviceStatus.setValue(kStatusInactive);
      break;
    default:
      break;
  }
  RefreshOwnRecord();
}

// Only the local row changes; the own record in m_known keeps its old status until
// RefreshOwnRecord or a role call runs.
void ZylManagerImpl::SetLocalDeviceStatus(bool on) {
  m_local.m_dptPayload.m_deviceStatus.setValue(on ? kStatusActive : kStatusInactive);
}

void ZylManagerImpl::SetLocalDeviceStatusValue(uint32_t status) { m_local.m_dptPayload.m_deviceStatus.setValue(status); }

// Copies the local row into the node's own record. If no record for m_localId has been added yet,
// nothing happens.
void ZylManagerImpl::RefreshOwnRecord() {
  const auto found = m_known.find(m_localId);
  if (found != m_known.end()) found->second->ReplaceRow(m_local);
}

// ---------------------------------------------------------------- templates

FiledList& ZylManagerImpl::ListOf(ListKind kind) {
  // Agents, and any value outside the enum, resolve to m_agentsList.
  switch (kind) {
    case ListKind::Site:
      return m_siteList;
    case ListKind::System:
      return m_systemList;
    case ListKind::Agents:
      break;
  }
  return m_agentsList;
}

// Filing into the system list first rebuilds the forwarded list, so the routing service then gets
// the forwarded opcode-4 list built from the new rows. Site and system lists are forwarded; the
// agents' list is not.
void ZylManagerImpl::AddRow(ListKind kind, const Row& row) {
  ListOf(kind).File(row);
  if (kind == ListKind::System) RebuildForwardedAgentList();
  if (kind == ListKind::Site || kind == ListKind::System) ForwardListToRoutingService(kind);
}

// Unfiles by device id only; neither the forwarded list nor the routing service is updated here.
void ZylManagerImpl::RemoveRow(ListKind kind, const Row& row) { ListOf(kind).Unfile(IdOf(row)); }

// With keepLocal the local device's row survives the clear. A system clear also clears the
// forwarded list with the same kept id.
void ZylManagerImpl::ClearRows(ListKind kind, bool keepLocal) {
  const DeviceId keep = keepLocal ? m_localId : 0;
  ListOf(kind).Clear(keep);
  if (kind == ListKind::System) m_forwardedList.Clear(keep);
}

// Refiling the local row goes through AddRow, so the same rebuild and forwarding follow.
void ZylManagerImpl::RefreshLocalRow(ListKind kind) { AddRow(kind, m_local); }

// Matches by object identity, not by device id, so a copy of a listed row yields null. The list is
// marked changed before the pointer is returned, so the caller's edits reach the next encoding.
Row* ZylManagerImpl::FullTemplateRowForUpdate(const Row& listed) {
  for (const auto& row : m_systemList.Unit().m_dptList) {
    if (row.get() != &listed) continue;
    m_systemList.Changed();
    return row.get();
  }
  return nullptr;
}

void ZylManagerImpl::RebuildForwardedAgentList() {
  auto& forwarded = m_forwardedList.UnitForUpdate().m_dptList;
  // Counts the places filled so far; the rows still held past this count are the leftovers.
  std::size_t taken = 0;
  // Copied over the rows already held, place by place: a rebuild for every
  // changed row then allocates only where the list grows.
  const auto take = [&](const Row& row) {
    // at() returning null means the list is shorter than the place reached, so a new PDU is
    // appended instead.
    if (Row* held = forwarded.at(taken))
      *held = row;
    else
      forwarded.addMember(Codec::NewDevicePropertyTablePDU(row));
    ++taken;
  };
  const Row* alternate = nullptr;
  // The intermediary's RoleHolders decide which alternate it carries; a list
  // built before its module is made carries the lowest server's.
  const std::optional<DeviceId> carried = m_module != nullptr ? m_module->CarriedAlternate() : std::nullopt;
  // Alternate intermediaries are never taken where they stand. At most one is added, at the end:
  // the carried one if the module names one, else the one with the lowest server id. For example,
  // alternates of servers 3 and 1 with no module leave server 1. If the carried id is not listed,
  // no alternate is taken.
  for (const auto& row : m_systemList.Unit().m_dptList) {
    if (StaticBit(*row, kStaticAlternateIntermediary)) {
      if (carried ? IdOf(*row) == *carried
                  : alternate == nullptr || ServerIdOf(IdOf(*row)) < ServerIdOf(IdOf(*alternate)))
        alternate = row.get();
      continue;
    }
    const auto& p = row->m_dptPayload;
    // Only the first VAHT attribute is read for the active-replicator flag.
    const bool activeReplicator = p.m_vahtAttributes.count() > 0 && p.m_vahtAttributes.at(0)->m_activeReplicator.getValue();
    if (CodecRowTraits::DeviceStatus(*row) == kStatusActive || TypeOf(*row) == kTypeWovApplication ||
        TypeOf(*row) == kTypeIntermediary || activeReplicator)
      take(*row);
  }
  // The alternate always comes last. Places left from a longer earlier list are then erased from
  // the end.
  if (alternate != nullptr) take(*alternate);
  while (forwarded.count() > taken) forwarded.erase(forwarded.count() - 1);
}

bool ZylManagerImpl::AdmitsRow(ListKind kind, const Row& row, uint32_t from) {
  const DeviceId id = IdOf(row);
  FiledList& list = ListOf(kind);
  const auto now = Now();
  // The policy decides from the device, the sending address and the time. A refusal returns before
  // the device counts as heard.
  const AnswerPolicy::Decision decision = list.Admit(id, from, row, now);
  // Warnings are keyed by the sending address, so one noisy sender logs at most when its key is
  // due.
  const uint64_t warningKey = WarningKey::Address(from);
  if (decision.verdict == AnswerPolicy::Verdict::kListFull) {
    if (m_warnings.Due(warningKey))
      SocketLog("Warning: the row of device %u from %s is refused: the opcode-%d list would grow past "
                "what a peer receives (%zu octets, %zu rows)",
                id, DottedAddress(from).c_str(), static_cast<int>(kind),
                ZylCodec::kLargestDatagram, ZylCodec::kMaxRowsPerList);
    return false;
  }
  if (decision.verdict == AnswerPolicy::Verdict::kAddressShareFull) {
    if (m_warnings.Due(warningKey))
      SocketLog("Warning: the row of device %u from %s is refused: the devices heard from that address "
                "would take more than %zu octets of the opcode-%d list",
                id, DottedAddress(from).c_str(), ZylCodec::kAnswerOctetsPerAddress,
                static_cast<int>(kind));
    return false;
  }
  // The device is recorded as heard both in the list and by the speakers only once admitted.
  list.Heard(id, from, now);
  m_speakers.HeardDevice(id, from, now);
  // With no silent device giving room, nothing else changed, so nothing is forwarded.
  if (decision.givingBack.empty()) return true;
  for (const DeviceId silent : decision.givingBack) {
    if (m_warnings.Due(WarningKey::DeviceGivesBack(silent)))
      SocketLog("Warning: device %u, not heard for more than %lld s, gives its room in the opcode-%d list to "
                "device %u",
                silent, static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(SilentAfter()).count()),
                static_cast<int>(kind), id);
    // Its room is in this list, where its row is: out of it, whatever other
    // list names the device.
    list.Forget(silent);
    const auto found = m_known.find(silent);
    if (found == m_known.end()) continue;
    // The entry is moved out before the map slot is erased, so the row stays alive while
    // DropDevice reads it.
    const std::unique_ptr<DeviceEntry> entry = std::move(found->second);
    m_known.erase(found);
    DropDevice(entry->row());
  }
  // As after an expiry: the routing service learns of the devices gone.
  if (kind == ListKind::System) RebuildForwardedAgentList();
  // For the agents' list, ForwardListToRoutingService sends nothing; only site and system lists go
  // out.
  ForwardListToRoutingService(kind);
  return true;
}

// ---------------------------------------------------------------- known devices

void ZylManagerImpl::AddDeviceRecord(const Row& row, uint32_t missLimit) {
  // A duplicate id keeps the existing record as it is; its row and its miss count are not reset.
  const DeviceId id = IdOf(row);
  if (m_known.count(id) != 0) return;
  // The miss limit is narrowed to 8 bits; the MissLimit values, 2 to 8, fit.
  m_known.emplace(id, DeviceEntry::Create(row, static_cast<uint8_t>(missLimit)));
}

DeviceEntry* ZylManagerImpl::FindDeviceRecord(DeviceId id) {
  const auto found = m_known.find(id);
  return found == m_known.end() ? nullptr : found->second.get();
}

DeviceEntry& ZylManagerImpl::AddSiteRecord(const Row& row, uint32_t missLimit) {
  // try_emplace leaves an existing site record in place and returns it, and the newly created
  // entry is discarded.
  return *m_sites.try_emplace(IdOf(row), DeviceEntry::Create(row, static_cast<uint8_t>(missLimit))).first->second;
}

std::optional<uint32_t> ZylManagerImpl::SiteHeardFrom(DeviceId siteBits) const {
  return m_speakers.SiteSpeaksFrom(siteBits);
}

std::optional<uint32_t> ZylManagerImpl::SitePlaceHeldFrom(DeviceId siteBits) const {
  // Without a module there is no held place to report.
  return m_module != nullptr ? m_module->SitePlaceHeldFrom(siteBits) : std::nullopt;
}

void ZylManagerImpl::GiveUpSite(DeviceId siteBits, bool forgetSpeaker) {
  const auto found = m_sites.find(siteBits);
  if (found == m_sites.end()) return;
  // Moved out before erasing, so DropSite works on a row that outlives the map slot.
  const std::unique_ptr<DeviceEntry> entry = std::move(found->second);
  m_sites.erase(found);
  DropSite(entry->row(), forgetSpeaker);
}

DeviceEntry* ZylManagerImpl::FindSiteRecord(DeviceId siteBits) {
  const auto found = m_sites.find(siteBits);
  return found == m_sites.end() ? nullptr : found->second.get();
}

std::vector<std::unique_ptr<DeviceEntry>> ZylManagerImpl::TakeExpired(
    std::map<DeviceId, std::unique_ptr<DeviceEntry>>& records, bool keepLocal) {
  std::vector<std::unique_ptr<DeviceEntry>> expired;
  // Each call ticks every record once. Records whose Tick reports expiry are moved out, and erase
  // hands back the next iterator.
  for (auto it = records.begin(); it != records.end();) {
    // With keepLocal, the node's own record is never ticked and never expires.
    if (keepLocal && it->first == m_localId) {
      ++it;
    } else if (it->second->Tick()) {
      expired.push_back(std::move(it->second));
      it = records.erase(it);
    } else {
      ++it;
    }
  }
  return expired;
}

// Reports whether anything expired, devices first, then sites.
bool ZylManagerImpl::ExpireDevices() {
  const auto devices = TakeExpired(m_known, true);
  for (const auto& entry : devices) DropDevice(entry->row());
  const auto sites = TakeExpired(m_sites, false);
  for (const auto& entry : sites) DropSite(entry->row());
  return !devices.empty() || !sites.empty();
}

void ZylManagerImpl::DropDevice(const Row& row, bool forgetSpeaker) {
  const DeviceId id = IdOf(row);
  // Forgotten here, forgotten by the door: its next address need not wait.
  if (forgetSpeaker) m_speakers.ForgetDevice(id);
  // Intermediary modules are told of each lost peer before its rows are forgotten.
  if (IsIntermediaryModule(m_moduleType)) m_module->OnPeerLost(row);
  // Out of each list this node filed its row in, as the list keeps it: a
  // device may also stand in a list received whole (the intermediary's
  // system list at an agent), which is not this node's to change.
  for (FiledList* list : {&m_siteList, &m_systemList})
    if (list->Files(id)) list->Forget(id);
}

void ZylManagerImpl::DropSite(const Row& row, bool forgetSpeaker) {
  if (forgetSpeaker) m_speakers.ForgetSite(SiteBitsOf(IdOf(row)));
  const uint32_t t = m_moduleType;
  // Removal is announced by intermediary modules, and by an application module only for a
  // repeater's row.
  if (IsIntermediaryModule(t) || (t == kModuleApplication && TypeOf(row) == kTypeRepeater))
    m_module->AnnounceRemoval(row);
  RemoveRow(ListKind::Agents, row);
}

void ZylManagerImpl::ClearDeviceRecords(bool forgetSpeakers) {
  // Only the node's own record is kept.
  std::erase_if(m_known, [&](const auto& entry) { return entry.first != m_localId; });
  // Each site leaves as an expired one does: an alternate that steps down
  // must not list the sites it served (nor a repeater stopped since) for ever.
  const std::map<DeviceId, std::unique_ptr<DeviceEntry>> sites = std::exchange(m_sites, {});
  for (const auto& [key, entry] : sites) DropSite(entry->row(), forgetSpeakers);
  // The lists forget whom they heard from; their filed rows stay.
  m_siteList.ForgetHeard();
  m_systemList.ForgetHeard();
}

// ---------------------------------------------------------------- redundancy

void ZylManagerImpl::TakeRedundancyList(const List& list) {
  // A node whose local row marks it an alternate intermediary never takes the list. An empty list
  // never clears the table.
  if (StaticBit(m_local, kStaticAlternateIntermediary) || list.m_redundancyList.empty()) return;
  RedundancyTable& table = m_redundancy;
  // The list counts as changed when its size differs, or else when any entry is new. For example,
  // two known servers and a list of two where one port differs is a change.
  bool changed = list.m_redundancyList.count() != table.Size();
  for (const auto& r : list.m_redundancyList) {
    if (changed) break;
    changed = table.IsNew(static_cast<uint8_t>(r->m_serverID.getValue()), static_cast<uint32_t>(r->m_wanIPAddress.getValue()),
                          static_cast<uint16_t>(r->m_wanUDPPort.getValue()));
  }
  if (!changed) return;
  // An intermediary answers every device with the list the records fill: one
  // they would take past a peer's receive buffer would reach nobody. (Other
  // roles take the received list, which fits, as it is.)
  const std::size_t octets = m_systemList.Encoded().size() - m_systemList.Unit().m_redundancyList.EncodedSize() +
                             list.m_redundancyList.EncodedSize() + FiledList::kListGrowth;
  // The estimate swaps the system list's current redundancy part for the incoming one and adds the
  // growth margin. Only intermediary modules refuse on it.
  if (IsIntermediaryModule(m_moduleType) && octets > ZylCodec::kLargestDatagram) {
    if (m_warnings.Due(ZylCodec::ListSource(list)))
      SocketLog("Warning: the redundancy list of %u is refused: the opcode-4 list would grow past %zu octets",
                ZylCodec::ListSource(list), ZylCodec::kLargestDatagram);
    return;
  }
  // The table is replaced whole, so servers missing from the new list are dropped.
  RedundancyTable::Entries entries;
  for (const auto& r : list.m_redundancyList)
    RedundancyTable::Put(entries, static_cast<uint8_t>(r->m_serverID.getValue()),
                         static_cast<uint32_t>(r->m_wanIPAddress.getValue()),
                         static_cast<uint16_t>(r->m_wanUDPPort.getValue()));
  table.Replace(std::move(entries));
  // Both the full and the forwarded system templates get the new entries.
  FillRedundancyList(m_systemList.UnitForUpdate());
  FillRedundancyList(m_forwardedList.UnitForUpdate());
}

// The first row marked alternate intermediary becomes the only entry, under server 0, and later
// ones are ignored. With no such row the table is left untouched.
void ZylManagerImpl::TakeLegacyRedundancy(const List& list) {
  for (const auto& row : list.m_dptList) {
    if (!StaticBit(*row, kStaticAlternateIntermediary)) continue;
    RedundancyTable::Entries entries;
    RedundancyTable::Put(entries, 0, CodecRowTraits::Address(*row), CodecRowTraits::BasePort(*row));
    m_redundancy.Replace(std::move(entries));
    return;
  }
}

}  // namespace Orx::Zyl
