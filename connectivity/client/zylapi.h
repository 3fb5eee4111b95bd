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
/* 1 started; 0 when it was started before, or, with an "Error:" line on
 * standard output naming the port or the value, when one of its sockets
 * (ZYL port base_port + 1, routing port base_port + 4) cannot be bound or a
 * launcher value cannot work: a base_port whose port plan (up to base_port
 * + 14) passes 65535, or a serial_number or vaht_gateway_version so long
 * that the device's own row could never be sent. */
ZYLAPI_EXPORT int zyl_context_start(ZylContext* context);
/* Stops and frees everything; every callback has returned when it returns.
 * Null is ignored. Called from inside any callback of the library (of this
 * context or another) it is refused (a line on standard output) and the
 * context stays usable: delete it from a thread of the caller's own. */
ZYLAPI_EXPORT void zyl_context_delete(ZylContext* context);

/* 1 registered; 0 for a name that names no event or an event that already
 * has a callback. The int is not used. Both may be called from any thread,
 * callbacks included, for any event of the context. Outside a callback they
 * return once no call of the event's old callback runs any more; inside one
 * they return at once, and a call already under way on the library's other
 * thread may still finish. */
ZYLAPI_EXPORT int zyl_context_register_callback(ZylContext* context, const char* event_name, int unused,
                                                ZylCallback callback, void* user_data);
/* 1 when the event had a callback and it was removed. */
ZYLAPI_EXPORT int zyl_context_unregister_callback(ZylContext* context, const char* event_name);

/* ---- Queries ---- */

/* The local device id. */
ZYLAPI_EXPORT uint32_t zyl_context_get_local_device_id(ZylContext* context);
/* The application port: base_port + 2. */
ZYLAPI_EXPORT unsigned int zyl_context_get_application_port(ZylContext* context);
/* The trunk controller's device id; 0 when none is known. */
ZYLAPI_EXPORT uint32_t zyl_context_get_tc_device_id(ZylContext* context);
/* 1 with the trunk controller's address (IPv4, host order) and port; 0 with
 * both outputs 0 when none is known. */
ZYLAPI_EXPORT int zyl_context_get_tc_routing_info(ZylContext* context, uint32_t* address, uint16_t* port);
/* Fields of a device id; the context is not used. */
ZYLAPI_EXPORT uint32_t zyl_context_get_site_id_from_device_id(ZylContext* context, uint32_t device_id);
ZYLAPI_EXPORT uint32_t zyl_context_get_server_id_from_device_id(ZylContext* context, uint32_t device_id);
ZYLAPI_EXPORT uint32_t zyl_context_get_receiver_site_id_from_device_id(ZylContext* context, uint32_t device_id);
ZYLAPI_EXPORT uint32_t zyl_context_get_peer_id_from_device_id(ZylContext* context, uint32_t device_id);
ZYLAPI_EXPORT uint32_t zyl_context_get_redundancy_group_from_device_id(ZylContext* context, uint32_t device_id);

/* ---- Updates: each returns at once ---- */

/* type 2 confirms the role, type 3 withdraws it, any other type does nothing;
 * role 7 is announced to the intermediaries at once. */
ZYLAPI_EXPORT void zyl_context_send_role_confirmation(ZylContext* context, int role, int type);
/* 1 when a Vuz connection request carrying the local address and port went
 * to the destination's Vuz connection service; 0, nothing sent, when an
 * address is unknown, a port is 0 or outside 1..65535, or the context has no
 * socket to send on (not started, or its start failed). */
ZYLAPI_EXPORT int zyl_context_vuz_connection_request(ZylContext* context, uint32_t destination_device_id, int port);
/* A gateway's connected-client list (the encoded list, 1..32768 bytes: what a peer receives). */
ZYLAPI_EXPORT void zyl_context_vaht_update_client_list(ZylContext* context, const uint8_t* data, int length);
/* Gateway and bridge status in the local device row (flag != 0 is true). */
ZYLAPI_EXPORT void zyl_context_vaht_update_data_gw_tunnel_status(ZylContext* context, int flag);
ZYLAPI_EXPORT void zyl_context_vaht_update_data_gw_radio_id_reg_status(ZylContext* context, int flag);
ZYLAPI_EXPORT void zyl_context_orx_update_orx_operational_status(ZylContext* context, int flag);
ZYLAPI_EXPORT void zyl_context_orx_update_kyx_connection_status(ZylContext* context, int flag);
ZYLAPI_EXPORT void zyl_context_orx_update_jov_connection_status(ZylContext* context, int flag);
ZYLAPI_EXPORT void zyl_context_orx_update_kyx_auth_failure(ZylContext* context, int flag);
ZYLAPI_EXPORT void zyl_context_orx_update_qz_connection_status(ZylContext* context, int flag);

/* ---- Device snapshot: one device's row as named attributes ---- */

typedef struct ZylDevice ZylDevice;

/* A snapshot of the device as the tables hold it now; null when no table
 * holds it. The caller frees it with zyl_device_delete. */
ZYLAPI_EXPORT ZylDevice* zyl_device_new(ZylContext* context, uint32_t device_id);
/* Null is ignored. */
ZYLAPI_EXPORT void zyl_device_delete(ZylDevice* device);
/* The device's address (IPv4, host order). */
ZYLAPI_EXPORT uint32_t zyl_device_get_ip(ZylDevice* device);
/* Each getter answers only its own names: 0, 0, 0 or null for any other. */
ZYLAPI_EXPORT int zyl_device_get_bool_attribute(ZylDevice* device, const char* name);
ZYLAPI_EXPORT int zyl_device_get_int_attribute(ZylDevice* device, const char* name);
ZYLAPI_EXPORT unsigned int zyl_device_get_uint_attribute(ZylDevice* device, const char* name);
/* Valid until zyl_device_delete. */
ZYLAPI_EXPORT const char* zyl_device_get_string_attribute(ZylDevice* device, const char* name);

/* ---- Device-id iterator: the table's ids at the moment it was made ---- */

typedef struct ZylDeviceIdIterator ZylDeviceIdIterator;

/* Site tables in ascending site id, the system table last; ids ascending
 * within each. A device in both tables comes twice. */
ZYLAPI_EXPORT ZylDeviceIdIterator* zyl_device_id_iterator_new(ZylContext* context);
/* Null is ignored. */
ZYLAPI_EXPORT void zyl_device_id_iterator_delete(ZylDeviceIdIterator* iterator);
/* 1 while an id is left. */
ZYLAPI_EXPORT int zyl_device_id_iterator_has_next(ZylDeviceIdIterator* iterator);
/* The next id; 0 when none is left. */
ZYLAPI_EXPORT uint32_t zyl_device_id_iterator_get_next(ZylDeviceIdIterator* iterator);

#ifdef __cplusplus
}
#endif

#endif /* ZYLAPI_H */
