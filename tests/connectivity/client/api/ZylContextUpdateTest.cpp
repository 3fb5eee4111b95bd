// Launcher flags and attribute updates through the C interface, each seen in
// the local row the context builds and changes: every name reaches its own
// member and no other.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "connectivity/client/api/ZylContext.h"
#include "connectivity/client/zylapi.h"

namespace zyl_test {
namespace {

using namespace Orx::Zyl;

// The routing service's port (base + 4) wraps to 0: the system picks one.
constexpr uint32_t kPickedBase = 65532;

// Lets Context delete through the C interface, including when an ASSERT leaves a loop iteration
// early.
struct ContextDeleter {
  void operator()(ZylContext* context) const { zyl_context_delete(context); }
};
using Context = std::unique_ptr<ZylContext, ContextDeleter>;

// Builds a context at kPickedBase without starting it, with at most one flag set to 1. The local
// row exists from creation on.
Context NewContext(uint32_t deviceType, const char* flag = nullptr) {
  ZylLauncher* launcher = zyl_launcher_new();
  zyl_launcher_set_uint_param(launcher, "base_port", kPickedBase);
  zyl_launcher_set_uint_param(launcher, "device_type", deviceType);
  if (flag != nullptr) zyl_launcher_set_bool_param(launcher, flag, 1);
  Context context(zyl_context_new(launcher));
  zyl_launcher_delete(launcher);
  return context;
}

// What the local row holds beyond its defaults, by name: the static bits that
// are set, the attribute members that differ from their defaults, and a
// status other than the type's.
std::set<std::string> Marks(ZylContext& context, uint32_t defaultStatus) {
  // A copy, so that the marks come from one state of the row.
  const auto row = context.manager->LocalRowCopy();
  const auto& p = row->m_dptPayload;
  std::set<std::string> marks;
  // Static bits 0 to 10, one for each static flag of the launcher cases.
  for (int bit = 0; bit < 11; ++bit)
    if (p.m_staticConfig.GetBit(bit)) marks.insert("static " + std::to_string(bit));
  // The caller passes the type's default status: 0 for a gateway, 1 for the other types. Among the
  // flags, only alternate_intermediary also changes it.
  if (CodecRowTraits::DeviceStatus(*row) != defaultStatus) marks.insert("status");
  // at(0) gives null when the device type has no such record. The row then has nothing to mark,
  // which is how the cross-type cases give an empty set.
  if (const auto* vaht = p.m_vahtAttributes.at(0)) {
    if (vaht->m_csbkLocReportRequestedSlot1.getValue()) marks.insert("slot 1");
    if (vaht->m_csbkLocReportRequestedSlot2.getValue()) marks.insert("slot 2");
    // Tunnel and radio id registration default to true, so it is their false value that gets a
    // mark.
    if (!vaht->m_dataGwTunnelStatus.getValue()) marks.insert("no tunnel");
    if (!vaht->m_dataGwRadioIdRegStatus.getValue()) marks.insert("no radio id registration");
  }
  if (const auto* orx = p.m_orxAttributes.at(0)) {
    if (orx->m_orxOperationalStatus.getValue()) marks.insert("operational");
    if (orx->m_kyxConnectionStatus.getValue()) marks.insert("kyx connection");
    if (orx->m_jovConnectionStatus.getValue()) marks.insert("jov connection");
    if (orx->m_kyxAuthFailure.getValue()) marks.insert("kyx auth failure");
    if (orx->m_qzConnectionStatus.getValue()) marks.insert("qz connection");
  }
  return marks;
}

// The device type values passed to the launcher. The attribute records present depend on which one
// is used.
constexpr uint32_t kBridge = 10;
constexpr uint32_t kGateway = 3;

TEST(ZylContextUpdateTest, EachLauncherFlagLandsInItsOwnMember) {
  struct Case {
    const char* flag;
    uint32_t deviceType;
    std::set<std::string> marks;
  };
  const Case cases[] = {
      {"primary_intermediary", kBridge, {"static 0"}},
      {"alternate_intermediary", kBridge, {"static 1", "status"}},
      {"data_revert", kBridge, {"static 2"}},
      {"voting_receiver", kBridge, {"static 3"}},
      {"no_rf", kBridge, {"static 4"}},
      {"phone_gateway", kBridge, {"static 5"}},
      {"tc_capable", kBridge, {"static 6"}},
      {"tc_preferred", kBridge, {"static 7"}},
      {"pov_capable", kBridge, {"static 8"}},
      {"pov_preferred", kBridge, {"static 9"}},
      {"gux_capable", kBridge, {"static 10"}},
      {"vaht_csbk_loc_report_requested_slot_1", kGateway, {"slot 1"}},
      {"vaht_csbk_loc_report_requested_slot_2", kGateway, {"slot 2"}},
      {"orx_operational_status", kBridge, {"operational"}},
      {"kyx_connection_status", kBridge, {"kyx connection"}},
      {"jov_connection_status", kBridge, {"jov connection"}},
      {"kyx_auth_failure", kBridge, {"kyx auth failure"}},
      {"qz_connection_status", kBridge, {"qz connection"}},
      // The other type's records are not there to take them.
      {"vaht_csbk_loc_report_requested_slot_1", kBridge, {}},
      {"kyx_connection_status", kGateway, {}},
  };
  // Each flag gets a fresh context, so the expected set must hold exactly that flag's marks and
  // nothing else.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.flag) + " on type " + std::to_string(c.deviceType));
    Context context = NewContext(c.deviceType, c.flag);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(Marks(*context, c.deviceType == kGateway ? 0 : 1), c.marks);
  }
}

// Each update is seen alone on a fresh context, then undone.
TEST(ZylContextUpdateTest, EachAttributeUpdateLandsInItsOwnMember) {
  using Update = void (*)(ZylContext*, int);
  struct Case {
    const char* name;
    Update update;
    int flag;  // away from the default
    uint32_t deviceType;
    std::set<std::string> marks;
  };
  const Case cases[] = {
      {"tunnel", zyl_context_vaht_update_data_gw_tunnel_status, 0, kGateway, {"no tunnel"}},
      {"radio id registration", zyl_context_vaht_update_data_gw_radio_id_reg_status, 0, kGateway,
       {"no radio id registration"}},
      {"operational", zyl_context_orx_update_orx_operational_status, 1, kBridge, {"operational"}},
      {"kyx connection", zyl_context_orx_update_kyx_connection_status, 1, kBridge, {"kyx connection"}},
      {"jov connection", zyl_context_orx_update_jov_connection_status, 1, kBridge, {"jov connection"}},
      {"kyx auth failure", zyl_context_orx_update_kyx_auth_failure, 7, kBridge, {"kyx auth failure"}},
      {"qz connection", zyl_context_orx_update_qz_connection_status, 1, kBridge, {"qz connection"}},
      // Without the record nothing changes.
      {"tunnel on a bridge", zyl_context_vaht_update_data_gw_tunnel_status, 0, kBridge, {}},
      {"qz connection on a gateway", zyl_context_orx_update_qz_connection_status, 1, kGateway, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Context context = NewContext(c.deviceType);
    ASSERT_NE(context, nullptr);
    // The type's default status, passed to every Marks call.
    const uint32_t status = c.deviceType == kGateway ? 0 : 1;
    // A fresh context shows no marks, so any mark after the update comes from it alone.
    ASSERT_TRUE(Marks(*context, status).empty());
    // The mark checks only for non-zero, so kyx auth failure's 7 counts like 1.
    c.update(context.get(), c.flag);
    EXPECT_EQ(Marks(*context, status), c.marks);
    // Flips to the default again (0 gives 1, non-zero gives 0). A row with no marks afterwards
    // shows the update clears as well as sets.
    c.update(context.get(), c.flag == 0 ? 1 : 0);
    EXPECT_TRUE(Marks(*context, status).empty());
  }
}

}  // namespace
}  // namespace zyl_test
