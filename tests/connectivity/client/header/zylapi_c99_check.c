/* The exported header as a C99 caller sees it (built with -std=c99 -pedantic
 * -Wall -Wextra -Werror, and as C++ by zylapi_cxx_check.cpp): every function
 * called through the shared library, the records laid out as the interface
 * promises on both targets (64-bit). */
#include <stddef.h>
#include <stdio.h>

#include "connectivity/client/zylapi.h"

/* Under wine both checks share the host's loopback: each its own ports. */
#ifndef CHECK_BASE_PORT
#define CHECK_BASE_PORT 61800u
#endif

/* A compile-time check that C99 can express: a false condition gives the array a size of -1 and
   the build fails, while nothing is emitted at run time. */
#define CHECK_LAYOUT(name, condition) typedef char name[(condition) ? 1 : -1]

/* The status events place the id at 0 and the change at 4, 8 octets in all. */
CHECK_LAYOUT(device_status_id, offsetof(ZylDeviceStatusEvent, device_id) == 0);
CHECK_LAYOUT(device_status_change, offsetof(ZylDeviceStatusEvent, change) == 4);
CHECK_LAYOUT(device_status_size, sizeof(ZylDeviceStatusEvent) == 8);
CHECK_LAYOUT(tc_status_id, offsetof(ZylTcStatusEvent, device_id) == 0);
CHECK_LAYOUT(tc_status_change, offsetof(ZylTcStatusEvent, change) == 4);
CHECK_LAYOUT(tc_status_size, sizeof(ZylTcStatusEvent) == 8);
CHECK_LAYOUT(client_list_source, offsetof(ZylClientListEvent, source_device_id) == 0);
/* On a 64-bit target the pointer data starts at 8 and length at 16, and the record takes 24
   octets. */
CHECK_LAYOUT(client_list_data, offsetof(ZylClientListEvent, data) == 8);
CHECK_LAYOUT(client_list_length, offsetof(ZylClientListEvent, length) == 16);
CHECK_LAYOUT(client_list_size, sizeof(ZylClientListEvent) == 24);
CHECK_LAYOUT(role_assignment_type, offsetof(ZylRoleAssignmentEvent, role_type) == 0);
CHECK_LAYOUT(role_assignment_action, offsetof(ZylRoleAssignmentEvent, action) == 4);
CHECK_LAYOUT(role_assignment_size, sizeof(ZylRoleAssignmentEvent) == 8);
CHECK_LAYOUT(vuz_response_source, offsetof(ZylVuzResponseEvent, source_device_id) == 0);
CHECK_LAYOUT(vuz_response_code, offsetof(ZylVuzResponseEvent, response_code) == 4);
CHECK_LAYOUT(vuz_response_size, sizeof(ZylVuzResponseEvent) == 8);
CHECK_LAYOUT(fesk_first_address, offsetof(ZylFeskDestinationsEvent, first_address) == 0);
CHECK_LAYOUT(fesk_first_port, offsetof(ZylFeskDestinationsEvent, first_port) == 4);
CHECK_LAYOUT(fesk_second_address, offsetof(ZylFeskDestinationsEvent, second_address) == 8);
CHECK_LAYOUT(fesk_second_port, offsetof(ZylFeskDestinationsEvent, second_port) == 12);
CHECK_LAYOUT(fesk_size, sizeof(ZylFeskDestinationsEvent) == 16);
/* Only the address and port offsets are pinned for the intermediary entry; its server id comes
   first in the initializer. */
CHECK_LAYOUT(intermediary_address, offsetof(ZylRedundantIntermediary, address) == 4);
CHECK_LAYOUT(intermediary_port, offsetof(ZylRedundantIntermediary, base_port) == 8);

/* A do-nothing callback of the shape register_callback takes; the void casts keep -Wextra's
   unused-parameter warning from failing the -Werror build. */
static void Ignore(void* user_data, const void* record) {
  (void)user_data;
  (void)record;
}

/* Each check adds 1 to failures when it does not hold. The exit status is nonzero if any did, or
   if the launcher or context could not be made. */
