/*
 * Builds the attribute view of one device that the C interface reads, taken from a device property
 * table row, and answers the C getters from it. The constructor fills three maps with every name
 * from the three name tables and a default of false, 0 or an empty text. FromRow then overwrites
 * only names already present, so the set of names never changes. The getters give 0 or null for an
 * unknown or null name. Device id iterators step through a collected id vector by position.
 */
#include "connectivity/client/api/ZylDevice.h"

#include <new>

namespace {

using Orx::Zyl::DevicePorts;
using Row = Orx::Codec::DevicePropertyTablePDU;

// Only names listed here exist as bool attributes; FromRow cannot add one that is missing, because
// Set never inserts.
constexpr const char* kBoolNames[] = {
    "active_intermediary",
    "active_intermediary_agent",
    "active_sys_trnk_ctrl",
    "active_pov",
    "active_gux_s1",
    "active_gux_s2",
    "active_dwel",
    "slot1_site_trnk",
    "slot1_sys_trnk",
    "slot2_site_trnk",
    "slot2_sys_trnk",
    "vaht_csbk_loc_report_requested_slot_1",
    "vaht_csbk_loc_report_requested_slot_2",
    "vaht_data_gw_tunnel_status",
    "vaht_data_gw_radio_id_reg_status",
    "vaht_selectable_replicator",
    "vaht_active_replicator",
    "orx_operational_status",
    "kyx_connection_status",
    "jov_connection_status",
    "kyx_auth_failure",
    "qz_connection_status",
};

constexpr const char* kNumberNames[] = {
    "device_type",   "device_model",   "device_version", "device_status",          "system_id",
    "zyl_port",      "pov_port",       "tc_port",        "alt_interm_port",        "snmp_port_1",
    "snmp_port_2",   "yorb_port_1",    "yorb_port_2",    "gux_port_1",             "gux_port_2",
    "repeater_wireline_port",          "digital_voting_port",                      "hyq_port",
    "routing_service_port",            "application_port",                         "vaht_radio_id",
    "vaht_talkpaths",
};

constexpr const char* kTextNames[] = {"serial_number", "vaht_gateway_version"};

// Row bits read by the bool attributes (the dynamic configuration's roles).
struct DynamicFlag {
  // Pairs a bool attribute's name with the bit index it reads from the row's dynamic
  // configuration.
  const char* name;
  int bit;
};
constexpr DynamicFlag kDynamicFlags[] = {
    {"active_intermediary", Orx::Zyl::kRoleActiveIntermediary},
    {"active_intermediary_agent", Orx::Zyl::kRoleAgent},
    {"active_sys_trnk_ctrl", Orx::Zyl::kRoleSystemTc},
    {"active_pov", Orx::Zyl::kRolePov},
    {"active_gux_s1", Orx::Zyl::kRoleGuxSlot1},
    {"active_gux_s2", Orx::Zyl::kRoleGuxSlot2},
    {"slot1_site_trnk", Orx::Zyl::kRoleSlot1Site},
    {"slot1_sys_trnk", Orx::Zyl::kRoleSlot1System},
    {"slot2_site_trnk", Orx::Zyl::kRoleSlot2Site},
    {"slot2_sys_trnk", Orx::Zyl::kRoleSlot2System},
};

// Keeps the low 32 bits. For example, 0x100000005 becomes 5.
uint32_t Cut(uint64_t value) { return static_cast<uint32_t>(value); }

// A null value becomes an empty string, so a std::string is never built from a null pointer.
std::string TextOf(const Orx::Codec::MUTF8String& text) {
  const char* value = text.getValue();
  return value != nullptr ? value : "";
}

// Sets a name the map already holds; never adds one.
template <class Map, class Value>
void Set(Map& map, const char* name, Value value) {
  const auto found = map.find(name);
  if (found != map.end()) found->second = value;
}

}  // namespace

ZylDevice::ZylDevice() {
  for (const char* name : kBoolNames) bools.emplace(name, false);
  for (const char* name : kNumberNames) numbers.emplace(name, 0);
  for (const char* name : kTextNames) texts.emplace(name, std::string());
}

