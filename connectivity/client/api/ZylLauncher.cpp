/*
 * Sets a launcher's parameters by name for the C interface. Three constant tables pair each flag,
 * number and text name with a pointer to the ZylLauncher member it writes. The Set and Append
 * methods search those tables in order, and the first name that matches wins. The extern "C"
 * functions forward to these methods and drop their true or false result, so a C caller cannot
 * tell an unknown name from a stored one. The string and list setters run inside Guarded, so an
 * exception while copying never crosses into C.
 */
#include "connectivity/client/manager/ZylLauncher.h"

#include <cstring>
#include <new>
#include <type_traits>
#include <variant>

namespace {

struct FlagName {
  const char* name;
  bool ZylLauncher::*field;
};
constexpr FlagName kFlags[] = {
    {"primary_intermediary", &ZylLauncher::primaryIntermediary},
    {"alternate_intermediary", &ZylLauncher::alternateIntermediary},
    {"data_revert", &ZylLauncher::dataRevert},
    {"voting_receiver", &ZylLauncher::votingReceiver},
    {"no_rf", &ZylLauncher::noRf},
    {"phone_gateway", &ZylLauncher::phoneGateway},
    {"tc_capable", &ZylLauncher::tcCapable},
    {"tc_preferred", &ZylLauncher::tcPreferred},
    {"pov_capable", &ZylLauncher::povCapable},
    {"pov_preferred", &ZylLauncher::povPreferred},
    {"gux_capable", &ZylLauncher::guxCapable},
    {"vaht_csbk_loc_report_requested_slot_1", &ZylLauncher::vahtCsbkLocReportRequestedSlot1},
    {"vaht_csbk_loc_report_requested_slot_2", &ZylLauncher::vahtCsbkLocReportRequestedSlot2},
    {"orx_operational_status", &ZylLauncher::orxOperationalStatus},
    {"kyx_connection_status", &ZylLauncher::kyxConnectionStatus},
    {"jov_connection_status", &ZylLauncher::jovConnectionStatus},
    {"kyx_auth_failure", &ZylLauncher::kyxAuthFailure},
    {"qz_connection_status", &ZylLauncher::qzConnectionStatus},
};

// A number's field; its type is its width.
using NumberField = std::variant<uint32_t ZylLauncher::*, uint16_t ZylLauncher::*, uint8_t ZylLauncher::*>;
// The variant's alternative is picked by the member pointer's type, so each entry carries the
// width its field is written with.
struct NumberName {
  const char* name;
  NumberField field;
};
const NumberName kNumbers[] = {
    {"device_type", &ZylLauncher::deviceType},
    {"device_model", &ZylLauncher::deviceModel},
    {"device_version", &ZylLauncher::deviceVersion},
    {"ip", &ZylLauncher::ip},
    {"base_port", &ZylLauncher::basePort},
    {"system_id", &ZylLauncher::systemId},
    {"site_id", &ZylLauncher::siteId},
    {"server_id", &ZylLauncher::serverId},
    {"receiver_site_id", &ZylLauncher::serverId},
    {"peer_id", &ZylLauncher::peerId},
    {"redundancy_group", &ZylLauncher::redundancyGroup},
    {"intermediary_ip", &ZylLauncher::intermediaryIp},
    {"intermediary_port", &ZylLauncher::intermediaryPort},
    {"vaht_radio_id", &ZylLauncher::vahtRadioId},
    {"vaht_talkpaths", &ZylLauncher::vahtTalkpaths},
};

struct TextName {
  const char* name;
  std::optional<std::string> ZylLauncher::*field;
};
constexpr TextName kTexts[] = {
    {"serial_number", &ZylLauncher::serialNumber},
    {"vaht_gateway_version", &ZylLauncher::vahtGatewayVersion},
};

constexpr char kListName[] = "redundant_intermediary";

// A null name never matches, so every setter returns false for it.
bool Is(const char* name, const char* known) { return name != nullptr && std::strcmp(name, known) == 0; }

// Runs a launcher call; nothing escapes into the C caller.
template <typename Call>
void Guarded(Call call) {
  // Any exception, such as std::bad_alloc from a string or vector copy, is caught and dropped
  // here.
  try {
    call();
  } catch (...) {
  }
}

}  // namespace

bool ZylLauncher::SetBool(const char* name, bool value) {
  for (const FlagName& flag : kFlags) {
    if (Is(name, flag.name)) {
      this->*flag.field = value;
      return true;
    }
  }
  return false;
}

bool ZylLauncher::SetUint(const char* name, uint32_t value) {
  for (const NumberName& number : kNumbers) {
    if (!Is(name, number.name)) continue;
    // std::visit hands the lambda the pointer with its actual type, so Width is that field's own
    // type.
    std::visit(
        [&](auto field) {
          using Width = std::remove_reference_t<decltype(this->*field)>;
          // For a narrower field the cast keeps only the low bits: 70000 given to a 16-bit field
          // stores 4464.
          this->*field = static_cast<Width>(value);
        },
        number.field);
    return true;
  }
  return false;
}

bool ZylLauncher::SetString(const char* name, const char* value) {
  // A null value is refused before the lookup, so the named field keeps its old text.
  if (value == nullptr) return false;
  for (const TextName& text : kTexts) {
    if (Is(name, text.name)) {
      this->*text.field = std::string(value);
      return true;
    }
  }
  return false;
}

bool ZylLauncher::AppendList(const char* name, const ZylRedundantIntermediaryList& list) {
  if (!Is(name, kListName)) return false;
  // A zero count with null elements passes and appends nothing; a positive count needs elements.
  if (list.count > 0 && list.elements == nullptr) return false;
  // The entries are copied onto the end, so repeated calls accumulate rather than replace the
  // list.
  redundantIntermediaries.insert(redundantIntermediaries.end(), list.elements, list.elements + list.count);
  return true;
}

extern "C" {

// Returns null instead of throwing when allocation fails.
ZylLauncher* zyl_launcher_new(void) { return new (std::nothrow) ZylLauncher; }

void zyl_launcher_delete(ZylLauncher* launcher) { delete launcher; }

void zyl_launcher_set_bool_param(ZylLauncher* launcher, const char* name, int value) {
  launcher->SetBool(name, value != 0);
}

void zyl_launcher_set_int_param(ZylLauncher*, const char*, int) {}

void zyl_launcher_set_uint_param(ZylLauncher* launcher, const char* name, uint32_t value) {
  launcher->SetUint(name, value);
}

void zyl_launcher_set_string_param(ZylLauncher* launcher, const char* name, const char* value) {
  Guarded([&] { launcher->SetString(name, value); });
}

void zyl_launcher_set_list_param(ZylLauncher* launcher, const char* name, const ZylRedundantIntermediaryList* list) {
  // A null list is ignored before the launcher is touched.
  if (list == nullptr) return;
  Guarded([&] { launcher->AppendList(name, *list); });
}

}  // extern "C"
