#pragma once
// The values both encoders of the codec benchmark are fed: one device row
// (the bridge row a bridge announces) and a property-table list of 300 rows
// of three kinds (bridge, gateway, intermediary) with two redundant
// intermediaries. Each side builds its own value from this one description.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Orx::Bench {

inline constexpr uint64_t kVersion = 0x2070000;

struct DescriptorValues {
  uint64_t protocol = 1;
  uint64_t opcode = 2;
  uint64_t source = 0;
  uint64_t sequence = 0;
};

struct GatewayValues {
  std::string version;
  uint64_t radioId = 0;
  bool slot1 = false, slot2 = false, tunnel = false, registration = false;
  uint64_t talkpaths = 0;
  bool selectable = false, active = false;
};

struct BridgeValues {
  bool kyx = false, jov = false, authFailure = false, qz = false, operational = false;
};

struct RowValues {
  DescriptorValues descriptor;
  uint64_t type = 0, model = 0, version = kVersion, address = 0, port = 0, systemId = 0, status = 0;
  std::string serial;
  // Numbers of the set bits of 11 and 13 allocated.
  std::vector<int> staticBits, dynamicBits;
  std::optional<GatewayValues> gateway;
  std::optional<BridgeValues> bridge;
};

struct RedundancyValues {
  uint64_t address = 0, port = 0, serverId = 0;
};

struct ListValues {
  DescriptorValues descriptor;
  std::vector<RowValues> rows;
  std::vector<RedundancyValues> redundancy;
};

inline constexpr int kStaticConfigBits = 11;
inline constexpr int kDynamicConfigBits = 13;

// Device id 5, a bridge at 10.0.0.1:65001 with its connection and
// operational flags set.
inline RowValues BridgeRow() {
  RowValues row;
  row.descriptor.source = 5;
  row.type = 10;
  row.address = 0x0A000001;
  row.port = 65001;
  row.systemId = 1;
  row.status = 1;
  row.bridge = BridgeValues{.kyx = true, .operational = true};
  return row;
}

inline RowValues ListRow(int i) {
  const uint64_t site = 1 + static_cast<uint64_t>(i) / 32, peer = static_cast<uint64_t>(i) % 32;
  RowValues row;
  row.descriptor.source = (site << 15) | (peer << 4);
  row.descriptor.sequence = 1;
  row.address = 0x0A000100 + static_cast<uint64_t>(i);
  row.port = 50000 + 16 * static_cast<uint64_t>(i);
  row.systemId = 1;
  row.status = 1;
  switch (i % 3) {
    case 0:
      row.type = 10;
      row.dynamicBits = {4};
      row.bridge = BridgeValues{.kyx = true, .jov = true, .operational = true};
      break;
    case 1:
      row.type = 3;
      row.serial = "GW-" + std::to_string(1000 + i);
      row.staticBits = {5, 6};
      row.gateway = GatewayValues{.version = "R02.10.08", .radioId = 7000 + static_cast<uint64_t>(i),
                                  .tunnel = true, .registration = true, .talkpaths = 2, .selectable = true};
      break;
    default:
      row.type = 7;
      row.model = 2;
      row.staticBits = {0, 6, 7};
      row.dynamicBits = {0, 2, 9, 12};
      break;
  }
  return row;
}

inline ListValues RowList(int rows = 300) {
  ListValues list;
  list.descriptor = DescriptorValues{.protocol = 0, .opcode = 4, .source = 1 << 15, .sequence = 7};
  for (int i = 0; i < rows; ++i) list.rows.push_back(ListRow(i));
  list.redundancy = {{0x0A000201, 50000, 1}, {0x0A000202, 50016, 2}};
  return list;
}

}  // namespace Orx::Bench
