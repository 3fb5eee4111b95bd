/* zylapi from C: a bridge node hears of a device and reads its row. */
#define _POSIX_C_SOURCE 200112L
#include <stdio.h>
#include <unistd.h>
#include "connectivity/client/zylapi.h"

static volatile uint32_t g_heard; /* set on the library's thread */

static void OnDeviceStatusChanged(void* user_data, const void* record) {
  const ZylDeviceStatusEvent* event = (const ZylDeviceStatusEvent*)record;
  (void)user_data;
  if (event->change == 0) g_heard = event->device_id; /* 0: added */
}

int main(void) {
  ZylLauncher* launcher = zyl_launcher_new();
  zyl_launcher_set_uint_param(launcher, "device_type", 10);  /* a bridge */
  zyl_launcher_set_uint_param(launcher, "ip", 0x7F000001);   /* 127.0.0.1 */
  zyl_launcher_set_uint_param(launcher, "base_port", 61700); /* routing port 61704 */
  zyl_launcher_set_uint_param(launcher, "intermediary_ip", 0x7F000001);
  zyl_launcher_set_uint_param(launcher, "intermediary_port", 61750); /* its row goes to 61751 */
  ZylContext* context = zyl_context_new(launcher);
  zyl_launcher_delete(launcher);
  zyl_context_register_callback(context, "onDeviceStatusChanged", 0, OnDeviceStatusChanged, NULL);
  /* The context has listened since zyl_context_new: a device heard before the
   * callback was there is in its table already, and brings no event of its own. */
  ZylDeviceIdIterator* known = zyl_device_id_iterator_new(context);
  if (known != NULL && g_heard == 0) g_heard = zyl_device_id_iterator_get_next(known); /* 0 when none */
  zyl_device_id_iterator_delete(known);
  if (!zyl_context_start(context)) return 1;
  for (int second = 0; second < 30 && g_heard == 0; ++second) sleep(1);
  ZylDevice* device = zyl_device_new(context, g_heard); /* null when none was heard of */
  if (device != NULL)
    printf("device %u: type %u, address 0x%08x, ZYL port %u\n", (unsigned)g_heard,
           zyl_device_get_uint_attribute(device, "device_type"), (unsigned)zyl_device_get_ip(device),
           zyl_device_get_uint_attribute(device, "zyl_port"));
  const int found = device != NULL;
  zyl_device_delete(device);
  zyl_context_delete(context);
  return found ? 0 : 2;
}
