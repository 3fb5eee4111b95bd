/* zylapi: the connectivity client's C interface (C99).
 *
 * Functions return 1 for success and 0 for failure where they report one;
 * handles are not validated. Names of parameters and events are matched
 * exactly (case and length); a name a function does not know is ignored. */
#ifndef ZYLAPI_H
#define ZYLAPI_H

#include <stddef.h>
#include <stdint.h>

/* The build of the shared library defines ZYLAPI_EXPORT to export these. */
#ifndef ZYLAPI_EXPORT
#define ZYLAPI_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Launcher: the parameters of one context ---- */

typedef struct ZylLauncher ZylLauncher;

/* One redundant intermediary known at start. */
typedef struct ZylRedundantIntermediary {
  uint8_t server_id;
  uint32_t address;   /* IPv4, host byte order */
  uint16_t base_port;
} ZylRedundantIntermediary;

/* The list handed to zyl_launcher_set_list_param: count elements in order. */
typedef struct ZylRedundantIntermediaryList {
  const ZylRedundantIntermediary* elements;
  size_t count;
} ZylRedundantIntermediaryList;

/* A launcher with every default; null only when memory runs out. */
ZYLAPI_EXPORT ZylLauncher* zyl_launcher_new(void);
/* Frees it with its texts and list; null is ignored. */
ZYLAPI_EXPORT void zyl_launcher_delete(ZylLauncher* launcher);
/* Flags: value != 0 stores true. */
ZYLAPI_EXPORT void zyl_launcher_set_bool_param(ZylLauncher* launcher, const char* name, int value);
/* Does nothing, whatever the name. */
ZYLAPI_EXPORT void zyl_launcher_set_int_param(ZylLauncher* launcher, const char* name, int value);
/* Numbers, cut to the parameter's width (base_port 70000 is 4464). */
ZYLAPI_EXPORT void zyl_launcher_set_uint_param(ZylLauncher* launcher, const char* name, uint32_t value);
/* Texts: the launcher keeps its own copy; a null value is ignored. */
ZYLAPI_EXPORT void zyl_launcher_set_string_param(ZylLauncher* launcher, const char* name, const char* value);
/* "redundant_intermediary": appends a copy of every element in order. */
ZYLAPI_EXPORT void zyl_launcher_set_list_param(ZylLauncher* launcher, const char* name,
                                               const ZylRedundantIntermediaryList* list);

/* ---- Callbacks ---- */

/* Called with the user data given at registration and the event's record,
 * which lives only for the call. */
typedef void (*ZylCallback)(void* user_data, const void* record);

/* Event ids; 0 is no event. */
typedef enum ZylEventId {
  ZYL_EVENT_NONE = 0,
  ZYL_EVENT_DEVICE_STATUS_CHANGED = 1,        /* "onDeviceStatusChanged" */
  ZYL_EVENT_TC_STATUS_CHANGED = 2,            /* "onTrunkedControllerStatusChanged" */
  ZYL_EVENT_CLIENT_LIST_CHANGED = 3,          /* "onVahtClientListChanged" */
  ZYL_EVENT_ROLE_ASSIGNMENT = 4,              /* "onRoleAssignment" */
  ZYL_EVENT_VUZ_CONNECTION_RESPONSE = 5,      /* "onVUZConnectionResponse" */
  ZYL_EVENT_FESK_DESTINATIONS_CHANGED = 6     /* "onFESKDestinationsChanged" */
} ZylEventId;

/* Event 1. change: 0 added, 1 removed, 2 changed. */
typedef struct ZylDeviceStatusEvent {
  uint32_t device_id;
  uint32_t change;
} ZylDeviceStatusEvent;

/* Event 2. change: 0 now the system trunk controller, 1 no longer it,
 * 2 its row changed. */
typedef struct ZylTcStatusEvent {
  uint32_t device_id;
  uint32_t change;
} ZylTcStatusEvent;

/* Event 3: the received datagram, valid only during the call. */
typedef struct ZylClientListEvent {
  uint32_t source_device_id;
  const uint8_t* data;
  uint32_t length;
} ZylClientListEvent;

/* Event 4. */
typedef struct ZylRoleAssignmentEvent {
  uint32_t role_type;
  uint32_t action;
} ZylRoleAssignmentEvent;

/* Event 5. */
typedef struct ZylVuzResponseEvent {
  uint32_t source_device_id;
  uint32_t response_code;
} ZylVuzResponseEvent;

/* Event 6: the first two destinations (IPv4 host order); the second is
 * 0, 0 when there is one. */
typedef struct ZylFeskDestinationsEvent {
  uint32_t first_address;
  uint16_t first_port;
  uint32_t second_address;
  uint16_t second_port;
} ZylFeskDestinationsEvent;

/* ---- Context: one running connectivity client ---- */

typedef struct ZylContext ZylContext;

/* Always 1. */
ZYLAPI_EXPORT int zyl_version(void);
/* A context built from the launcher's values; null only when memory runs out.
 * The launcher may be deleted afterwards. */
ZYLAPI_EXPORT ZylContext* zyl_context_new(const ZylLauncher* launcher);
/* 1 started, 0 when it was started before. */
ZYLAPI_EXPORT int zyl_context_start(ZylContext* context);
/* Stops and frees everything; every callback has returned when it returns.
 * Null is ignored. Never call it from a callback of the same context. */
ZYLAPI_EXPORT void zyl_context_delete(ZylContext* context);

/* 1 registered; 0 for a name that names no event or an event that already
 * has a callback. The int is not used. */
ZYLAPI_EXPORT int zyl_context_register_callback(ZylContext* context, const char* event_name, int unused,
                                                ZylCallback callback, void* user_data);
/* 1 when the event had a callback and it was removed. */
ZYLAPI_EXPORT int zyl_context_unregister_callback(ZylContext* context, const char* event_name);

/* Status of the bridge, announced in the local device row (flag != 0 is true). */
ZYLAPI_EXPORT void zyl_context_orx_update_orx_operational_status(ZylContext* context, int flag);
ZYLAPI_EXPORT void zyl_context_orx_update_kyx_connection_status(ZylContext* context, int flag);
ZYLAPI_EXPORT void zyl_context_orx_update_jov_connection_status(ZylContext* context, int flag);
ZYLAPI_EXPORT void zyl_context_orx_update_kyx_auth_failure(ZylContext* context, int flag);
ZYLAPI_EXPORT void zyl_context_orx_update_qz_connection_status(ZylContext* context, int flag);

#ifdef __cplusplus
}
#endif

#endif /* ZYLAPI_H */