std::unique_ptr<ZylDevice> ZylDevice::FromRow(const Row& row, Orx::Zyl::DeviceId id, const DevicePorts& ports) {
  // With nothrow new, a failed allocation returns null instead of throwing. The maps' insertions
  // in the constructor can still throw, and zyl_device_new catches that.
  std::unique_ptr<ZylDevice> device(new (std::nothrow) ZylDevice);
  if (device == nullptr) return nullptr;
  const auto& p = row.m_dptPayload;
  const uint32_t type = Cut(p.m_deviceType.getValue());
  const uint32_t status = Cut(p.m_deviceStatus.getValue());
  const uint32_t rowAddress = Cut(p.m_wanIPAddress.getValue());
  // A repeater is reached at its own address within its site's range.
  device->address = type == Orx::Zyl::kTypeRepeater ? Orx::Zyl::RepeaterAddress(rowAddress, id) : rowAddress;

  for (const DynamicFlag& flag : kDynamicFlags) Set(device->bools, flag.name, p.m_dynamicConfig.GetBit(flag.bit));
  // True only when the static revert bit is set and the status is active; either one alone gives
  // false.
  Set(device->bools, "active_dwel",
      p.m_staticConfig.GetBit(Orx::Zyl::kStaticDataRevert) && status == Orx::Zyl::kStatusActive);

  const std::pair<const char*, uint32_t> numbers[] = {
      {"device_type", type},
      {"device_model", Cut(p.m_deviceModel.getValue())},
      {"device_version", Cut(p.m_deviceVersion.getValue())},
      {"device_status", status},
      {"system_id", Cut(p.m_systemID.getValue())},
      {"zyl_port", Cut(p.m_wanUDPPort.getValue())},  // the base port itself
      {"pov_port", ports.pov},
      {"tc_port", ports.tc},
      {"snmp_port_1", ports.snmp1},
      {"snmp_port_2", ports.snmp2},
      {"yorb_port_1", ports.yorb1},
      {"yorb_port_2", ports.yorb2},
      {"gux_port_1", ports.guxSlot1},
      {"gux_port_2", ports.guxSlot2},
      {"repeater_wireline_port", ports.repeaterWireline},
      {"digital_voting_port", ports.digitalVoting},
      {"hyq_port", ports.hyq},
      {"application_port", ports.application},
  };
  for (const auto& [name, value] : numbers) Set(device->numbers, name, value);
  Set(device->texts, "serial_number", TextOf(p.m_serialNumber));

  // at(0) gives null when the row has no such attributes. Every vaht name then keeps its
  // constructor default.
  if (const auto* vaht = p.m_vahtAttributes.at(0)) {
    Set(device->texts, "vaht_gateway_version", TextOf(vaht->m_gatewayVersion));
    Set(device->numbers, "vaht_radio_id", Cut(vaht->m_radioId.getValue()));
    Set(device->numbers, "vaht_talkpaths", Cut(vaht->m_talkpaths.getValue()));
    const std::pair<const char*, const Orx::Codec::MBool*> flags[] = {
        {"vaht_csbk_loc_report_requested_slot_1", &vaht->m_csbkLocReportRequestedSlot1},
        {"vaht_csbk_loc_report_requested_slot_2", &vaht->m_csbkLocReportRequestedSlot2},
        {"vaht_data_gw_tunnel_status", &vaht->m_dataGwTunnelStatus},
        {"vaht_data_gw_radio_id_reg_status", &vaht->m_dataGwRadioIdRegStatus},
        {"vaht_selectable_replicator", &vaht->m_selectableReplicator},
        {"vaht_active_replicator", &vaht->m_activeReplicator},
    };
    // Any non-zero value reads as true.
    for (const auto& [name, flag] : flags) Set(device->bools, name, flag->getValue() != 0);
  }
  if (const auto* orx = p.m_orxAttributes.at(0)) {
    const std::pair<const char*, const Orx::Codec::MBool*> flags[] = {
        {"orx_operational_status", &orx->m_orxOperationalStatus},
        {"kyx_connection_status", &orx->m_kyxConnectionStatus},
        {"jov_connection_status", &orx->m_jovConnectionStatus},
        {"kyx_auth_failure", &orx->m_kyxAuthFailure},
        {"qz_connection_status", &orx->m_qzConnectionStatus},
    };
    for (const auto& [name, flag] : flags) Set(device->bools, name, flag->getValue() != 0);
  }
  return device;
}

extern "C" {

// Deleting a null device does nothing.
void zyl_device_delete(ZylDevice* device) { delete device; }

uint32_t zyl_device_get_ip(ZylDevice* device) { return device->address; }

int zyl_device_get_bool_attribute(ZylDevice* device, const char* name) {
  if (name == nullptr) return 0;
  const auto found = device->bools.find(name);
  // An unknown name and a false attribute both give 0.
  return found != device->bools.end() && found->second ? 1 : 0;
}

unsigned int zyl_device_get_uint_attribute(ZylDevice* device, const char* name) {
  if (name == nullptr) return 0;
  const auto found = device->numbers.find(name);
  return found != device->numbers.end() ? found->second : 0;
}

// For example, a stored 4294967295 reads as -1.
int zyl_device_get_int_attribute(ZylDevice* device, const char* name) {
  // The number's bits as a signed int.
  return static_cast<int>(zyl_device_get_uint_attribute(device, name));
}

// An unknown name gives null, while a known but unset text gives an empty string. The pointer
// stays valid until the device is deleted.
const char* zyl_device_get_string_attribute(ZylDevice* device, const char* name) {
  if (name == nullptr) return nullptr;
  const auto found = device->texts.find(name);
  return found != device->texts.end() ? found->second.c_str() : nullptr;
}

void zyl_device_id_iterator_delete(ZylDeviceIdIterator* iterator) { delete iterator; }

int zyl_device_id_iterator_has_next(ZylDeviceIdIterator* iterator) {
  return iterator->position < iterator->ids.size() ? 1 : 0;
}

uint32_t zyl_device_id_iterator_get_next(ZylDeviceIdIterator* iterator) {
  // Past the end it gives 0 without moving the position. Only has_next can tell the end apart from
  // a device id of 0.
  if (iterator->position >= iterator->ids.size()) return 0;
  return iterator->ids[iterator->position++];
}

}  // extern "C"
