// Small helpers shared by the files of ZylManagerImpl: reading a row's id,
// type and role bits, and encoding a unit for sending.
#pragma once

#include <cstdint>
#include <vector>

#include "connectivity/client/manager/ZylManager.h"

namespace Orx::Zyl::ManagerHelpers {

using Row = ZylManagerImpl::Row;
using List = ZylManagerImpl::List;

inline constexpr uint64_t kVersion = Codec::kProtocolVersion;

inline DeviceId IdOf(const Row& row) { return CodecRowTraits::IdOf(row); }

inline uint32_t TypeOf(const Row& row) { return CodecRowTraits::DeviceType(row); }

inline bool StaticBit(const Row& row, int bit) { return row.m_dptPayload.m_staticConfig.GetBit(bit); }

inline bool DynamicBit(const Row& row, int bit) { return row.m_dptPayload.m_dynamicConfig.GetBit(bit); }

// The first row of the list with the id, or null.
inline const Row* FindListed(const List& list, DeviceId id) {
  for (const auto& row : list.m_dptList)
    if (IdOf(*row) == id) return row.get();
  return nullptr;
}

inline std::vector<uint8_t> Encode(const Codec::MASNType& unit) { return CodecRowTraits::EncodeUnit(unit); }

}  // namespace Orx::Zyl::ManagerHelpers