int main(void) {
  ZylRedundantIntermediary elements[1] = {{1, 0x7F000001u, 48400}};
  ZylRedundantIntermediaryList list;
  ZylContext* context;
  ZylDevice* device;
  ZylDeviceIdIterator* iterator;
  uint32_t address = 1;
  uint16_t port = 1;
  int failures = 0;
  ZylLauncher* launcher = zyl_launcher_new();
  if (launcher == NULL) return 1;
  list.elements = elements;
  list.count = 1;
  zyl_launcher_set_bool_param(launcher, "kyx_connection_status", 1);
  /* The int setter leaves base_port alone, as the launcher test shows, and the uint setter on the
     next line is the one that takes. */
  zyl_launcher_set_int_param(launcher, "base_port", 1);
  zyl_launcher_set_uint_param(launcher, "base_port", CHECK_BASE_PORT);
  zyl_launcher_set_uint_param(launcher, "device_type", 10u);
  zyl_launcher_set_uint_param(launcher, "intermediary_ip", 0x7F000001u);
  zyl_launcher_set_uint_param(launcher, "intermediary_port", 48400u);
  zyl_launcher_set_string_param(launcher, "serial_number", "C99");
  zyl_launcher_set_list_param(launcher, "redundant_intermediary", &list);

  failures += zyl_version() != 1;
  context = zyl_context_new(launcher);
  /* The launcher is freed as soon as the context exists, and everything after uses only the
     context. */
  zyl_launcher_delete(launcher);
  if (context == NULL) return 1;
  failures += zyl_context_register_callback(context, "onDeviceStatusChanged", 0, Ignore, NULL) != 1;
  failures += zyl_context_unregister_callback(context, "onDeviceStatusChanged") != 1;
  failures += zyl_context_start(context) != 1;
  /* No site, server or peer setter was called, so the local id is 0. */
  failures += zyl_context_get_local_device_id(context) != 0;
  /* The application port is base + 2: 61802 in the C build and 61822 in the C++ one. */
  failures += zyl_context_get_application_port(context) != CHECK_BASE_PORT + 2;
  failures += zyl_context_get_tc_device_id(context) != 0;
  /* No TC device is known, so the call must return 0 and write 0 over both outputs, which start at
     1 to show the write. */
  failures += zyl_context_get_tc_routing_info(context, &address, &port) != 0 || address != 0 || port != 0;
  /* 99409 is the id the launcher test builds from site 3, server 2, peer 5 and redundancy group 1,
     and each getter takes its field back out. The receiver site reads the same bits as the server,
     hence 2. */
  failures += zyl_context_get_site_id_from_device_id(context, 99409u) != 3;
  failures += zyl_context_get_server_id_from_device_id(context, 99409u) != 2;
  failures += zyl_context_get_receiver_site_id_from_device_id(context, 99409u) != 2;
  failures += zyl_context_get_peer_id_from_device_id(context, 99409u) != 5;
  failures += zyl_context_get_redundancy_group_from_device_id(context, 99409u) != 1;
  /* Calls with no result to check are still made so that each one must link against the shared
     library. */
  zyl_context_send_role_confirmation(context, 7, 4);
  failures += zyl_context_vuz_connection_request(context, 99409u, 5000) != 0;
  zyl_context_vaht_update_client_list(context, NULL, 0);
  zyl_context_vaht_update_data_gw_tunnel_status(context, 1);
  zyl_context_vaht_update_data_gw_radio_id_reg_status(context, 1);
  zyl_context_orx_update_orx_operational_status(context, 1);
  zyl_context_orx_update_kyx_connection_status(context, 0);
  zyl_context_orx_update_jov_connection_status(context, 1);
  zyl_context_orx_update_kyx_auth_failure(context, 0);
  zyl_context_orx_update_qz_connection_status(context, 1);

  device = zyl_device_new(context, 99409u);
  /* No list has been received, so no device 99409 is known and a non-null device counts as a
     failure. */
  failures += device != NULL;
  if (device != NULL) {
    failures += zyl_device_get_ip(device) == 0;
    failures += zyl_device_get_bool_attribute(device, "active_pov");
    failures += zyl_device_get_int_attribute(device, "device_type");
    failures += zyl_device_get_uint_attribute(device, "zyl_port") == 0;
    failures += zyl_device_get_string_attribute(device, "serial_number") == NULL;
  }
  /* Called whether or not the device was made, so a null device must be accepted. */
  zyl_device_delete(device);
  iterator = zyl_device_id_iterator_new(context);
  failures += iterator == NULL;
  if (iterator != NULL) {
    /* A new context knows no devices: the iterator is empty at once and get_next yields 0. */
    failures += zyl_device_id_iterator_has_next(iterator) != 0;
    failures += zyl_device_id_iterator_get_next(iterator) != 0;
  }
  zyl_device_id_iterator_delete(iterator);
  zyl_context_delete(context);
  /* Deleting a null context must do nothing harmful. */
  zyl_context_delete(NULL);
  printf("zylapi.h: C caller built and ran, %d failures\n", failures);
  return failures == 0 ? 0 : 1;
}
