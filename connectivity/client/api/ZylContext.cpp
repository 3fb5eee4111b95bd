#include "connectivity/client/api/ZylContext.h"

#include <new>

#include "connectivity/client/api/AddressPlanCheck.h"
#include "connectivity/client/api/ZylDevice.h"
#include "connectivity/client/routing/CallbackRegistry.h"
#include "connectivity/client/socket/SocketLog.h"

using Orx::Zyl::CallbackRegistry;
using Orx::Zyl::ZylManagerImpl;

std::unique_ptr<ZylContext> ZylContext::Create(const ZylLauncher& launcher) {
  auto context = std::make_unique<ZylContext>();
  // A port plan past 65535 wraps its routing port to a low port that is not
  // the context's: nothing is bound there, and the start is refused.
  context->routing = std::make_unique<Orx::Zyl::RoutingServiceImpl>(
      launcher.basePort, launcher.siteId, launcher.serverId, launcher.peerId, launcher.intermediaryIp,
      launcher.intermediaryPort, launcher.redundancyGroup != 0 ? 1u : 0u, true, nullptr,
      Orx::Zyl::PortPlanFits(launcher.basePort), nullptr, launcher.ip);
  context->manager = std::make_unique<ZylManagerImpl>(launcher, *context->routing);
  context->deviceType = launcher.deviceType;
  context->ip = launcher.ip;
  return context;
}

int ZylContext::Start() {
  // A second start changes nothing of a started context.
  if (manager->IsStarted()) return 0;
  // From a callback the routing thread cannot be ended: it is the caller's.
  const bool ownThread = OnOwnThread();
  if (!ownThread) routing->Open();
  // The host's addresses as they are at the start: a repeater that cannot
  // take part in its site says why once, rather than being refused every period.
  const std::string fault = deviceType == Orx::Zyl::kTypeRepeater
                                ? Orx::Zyl::RepeaterAddressFault(ip, routing->GetLocalDeviceId(),
                                                                 platform::HostAddresses())
                                : std::string();
  if (!fault.empty())
    Orx::Zyl::SocketLog("Error: the context is not started: %s", fault.c_str());
  else if (manager->Start() == 1)
    return 1;
  // A context whose start failed must not go on filing lists and calling back.
  if (!ownThread) routing->Close();
  return 0;
}

void ZylContext::Stop() {
  manager->Stop();
  routing->Stop();
}

namespace {

// Events the routing service fires; the manager fires the rest.
bool IsRoutingEvent(uint32_t id) {
  return id == ZYL_EVENT_DEVICE_STATUS_CHANGED || id == ZYL_EVENT_TC_STATUS_CHANGED ||
         id == ZYL_EVENT_CLIENT_LIST_CHANGED || id == ZYL_EVENT_FESK_DESTINATIONS_CHANGED;
}

// Runs a call that allocates; nothing escapes into the C caller.
template <typename Result, typename Call>
Result Guarded(Result failed, Call call) {
  try {
    return call();
  } catch (...) {
    return failed;
  }
}

}  // namespace

