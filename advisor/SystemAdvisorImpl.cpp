/*
 * Holds the sixteen launcher parameter names and a zylapi launcher that is created at construction
 * and deleted at destruction. SetSystemInfo stores the intermediary address, port and system id.
 * SetLauncherParameters then writes those values, the fixed constants and the receiver site id
 * read from the gateway file. It writes each one by its index into the name array, so the order of
 * the names and the indices of the calls must stay in step.
 */
#include "advisor/SystemAdvisorImpl.h"

#include <utility>

namespace Orx::Advisor {

// The names are looked up by position in SetLauncherParameters, so inserting or reordering one
// shifts every parameter after it.
SystemAdvisorImpl::SystemAdvisorImpl(std::unique_ptr<AdvisorConfigPaths> gatewayReader)
    : parameterNames_{"ip",
                      "base_port",
                      "intermediary_ip",
                      "intermediary_port",
                      "device_type",
                      "device_version",
                      "system_id",
                      "site_id",
                      "server_id",
                      "receiver_site_id",
                      "peer_id",
                      "redundancy_group",
                      "vaht_radio_id",
                      "vaht_csbk_loc_report_requested_slot_1",
                      "vaht_csbk_loc_report_requested_slot_2",
                      "vaht_talkpaths"},
      launcher_(zyl_launcher_new()),
      gatewayReader_(std::move(gatewayReader)) {}

SystemAdvisorImpl::~SystemAdvisorImpl() {
  zyl_launcher_delete(launcher_);
  gatewayReader_.reset();
}

void SystemAdvisorImpl::SetSystemInfo(uint32_t intermediaryIp, uint16_t intermediaryPort, uint32_t systemId) {
  intermediaryIp_ = intermediaryIp;
  intermediaryPort_ = intermediaryPort;
  systemId_ = systemId;
}

void SystemAdvisorImpl::SetLauncherParameters() {
  const auto& n = parameterNames_;
  zyl_launcher_set_uint_param(launcher_, n[0], kLocalIp);
  zyl_launcher_set_uint_param(launcher_, n[1], kBasePort);
  zyl_launcher_set_uint_param(launcher_, n[2], intermediaryIp_);
  zyl_launcher_set_uint_param(launcher_, n[3], intermediaryPort_);
  zyl_launcher_set_uint_param(launcher_, n[4], kDeviceType);
  // Parameters 5, 7, 8, 11, 12 and 15, and both bool parameters, are always set to 0.
  zyl_launcher_set_uint_param(launcher_, n[5], 0);
  zyl_launcher_set_uint_param(launcher_, n[6], systemId_);
  zyl_launcher_set_uint_param(launcher_, n[7], 0);
  zyl_launcher_set_uint_param(launcher_, n[8], 0);
  // Shares its 8 bits with server_id and is set after it, so it counts.
  zyl_launcher_set_uint_param(launcher_, n[9], gatewayReader_->ReadReceiverSiteId());
  zyl_launcher_set_uint_param(launcher_, n[10], kPeerId);
  zyl_launcher_set_uint_param(launcher_, n[11], 0);
  zyl_launcher_set_uint_param(launcher_, n[12], 0);
  zyl_launcher_set_bool_param(launcher_, n[13], 0);
  zyl_launcher_set_bool_param(launcher_, n[14], 0);
  zyl_launcher_set_uint_param(launcher_, n[15], 0);
}

}  // namespace Orx::Advisor
