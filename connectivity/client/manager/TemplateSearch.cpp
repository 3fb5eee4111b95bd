#include "connectivity/client/manager/TemplateSearch.h"

#include <map>

namespace Orx::Zyl {

namespace {

DeviceId IdOf(const TemplateRow& row) { return static_cast<DeviceId>(row.m_descriptor.m_srcUniqueID.getValue()); }
uint32_t ServerOf(const TemplateRow& row) { return ServerIdOf(IdOf(row)); }
uint64_t TypeOf(const TemplateRow& row) { return row.m_dptPayload.m_deviceType.getValue(); }

}  // namespace

bool IsSelectableReplicator(const TemplateRow& row) {
  const auto* vaht = row.m_dptPayload.m_vahtAttributes.at(0);
  return vaht != nullptr && vaht->m_selectableReplicator.getValue() != 0;
}

bool IsActiveReplicator(const TemplateRow& row) {
  const auto* vaht = row.m_dptPayload.m_vahtAttributes.at(0);
  return vaht != nullptr && vaht->m_activeReplicator.getValue() != 0;
}

void SetReplicatorFlags(TemplateRow& row, bool selectable, bool active) {
  if (auto* vaht = row.m_dptPayload.m_vahtAttributes.at(0)) {
    vaht->m_selectableReplicator.setValue(selectable);
    vaht->m_activeReplicator.setValue(active);
  }
}

bool HasAlternateIntermediaryOnServer(const TemplateList& list, uint32_t server) {
  for (const auto& row : list.m_dptList)
    if (row->m_dptPayload.m_staticConfig.GetBit(kStaticAlternateIntermediary) && ServerOf(*row) == server) return true;
  return false;
}

TemplateRow* FindActiveReplicator(TemplateList& list) {
  for (const auto& row : list.m_dptList)
    if (IsActiveReplicator(*row)) return row.get();
  return nullptr;
}

TemplateRow* FindReplicatorCandidate(TemplateList& list, const TemplateRow& given, uint32_t localServer) {
  TemplateRow* best = nullptr;
  for (const auto& row : list.m_dptList) {
    const uint64_t type = TypeOf(*row);
    if ((type != kTypeGateway8 && type != kTypeGateway9) || !IsSelectableReplicator(*row) ||
        ServerOf(*row) == ServerOf(given))
      continue;
    if (ServerOf(*row) == localServer) return row.get();
    if (best == nullptr || ServerOf(*row) < ServerOf(*best)) best = row.get();
  }
  return best;
}

std::vector<TemplateRow*> SelectActiveApplications(TemplateList& list, uint32_t count, const TemplateRow* excluded,
                                                   uint32_t localServer) {
  std::vector<TemplateRow*> active;
  if (count == 0) return active;
  std::map<uint32_t, TemplateRow*> firstOfServer;
  for (const auto& row : list.m_dptList) {
    if (TypeOf(*row) != kTypeWovApplication || (excluded != nullptr && ServerOf(*row) == ServerOf(*excluded))) continue;
    row->m_dptPayload.m_deviceStatus.setValue(kStatusInactive);
    if (ServerOf(*row) == localServer) {
      row->m_dptPayload.m_deviceStatus.setValue(kStatusActive);
      active.push_back(row.get());
    } else {
      firstOfServer.emplace(ServerOf(*row), row.get());
    }
  }
  for (const auto& [server, row] : firstOfServer) {
    if (active.size() >= count) break;
    row->m_dptPayload.m_deviceStatus.setValue(kStatusActive);
    active.push_back(row);
  }
  return active;
}

TemplateRow* FindPartner(TemplateList& list, DeviceId id) {
  for (const auto& row : list.m_dptList) {
    const DeviceId other = IdOf(*row);
    if (IsZeroOnePair(id, other) || IsOneZeroPair(id, other)) return row.get();
  }
  return nullptr;
}

}  // namespace Orx::Zyl
