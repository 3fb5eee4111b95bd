// The manager's local row, its list templates, the devices it has heard
// from, and the redundancy lists it takes.

#include "connectivity/client/manager/ZylManager.h"
#include "connectivity/client/manager/ZylManagerHelpers.h"

namespace Orx::Zyl {

using namespace ManagerHelpers;

namespace {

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

}  // namespace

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
    m_list4Bytes.clear();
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
    m_list4Bytes.clear();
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
    ForgetEncodedLists4();
  } else if (kind == 5) {
    clear(m_list5);
  }
}

void ZylManagerImpl::RefreshLocalRow(int kind) {
  RemoveRow(kind, m_local);
  AddRow(kind, m_local);
}

void ZylManagerImpl::RebuildForwardedAgentList() {
  m_list4ForwardedBytes.clear();
  auto& forwarded = m_list4Forwarded.m_dptList;
  std::size_t taken = 0;
  // Copied over the rows already held, place by place: a rebuild for every
  // changed row then allocates only where the list grows.
  const auto take = [&](const Row& row) {
    if (Row* held = forwarded.at(taken))
      *held = row;
    else
      AppendCopy(m_list4Forwarded, row);
    ++taken;
  };
  const Row* alternate = nullptr;
  for (const auto& row : m_list4->m_dptList) {
    if (StaticBit(*row, kStaticAlternateIntermediary)) {
      if (alternate == nullptr || ServerIdOf(IdOf(*row)) < ServerIdOf(IdOf(*alternate))) alternate = row.get();
      continue;
    }
    const auto& p = row->m_dptPayload;
    const bool activeReplicator = p.m_vahtAttributes.count() > 0 && p.m_vahtAttributes.at(0)->m_activeReplicator.getValue();
    if (CodecRowTraits::DeviceStatus(*row) == 1 || TypeOf(*row) == 1 || TypeOf(*row) == 7 || activeReplicator) take(*row);
  }
  if (alternate != nullptr) take(*alternate);
  while (forwarded.count() > taken) forwarded.erase(forwarded.count() - 1);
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

void ZylManagerImpl::AddSiteRecord(const Row& row, uint32_t missLimit) {
  m_sites.try_emplace(IdOf(row), DeviceEntry::Create(row, static_cast<uint8_t>(missLimit)));
}

DeviceEntry* ZylManagerImpl::FindSiteRecord(DeviceId siteBits) {
  const auto found = m_sites.find(siteBits);
  return found == m_sites.end() ? nullptr : found->second.get();
}

std::vector<std::unique_ptr<DeviceEntry>> ZylManagerImpl::TakeExpired(
    std::map<DeviceId, std::unique_ptr<DeviceEntry>>& records, bool keepLocal) {
  std::vector<std::unique_ptr<DeviceEntry>> expired;
  for (auto it = records.begin(); it != records.end();) {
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

bool ZylManagerImpl::ExpireDevices() {
  const uint32_t t = m_moduleType;
  const auto devices = TakeExpired(m_known, true);
  for (const auto& entry : devices) {
    const Row& row = entry->row();
    if (IsIntermediaryModule(t) && IsApplicationType(TypeOf(row))) m_module->OnPeerLost(row);
    RemoveRow(ExpiredRowKind(row), row);
  }
  const auto sites = TakeExpired(m_sites, false);
  for (const auto& entry : sites) {
    const Row& row = entry->row();
    if (IsIntermediaryModule(t) || (t == kModuleApplication && TypeOf(row) == 0)) m_module->AnnounceRemoval(row);
    RemoveRow(5, row);
  }
  return !devices.empty() || !sites.empty();
}

int ZylManagerImpl::ExpiredRowKind(const Row& row) const {
  // Sites are kept apart: a device whose row carries the agent bit is still a
  // device, and expires from the list it was filed in.
  // The intermediary files every device it admits in the opcode-4 list, bridges
  // and type-6 devices too: an expired one must not stay listed for ever.
  if (IsIntermediaryModule(m_moduleType)) return 4;
  const uint32_t type = TypeOf(row);
  return IsApplicationType(type) || type == 5 || type == 7 ? 4 : 3;
}

void ZylManagerImpl::ClearDeviceRecords() {
  std::erase_if(m_known, [&](const auto& entry) { return entry.first != m_localId; });
  m_sites.clear();
}

// ---------------------------------------------------------------- redundancy

void ZylManagerImpl::TakeRedundancyList(const List& list) {
  if (StaticBit(m_local, kStaticAlternateIntermediary) || m_localId == ZylCodec::ListSource(list) ||
      list.m_redundancyList.empty())
    return;
  RedundancyTable& table = m_redundancy;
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
    RedundancyTable& table = m_redundancy;
    table.Clear();
    table.Add(0, CodecRowTraits::Address(*row), CodecRowTraits::BasePort(*row));
    return;
  }
}

}  // namespace Orx::Zyl
