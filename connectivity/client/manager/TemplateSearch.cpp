/*
 * Searches the opcode-4 list and reads or writes a row's replicator flags. Each search is a linear
 * scan that takes a row's id from its descriptor's source unique id and returns the first match,
 * or false or null for an empty list. The flag functions touch only the first gateway-attribute
 * record of a row's payload.
 */
#include "connectivity/client/manager/TemplateSearch.h"

namespace Orx::Zyl {

namespace {

DeviceId IdOf(const TemplateRow& row) { return static_cast<DeviceId>(row.m_descriptor.m_srcUniqueID.getValue()); }
uint32_t ServerOf(const TemplateRow& row) { return ServerIdOf(IdOf(row)); }

}  // namespace

bool IsSelectableReplicator(const TemplateRow& row) {
  // A null first record means the row has no gateway record, so the row reads as neither
  // selectable nor active, and SetReplicatorFlags leaves it untouched.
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

const TemplateRow* FindPartner(const TemplateList& list, DeviceId id) {
  for (const auto& row : list.m_dptList) {
    const DeviceId other = IdOf(*row);
    // Tests rows in list order and accepts a pairing either way round, so with duplicates the
    // earlier row wins.
    if (IsZeroOnePair(id, other) || IsOneZeroPair(id, other)) return row.get();
  }
  return nullptr;
}

}  // namespace Orx::Zyl
