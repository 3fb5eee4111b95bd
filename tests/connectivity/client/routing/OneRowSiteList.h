#pragma once
// A site list (opcode 3) from `id` holding one row of its own, encoded as the
// client sends it: the smallest list a routing service files. Its row names
// the loopback address, where the tests' peers send it from.

#include <cstdint>
#include <memory>
#include <vector>

#include "connectivity/client/routing/ZylUnits.h"

namespace zyl_test {

inline std::vector<uint8_t> OneRowSiteList(Orx::Zyl::DeviceId id) {
  Orx::Codec::PropertyTableListPDU list;
  list.m_descriptor.m_opcode.setValue(Orx::Zyl::kOpcodeSiteList);
  list.m_descriptor.m_srcUniqueID.setValue(id);
  auto row = std::make_unique<Orx::Codec::DevicePropertyTablePDU>();
  row->m_descriptor.m_opcode.setValue(2);
  row->m_descriptor.m_srcUniqueID.setValue(id);
  row->m_dptPayload.m_wanIPAddress.setValue(Orx::Zyl::LoopbackAddress());
  list.m_dptList.addMember(std::move(row));
  return Orx::Zyl::CodecRowTraits::EncodeUnit(list);
}

}  // namespace zyl_test
