#pragma once
// Device rows and lists of the test's own, with the description the device
// table and entries are written against: the table's rules are tested apart
// from the BER codec.

#include <cstdint>
#include <memory>
#include <vector>

#include "connectivity/client/routing/DeviceId.h"

namespace zyl_test {

struct FakeRow {
  Orx::Zyl::DeviceId id = 0;  // the row descriptor's sender
  uint32_t descriptorSequence = 0;
  uint32_t type = 0;
  uint32_t status = 1;
  uint32_t address = 0;
  uint16_t basePort = 0;
  uint32_t roles = 0;  // bit n: dynamic configuration bit n
};

struct FakeList {
  uint32_t sequence = 0;  // the list descriptor's
  std::vector<FakeRow> rows;
  uint32_t opcode = 0;
  Orx::Zyl::DeviceId source = 0;
};

struct FakeRowTraits {
  using Row = FakeRow;
  using List = FakeList;

  static std::vector<uint8_t> Encode(const List& list) {
    std::vector<uint8_t> bytes;
    auto put = [&](uint32_t v) {
      for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(v >> shift));
    };
    put(list.opcode);
    put(list.source);
    put(list.sequence);
    for (const FakeRow& r : list.rows) {
      for (uint32_t v : {r.id, r.descriptorSequence, r.type, r.status, r.address, uint32_t(r.basePort), r.roles}) put(v);
    }
    return bytes;
  }
  static std::size_t RowCount(const List& list) { return list.rows.size(); }
  static const Row& RowAt(const List& list, std::size_t i) { return list.rows[i]; }
  template <class Predicate>
  static std::size_t EraseIds(List& list, Predicate erase) {
    return std::erase_if(list.rows, [&](const Row& row) { return erase(row.id); });
  }
  static std::unique_ptr<Row> Copy(const Row& row) { return std::make_unique<Row>(row); }
  static Orx::Zyl::DeviceId IdOf(const Row& row) { return row.id; }
  static bool PayloadEqual(const Row& a, const Row& b) {
    return a.type == b.type && a.status == b.status && a.address == b.address && a.basePort == b.basePort &&
           a.roles == b.roles;
  }
  static bool Equal(const Row& a, const Row& b) {
    return PayloadEqual(a, b) && a.id == b.id && a.descriptorSequence == b.descriptorSequence;
  }
  static bool DynamicBit(const Row& row, uint32_t bit) { return (row.roles >> bit) & 1u; }
  static uint32_t DeviceType(const Row& row) { return row.type; }
  static uint32_t DeviceStatus(const Row& row) { return row.status; }
  static uint32_t Address(const Row& row) { return row.address; }
  static uint16_t BasePort(const Row& row) { return row.basePort; }
};

// Datagrams of the test's own: opcode and source (4 bytes each, big-endian),
// then for a table list its FakeRowTraits encoding, for a client list any bytes.
struct FakeCodec {
  using TableTraits = FakeRowTraits;
  using ClientList = std::vector<uint8_t>;

  static uint32_t Get(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
  }
  static bool DecodeDescriptor(const uint8_t* data, std::size_t size, uint32_t& opcode, Orx::Zyl::DeviceId& source) {
    if (size < 8) return false;
    opcode = Get(data);
    source = Get(data + 4);
    return true;
  }
  static std::unique_ptr<FakeList> DecodeTableList(const uint8_t* data, std::size_t size) {
    if (size < 12 || (size - 12) % 28 != 0) return nullptr;
    auto list = std::make_unique<FakeList>();
    list->opcode = Get(data);
    list->source = Get(data + 4);
    list->sequence = Get(data + 8);
    for (std::size_t at = 12; at < size; at += 28) {
      const uint8_t* r = data + at;
      list->rows.push_back(FakeRow{Get(r), Get(r + 4), Get(r + 8), Get(r + 12), Get(r + 16),
                                   static_cast<uint16_t>(Get(r + 20)), Get(r + 24)});
    }
    return list;
  }
  // Lists of more rows than this are refused, as the protocol's are beyond its bounds.
  static constexpr std::size_t kMaxRowsPerList = 64;
  static bool WithinBounds(const FakeList& list) { return list.rows.size() <= kMaxRowsPerList; }
  static uint32_t ListOpcode(const FakeList& list) { return list.opcode; }
  static Orx::Zyl::DeviceId ListSource(const FakeList& list) { return list.source; }
  static std::unique_ptr<ClientList> DecodeClientList(const uint8_t* data, std::size_t size) {
    if (size < 8) return nullptr;
    return std::make_unique<ClientList>(data + 8, data + size);
  }
  static std::vector<uint8_t> EncodeClientList(const ClientList& list) { return list; }
};

}  // namespace zyl_test
