/* Preloaded into the README's example: each callback registration is held
 * back until the context has filed a device, so that the device's "added"
 * event has fired before any callback was there to hear it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <unistd.h>
#include "connectivity/client/zylapi.h"

static int TableHoldsDevice(ZylContext* context) {
  ZylDeviceIdIterator* ids = zyl_device_id_iterator_new(context);
  const int holds = ids != NULL && zyl_device_id_iterator_has_next(ids);
  zyl_device_id_iterator_delete(ids);
  return holds;
}

int zyl_context_register_callback(ZylContext* context, const char* event_name, int unused, ZylCallback callback,
                                  void* user_data) {
  typedef int (*Register)(ZylContext*, const char*, int, ZylCallback, void*);
  const Register next = (Register)dlsym(RTLD_NEXT, "zyl_context_register_callback");
  /* Up to 60 s: the stand-in intermediary sends for a minute. */
  for (int tenth = 0; tenth < 600 && !TableHoldsDevice(context); ++tenth) usleep(100000);
  return next != NULL ? next(context, event_name, unused, callback, user_data) : 0;
}
