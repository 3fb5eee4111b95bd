/* The exported header as a C99 caller sees it (built with -std=c99
 * -pedantic -Werror): every launcher function called, the event records laid
 * out as the interface promises. */
#include <stddef.h>
#include <stdio.h>

#include "connectivity/client/zylapi.h"

/* A false condition declares an array of size -1, which fails the build; a true one declares an
   unused one-char array type, so layout is checked at compile time in C99. */
#define CHECK_LAYOUT(name, condition) typedef char name[(condition) ? 1 : -1]

CHECK_LAYOUT(device_status_size, sizeof(ZylDeviceStatusEvent) == 8);
CHECK_LAYOUT(device_status_change, offsetof(ZylDeviceStatusEvent, change) == 4);
CHECK_LAYOUT(tc_status_size, sizeof(ZylTcStatusEvent) == 8);
/* The client list offsets are in pointer widths, so the same checks hold on 32-bit and 64-bit
   builds. */
CHECK_LAYOUT(client_list_data, offsetof(ZylClientListEvent, data) == sizeof(void*));
CHECK_LAYOUT(client_list_length, offsetof(ZylClientListEvent, length) == 2 * sizeof(void*));
CHECK_LAYOUT(role_assignment_size, sizeof(ZylRoleAssignmentEvent) == 8);
CHECK_LAYOUT(vuz_response_size, sizeof(ZylVuzResponseEvent) == 8);
CHECK_LAYOUT(fesk_size, sizeof(ZylFeskDestinationsEvent) == 16);
CHECK_LAYOUT(fesk_first_port, offsetof(ZylFeskDestinationsEvent, first_port) == 4);
CHECK_LAYOUT(fesk_second_address, offsetof(ZylFeskDestinationsEvent, second_address) == 8);
CHECK_LAYOUT(fesk_second_port, offsetof(ZylFeskDestinationsEvent, second_port) == 12);
CHECK_LAYOUT(intermediary_address, offsetof(ZylRedundantIntermediary, address) == 4);
CHECK_LAYOUT(intermediary_port, offsetof(ZylRedundantIntermediary, base_port) == 8);

/* Matches the ZylCallback signature; assigning it below makes the compiler check that type. */
static void Ignore(void* user_data, const void* record) {
  (void)user_data;
  (void)record;
}

int main(void) {
  /* By the offsets checked above, 0x0A000001 lands at offset 4 as the address and 50000 at offset
     8 as base_port. */
  ZylRedundantIntermediary elements[1] = {{1, 0x0A000001u, 50000}};
  ZylRedundantIntermediaryList list;
  ZylCallback callback = Ignore;
  ZylLauncher* launcher = zyl_launcher_new();
  /* Returns 1 when creation fails, before any setter is called. */
  if (launcher == NULL) return 1;
  list.elements = elements;
  list.count = 1;
  zyl_launcher_set_bool_param(launcher, "tc_capable", 1);
  /* base_port is set through both the int and the uint setter, so each signature is compiled and
     called; results are ignored. */
  zyl_launcher_set_int_param(launcher, "base_port", 1);
  zyl_launcher_set_uint_param(launcher, "base_port", 50000u);
  zyl_launcher_set_string_param(launcher, "serial_number", "C99");
  zyl_launcher_set_list_param(launcher, "redundant_intermediary", &list);
  zyl_launcher_delete(launcher);
  /* Calling through the pointer runs a callback once with null user data and record. */
  callback(NULL, NULL);
  printf("zylapi.h: C99 caller built and ran\n");
  return 0;
}