extern "C" {

int zyl_version(void) { return 1; }

ZylContext* zyl_context_new(const ZylLauncher* launcher) {
  return Guarded<ZylContext*>(nullptr, [&] { return ZylContext::Create(*launcher).release(); });
}

int zyl_context_start(ZylContext* context) { return Guarded(0, [&] { return context->Start(); }); }

void zyl_context_delete(ZylContext* context) {
  if (context == nullptr) return;
  // Deleting waits for both inner threads; from a callback it would wait for
  // its own thread for ever.
  if (context->OnOwnThread()) {
    Orx::Zyl::SocketLog("zyl_context_delete: called from a callback of this context; refused");
    return;
  }
  // Nor from another context's callback: two callbacks each deleting the
  // other's context would wait for each other's thread for ever.
  if (CallbackRegistry::InsideCallback()) {
    Orx::Zyl::SocketLog("zyl_context_delete: called from a callback of another context; refused");
    return;
  }
  context->Stop();
  context->manager.reset();
  context->routing.reset();
  delete context;
}

int zyl_context_register_callback(ZylContext* context, const char* event_name, int, ZylCallback callback,
                                  void* user_data) {
  return Guarded(0, [&] {
    const uint32_t id = CallbackRegistry::EventIdOf(event_name);
    if (id == ZYL_EVENT_NONE) return 0;
    const bool registered = IsRoutingEvent(id) ? context->routing->RegisterCallback(id, callback, user_data)
                                               : context->manager->RegisterCallback(id, callback, user_data);
    return registered ? 1 : 0;
  });
}

int zyl_context_unregister_callback(ZylContext* context, const char* event_name) {
  return Guarded(0, [&] {
    const uint32_t id = CallbackRegistry::EventIdOf(event_name);
    if (id == ZYL_EVENT_NONE) return 0;
    const bool removed =
        IsRoutingEvent(id) ? context->routing->UnregisterCallback(id) : context->manager->UnregisterCallback(id);
    return removed ? 1 : 0;
  });
}

uint32_t zyl_context_get_local_device_id(ZylContext* context) { return context->routing->GetLocalDeviceId(); }

unsigned int zyl_context_get_application_port(ZylContext* context) { return context->routing->GetApplicationPort(); }

uint32_t zyl_context_get_tc_device_id(ZylContext* context) {
  return Guarded<uint32_t>(0, [&] { return context->routing->GetTcDeviceId(); });
}

int zyl_context_get_tc_routing_info(ZylContext* context, uint32_t* address, uint16_t* port) {
  uint32_t foundAddress = 0;
  uint16_t foundPort = 0;
  const bool found = Guarded(false, [&] { return context->routing->GetTcRoutingInfo(foundAddress, foundPort); });
  // Without a trunk controller both outputs are 0, never left as they were.
  if (address != nullptr) *address = found ? foundAddress : 0;
  if (port != nullptr) *port = found ? foundPort : 0;
  return found ? 1 : 0;
}

uint32_t zyl_context_get_site_id_from_device_id(ZylContext*, uint32_t device_id) {
  return Orx::Zyl::SiteIdOf(device_id);
}

uint32_t zyl_context_get_server_id_from_device_id(ZylContext*, uint32_t device_id) {
  return Orx::Zyl::ServerIdOf(device_id);
}

uint32_t zyl_context_get_receiver_site_id_from_device_id(ZylContext*, uint32_t device_id) {
  return Orx::Zyl::ServerIdOf(device_id);
}

uint32_t zyl_context_get_peer_id_from_device_id(ZylContext*, uint32_t device_id) {
  return Orx::Zyl::PeerIdOf(device_id);
}

uint32_t zyl_context_get_redundancy_group_from_device_id(ZylContext*, uint32_t device_id) {
  return Orx::Zyl::RedundancyBitOf(device_id);
}

void zyl_context_send_role_confirmation(ZylContext* context, int role, int type) {
  Guarded(0, [&] {
    context->manager->ConfirmRole(static_cast<uint32_t>(type), static_cast<uint32_t>(role));
    return 0;
  });
}

int zyl_context_vuz_connection_request(ZylContext* context, uint32_t destination_device_id, int port) {
  // A port outside 16 bits would be cut to another port (70000 to 4464).
  if (port < 1 || port > 65535) return 0;
  return Guarded(0, [&] {
    return context->manager->SendVuzConnectionRequest(destination_device_id, static_cast<uint16_t>(port)) ? 1 : 0;
  });
}

void zyl_context_vaht_update_client_list(ZylContext* context, const uint8_t* data, int length) {
  if (length < 1) return;
  Guarded(0, [&] {
    context->manager->UpdateVahtClientList(data, static_cast<std::size_t>(length));
    return 0;
  });
}

}  // extern "C"

namespace {

void UpdateAttribute(ZylContext* context, ZylManagerImpl::Attribute attribute, int flag) {
  Guarded(0, [&] {
    context->manager->SetLocalAttribute(attribute, flag != 0);
    return 0;
  });
}

}  // namespace

extern "C" {

void zyl_context_vaht_update_data_gw_tunnel_status(ZylContext* context, int flag) {
  UpdateAttribute(context, ZylManagerImpl::Attribute::DataGwTunnelStatus, flag);
}

void zyl_context_vaht_update_data_gw_radio_id_reg_status(ZylContext* context, int flag) {
  UpdateAttribute(context, ZylManagerImpl::Attribute::DataGwRadioIdRegStatus, flag);
}

void zyl_context_orx_update_orx_operational_status(ZylContext* context, int flag) {
  UpdateAttribute(context, ZylManagerImpl::Attribute::OrxOperationalStatus, flag);
}

void zyl_context_orx_update_kyx_connection_status(ZylContext* context, int flag) {
  UpdateAttribute(context, ZylManagerImpl::Attribute::KyxConnectionStatus, flag);
}

void zyl_context_orx_update_jov_connection_status(ZylContext* context, int flag) {
  UpdateAttribute(context, ZylManagerImpl::Attribute::JovConnectionStatus, flag);
}

void zyl_context_orx_update_kyx_auth_failure(ZylContext* context, int flag) {
  UpdateAttribute(context, ZylManagerImpl::Attribute::KyxAuthFailure, flag);
}

void zyl_context_orx_update_qz_connection_status(ZylContext* context, int flag) {
  UpdateAttribute(context, ZylManagerImpl::Attribute::QzConnectionStatus, flag);
}

ZylDevice* zyl_device_new(ZylContext* context, uint32_t device_id) {
  return Guarded<ZylDevice*>(nullptr, [&]() -> ZylDevice* {
    // One row copy gives the attributes and the ports alike.
    const auto row = context->routing->FindDeviceRow(device_id);
    if (row == nullptr) return nullptr;
    const Orx::Zyl::DevicePorts ports = Orx::Zyl::RoutingServiceImpl::DevicePortsOfRow(*row);
    return ZylDevice::FromRow(*row, device_id, ports).release();
  });
}

ZylDeviceIdIterator* zyl_device_id_iterator_new(ZylContext* context) {
  return Guarded<ZylDeviceIdIterator*>(nullptr, [&] {
    auto iterator = std::make_unique<ZylDeviceIdIterator>();
    context->routing->CollectDeviceIds(iterator->ids);
    return iterator.release();
  });
}

}  // extern "C"
