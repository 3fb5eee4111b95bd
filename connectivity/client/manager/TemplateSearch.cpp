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

bool ReplicatorFlagsDiffer(const TemplateRow& row, bool selectable, bool active) {
  // By value, as SetReplicatorFlags writes them: a received flag may hold another non-zero number.
  const auto* vaht = row.m_dptPayload.m_vahtAttributes.at(0);
  return vaht != nullptr && (vaht->m_selectableReplicator.getValue() != static_cast<uint64_t>(selectable) ||
                             vaht->m_activeReplicator.getValue() != static_cast<uint64_t>(active));
}

bool HasAlternateIntermediaryOnServer(const TemplateList& list, uint32_t server) {
  for (const auto& row : list.m_dptList)
    if (row->m_dptPayload.m_staticConfig.GetBit(kStaticAlternateIntermediary) && ServerOf(*row) == server) return true;
  return false;
}

const TemplateRow* FindActiveReplicator(const TemplateList& list) {
  for (const auto& row : list.m_dptList)
    if (IsActiveReplicator(*row)) return row.get();
  return nullptr;
}

const TemplateRow* FindReplicatorCandidate(const TemplateList& list, const TemplateRow& given, uint32_t localServer) {
  const TemplateRow* best = nullptr;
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

ActiveApplications SelectActiveApplications(const TemplateList& list, uint32_t count, const TemplateRow* excluded,
                                            uint32_t localServer) {
  ActiveApplications selection;
  if (count == 0) return selection;
  std::map<uint32_t, const TemplateRow*> firstOfServer;
  for (const auto& row : list.m_dptList) {
    if (TypeOf(*row) != kTypeWovApplication || (excluded != nullptr && ServerOf(*row) == ServerOf(*excluded))) continue;
    selection.considered.push_back(row.get());
    if (ServerOf(*row) == localServer)
      selection.active.push_back(row.get());
    else
      firstOfServer.emplace(ServerOf(*row), row.get());
  }
  for (const auto& [server, row] : firstOfServer) {
    if (selection.active.size() >= count) break;
    selection.active.push_back(row);
  }
  return selection;
}

const TemplateRow* FindPartner(const TemplateList& list, DeviceId id) {
  for (const auto& row : list.m_dptList) {
    const DeviceId other = IdOf(*row);
    if (IsZeroOnePair(id, other) || IsOneZeroPair(id, other)) return row.get();
  }
  return nullptr;
}

}  // namespace Orx::Zyl
