/* orx_zylnode: one context of the zylapi library, driven from standard input.
 *
 *   orx_zylnode [name=value]... [int:name=value]...
 *
 * Each name=value goes to the launcher setter of its kind: flags and numbers
 * take decimal, 0x hex or a dotted IPv4 address; texts are taken as written;
 * redundant_intermediary=server/address/base_port appends one element.
 * int:name=value calls the integer setter (which ignores every name).
 * confirm_roles=1 makes the node an application that confirms each
 * activation (role 7, action 0) and each release (action 1) it is asked for,
 * from the callback, as a gateway's application does.
 *
 * The node creates the context, registers all six callbacks, starts it and
 * prints "ready". Every callback prints one line with its record's fields.
 * Then each command line gets one result line:
 *   start | version | local | id <device id> | tc
 *   register <event> [null] | unregister <event>
 *   update <attribute> <flag> | confirm <role> <type> | vuz <device id> <port>
 *   clientlist [hex]
 *   snapshot <device id> | get bool|int|uint|string <device id> <name>
 *   iterate | iterator | next   (iterator keeps one for next to walk)
 *   delete-from <event>      (that event's next callback deletes the context)
 *   delete | quit
 */
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "connectivity/client/zylapi.h"

/* Size of every output buffer and of the stdin line buffer; Emit and Append truncate at it, and
   fgets hands a longer command line to RunCommand in pieces. */
#define LINE_SIZE 140000

/* Volatile because OnEvent reads it on callback threads; delete sets it to NULL, after which every
   command except quit, version and id answers "no context". */
static ZylContext* volatile g_context = NULL;
static ZylDeviceIdIterator* g_iterator = NULL; /* kept by "iterator", walked by "next" */
static volatile int g_deleteFrom = 0; /* event id whose next callback deletes */
static int g_confirmRoles = 0;        /* confirm_roles=1: answer role 7 assignments */

/* One write per line: callbacks of two threads print beside the main thread. */
static void Emit(const char* format, ...) {
  /* A fresh heap buffer per call, so concurrent callers never share one; if allocation fails the
     line is silently lost. */
  char* line = (char*)malloc(LINE_SIZE);
  va_list arguments;
  int length;
  if (line == NULL) return;
  va_start(arguments, format);
  length = vsnprintf(line, LINE_SIZE - 1, format, arguments);
  va_end(arguments);
  if (length < 0) {
    free(line);
    return;
  }
  /* vsnprintf returns the untruncated length, so a long line is cut to LINE_SIZE - 2 characters
     and the newline replaces the terminator. */
  if (length > LINE_SIZE - 2) length = LINE_SIZE - 2;
  line[length] = '\n';
  fwrite(line, 1, (size_t)length + 1, stdout);
  fflush(stdout);
  free(line);
}

/* Pairs a library event id with the callback name used to register it and to prefix its output
   lines. */
typedef struct Event {
  int id;
  const char* name;
} Event;

/* Static storage matters: a pointer to each entry is the callback's user pointer for as long as it
   stays registered. */
static const Event kEvents[] = {
    {ZYL_EVENT_DEVICE_STATUS_CHANGED, "onDeviceStatusChanged"},
    {ZYL_EVENT_TC_STATUS_CHANGED, "onTrunkedControllerStatusChanged"},
    {ZYL_EVENT_CLIENT_LIST_CHANGED, "onVahtClientListChanged"},
    {ZYL_EVENT_ROLE_ASSIGNMENT, "onRoleAssignment"},
    {ZYL_EVENT_VUZ_CONNECTION_RESPONSE, "onVUZConnectionResponse"},
    {ZYL_EVENT_FESK_DESTINATIONS_CHANGED, "onFESKDestinationsChanged"},
};
#define EVENT_COUNT (sizeof kEvents / sizeof kEvents[0])

/* Exact, case-sensitive match on the callback name; NULL otherwise, which RegisterEvent still
   forwards and delete-from rejects. */
static const Event* FindEvent(const char* name) {
  size_t i;
  for (i = 0; i < EVENT_COUNT; ++i)
    if (strcmp(kEvents[i].name, name) == 0) return &kEvents[i];
  return NULL;
}

static void Dotted(uint32_t address, char* out) {
  sprintf(out, "%u.%u.%u.%u", (unsigned)(address >> 24), (unsigned)((address >> 16) & 255),
          (unsigned)((address >> 8) & 255), (unsigned)(address & 255));
}

/* One handler for every event: user is the kEvents entry, whose id picks how record is cast, and
   each record is printed as one line. */
static void OnEvent(void* user, const void* record) {
  const Event* event = (const Event*)user;
  char first[16], second[16];
  switch (event->id) {
    case ZYL_EVENT_DEVICE_STATUS_CHANGED: {
      const ZylDeviceStatusEvent* r = (const ZylDeviceStatusEvent*)record;
      Emit("%s device_id=%lu change=%lu", event->name, (unsigned long)r->device_id, (unsigned long)r->change);
      break;
    }
    case ZYL_EVENT_TC_STATUS_CHANGED: {
      const ZylTcStatusEvent* r = (const ZylTcStatusEvent*)record;
      Emit("%s device_id=%lu change=%lu", event->name, (unsigned long)r->device_id, (unsigned long)r->change);
      break;
    }
    case ZYL_EVENT_CLIENT_LIST_CHANGED: {
      const ZylClientListEvent* r = (const ZylClientListEvent*)record;
      /* Two hex digits per byte plus the terminator; if allocation fails nothing is printed, but
         the delete-from check below still runs. */
      char* hex = (char*)malloc((size_t)r->length * 2 + 1);
      uint32_t i;
      if (hex == NULL) break;
      for (i = 0; i < r->length; ++i) sprintf(hex + 2 * i, "%02x", r->data[i]);
      hex[2 * r->length] = '\0';
      Emit("%s source_device_id=%lu length=%lu data=%s", event->name, (unsigned long)r->source_device_id,
           (unsigned long)r->length, hex);
      free(hex);
      break;
    }
    case ZYL_EVENT_ROLE_ASSIGNMENT: {
      const ZylRoleAssignmentEvent* r = (const ZylRoleAssignmentEvent*)record;
      Emit("%s role_type=%lu action=%lu", event->name, (unsigned long)r->role_type, (unsigned long)r->action);
      /* Only role type 7 is answered: action 0 is confirmed with type 2 and action 1 with type 3,
         from inside the callback. */
      if (g_confirmRoles && r->role_type == 7 && r->action <= 1) {
        zyl_context_send_role_confirmation(g_context, 7, r->action == 0 ? 2 : 3);
        Emit("auto-confirmed role_type=7 type=%d", r->action == 0 ? 2 : 3);
      }
      break;
    }
    case ZYL_EVENT_VUZ_CONNECTION_RESPONSE: {
      const ZylVuzResponseEvent* r = (const ZylVuzResponseEvent*)record;
      Emit("%s source_device_id=%lu response_code=%lu", event->name, (unsigned long)r->source_device_id,
           (unsigned long)r->response_code);
      break;
    }
    case ZYL_EVENT_FESK_DESTINATIONS_CHANGED: {
      const ZylFeskDestinationsEvent* r = (const ZylFeskDestinationsEvent*)record;
      Dotted(r->first_address, first);
      Dotted(r->second_address, second);
      Emit("%s first=%s:%u second=%s:%u", event->name, first, (unsigned)r->first_port, second,
           (unsigned)r->second_port);
      break;
    }
    default:
      break;
  }
  /* One-shot: the arming is cleared before the context is deleted from within this callback, so
     only the first matching callback after delete-from does it, after printing its own line. */
  if (g_deleteFrom == event->id) {
    g_deleteFrom = 0;
    zyl_context_delete(g_context);
    Emit("%s delete returned", event->name);
  }
}

/* ---- launcher parameters ---- */

static const char* const kFlagNames[] = {
    "primary_intermediary", "alternate_intermediary", "data_revert", "voting_receiver", "no_rf", "phone_gateway",
    "tc_capable", "tc_preferred", "pov_capable", "pov_preferred", "gux_capable",
    "vaht_csbk_loc_report_requested_slot_1", "vaht_csbk_loc_report_requested_slot_2", "orx_operational_status",
    "kyx_connection_status", "jov_connection_status", "kyx_auth_failure", "qz_connection_status"};
/* Names for the uint setter; the flag names above go to the bool setter, and both take their value
   through ParseNumber. */
static const char* const kNumberNames[] = {
    "device_type", "device_model", "device_version", "ip", "base_port", "system_id", "site_id", "server_id",
    "receiver_site_id", "peer_id", "redundancy_group", "intermediary_ip", "intermediary_port", "vaht_radio_id",
    "vaht_talkpaths"};
/* Passed as written, without ParseNumber, so "serial_number=0x10" stays the text 0x10. */
static const char* const kTextNames[] = {"serial_number", "vaht_gateway_version"};

/* The IS_ONE_OF macro takes the count from the array itself, so it needs a true array, not a
   pointer. */
static int IsOneOf(const char* name, const char* const* names, size_t count) {
  size_t i;
  for (i = 0; i < count; ++i)
    if (strcmp(name, names[i]) == 0) return 1;
  return 0;
}
#define IS_ONE_OF(name, names) IsOneOf(name, names, sizeof names / sizeof names[0])

/* Decimal, 0x hex or a dotted IPv4 address; 1 when the whole text is one. */
static int ParseNumber(const char* text, uint32_t* value) {
  char* end = NULL;
  unsigned long parts[4];
  if (*text == '\0') return 0;
  if (strchr(text, '.') != NULL) {
    int i;
    const char* at = text;
    for (i = 0; i < 4; ++i) {
      parts[i] = strtoul(at, &end, 10);
      if (end == at || parts[i] > 255 || (i < 3 && *end != '.') || (i == 3 && *end != '\0')) return 0;
      at = end + 1;
    }
    *value = (uint32_t)((parts[0] << 24) | (parts[1] << 16) | (parts[2] << 8) | parts[3]);
    return 1;
  }
  /* Read as signed decimal and wrapped to 32 bits, so "-1" gives 0xFFFFFFFF. */
  if (text[0] == '-') {
    long negative = strtol(text, &end, 10);
    if (*end != '\0') return 0;
    *value = (uint32_t)negative;
    return 1;
  }
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    *value = (uint32_t)strtoul(text + 2, &end, 16);
  else
    *value = (uint32_t)strtoul(text, &end, 10);
  /* Succeeds only if strtoul consumed every character, so "12abc" fails. */
  return *end == '\0';
}

/* Cuts argument in place at its first '=' and returns 1 only when a setter was called. Checks run
   in order: int: prefix, text names, redundant_intermediary, then flag and number names, which
   need a numeric value. */
static int SetParameter(ZylLauncher* launcher, char* argument) {
  char* equals = strchr(argument, '=');
  const char* name = argument;
  const char* text;
  uint32_t value = 0;
  if (equals == NULL) return 0;
  *equals = '\0';
  text = equals + 1;
  /* Any name after int: passes, since only the value is checked; the parsed value is cast to int. */
  if (strncmp(name, "int:", 4) == 0) {
    if (!ParseNumber(text, &value)) return 0;
    zyl_launcher_set_int_param(launcher, name + 4, (int)value);
    return 1;
  }
  if (IS_ONE_OF(name, kTextNames)) {
    zyl_launcher_set_string_param(launcher, name, text);
    return 1;
  }
  if (strcmp(name, "redundant_intermediary") == 0) {
    ZylRedundantIntermediary element;
    ZylRedundantIntermediaryList list;
    char copy[64];
    char* server;
    char* address;
    char* port;
    uint32_t s = 0, a = 0, p = 0;
    if (strlen(text) >= sizeof copy) return 0;
    strcpy(copy, text);
    server = strtok(copy, "/");
    address = strtok(NULL, "/");
    port = strtok(NULL, "/");
    if (server == NULL || address == NULL || port == NULL || !ParseNumber(server, &s) || !ParseNumber(address, &a) ||
        !ParseNumber(port, &p))
      return 0;
    element.server_id = (uint8_t)s;
    element.address = a;
    element.base_port = (uint16_t)p;
    list.elements = &element;
    list.count = 1;
    zyl_launcher_set_list_param(launcher, name, &list);
    return 1;
  }
  if (!ParseNumber(text, &value)) return 0;
  if (IS_ONE_OF(name, kFlagNames)) {
    zyl_launcher_set_bool_param(launcher, name, (int)value);
    return 1;
  }
  if (IS_ONE_OF(name, kNumberNames)) {
    zyl_launcher_set_uint_param(launcher, name, value);
    return 1;
  }
  /* An unknown name with a valid number still returns 0. */
  return 0;
}

/* ---- commands ---- */

typedef void (*UpdateFunction)(ZylContext*, int);
typedef struct Update {
  const char* name;
  UpdateFunction function;
} Update;
static const Update kUpdates[] = {
    {"data_gw_tunnel_status", zyl_context_vaht_update_data_gw_tunnel_status},
    {"data_gw_radio_id_reg_status", zyl_context_vaht_update_data_gw_radio_id_reg_status},
    {"orx_operational_status", zyl_context_orx_update_orx_operational_status},
    {"kyx_connection_status", zyl_context_orx_update_kyx_connection_status},
    {"jov_connection_status", zyl_context_orx_update_jov_connection_status},
    {"kyx_auth_failure", zyl_context_orx_update_kyx_auth_failure},
    {"qz_connection_status", zyl_context_orx_update_qz_connection_status},
};

/* Snapshot prints these in array order: bools, then numbers, then texts. */
static const char* const kDeviceBools[] = {
    "active_intermediary", "active_intermediary_agent", "active_sys_trnk_ctrl", "active_pov", "active_gux_s1",
    "active_gux_s2", "active_dwel", "slot1_site_trnk", "slot1_sys_trnk", "slot2_site_trnk", "slot2_sys_trnk",
    "vaht_csbk_loc_report_requested_slot_1", "vaht_csbk_loc_report_requested_slot_2", "vaht_data_gw_tunnel_status",
    "vaht_data_gw_radio_id_reg_status", "vaht_selectable_replicator", "vaht_active_replicator",
    "orx_operational_status", "kyx_connection_status", "jov_connection_status", "kyx_auth_failure",
    "qz_connection_status"};
static const char* const kDeviceNumbers[] = {
    "device_type", "device_model", "device_version", "device_status", "system_id", "zyl_port", "pov_port", "tc_port",
    "alt_interm_port", "snmp_port_1", "snmp_port_2", "yorb_port_1", "yorb_port_2", "gux_port_1", "gux_port_2",
    "repeater_wireline_port", "digital_voting_port", "hyq_port", "routing_service_port", "application_port",
    "vaht_radio_id", "vaht_talkpaths"};
static const char* const kDeviceTexts[] = {"serial_number", "vaht_gateway_version"};

/* Appends to a growing line; the line is LINE_SIZE long. */
static void Append(char* line, const char* format, ...) {
  size_t used = strlen(line);
  va_list arguments;
  /* Once the line is full further parts are dropped; otherwise vsnprintf cuts the part to the
     remaining space, keeping line terminated within LINE_SIZE. */
  if (used >= LINE_SIZE - 1) return;
  va_start(arguments, format);
  vsnprintf(line + used, LINE_SIZE - used, format, arguments);
  va_end(arguments);
}

/* Makes a temporary device for id, prints its ip and every attribute listed above as one line,
   then deletes it; a NULL device prints "snapshot <id> null". */
static void Snapshot(uint32_t id) {
  ZylDevice* device = zyl_device_new(g_context, id);
  char* line;
  char address[16];
  size_t i;
  if (device == NULL) {
    Emit("snapshot %lu null", (unsigned long)id);
    return;
  }
  line = (char*)malloc(LINE_SIZE);
  if (line == NULL) {
    zyl_device_delete(device);
    return;
  }
  Dotted(zyl_device_get_ip(device), address);
  sprintf(line, "snapshot %lu ip=%s", (unsigned long)id, address);
  for (i = 0; i < sizeof kDeviceBools / sizeof kDeviceBools[0]; ++i)
    Append(line, " %s=%d", kDeviceBools[i], zyl_device_get_bool_attribute(device, kDeviceBools[i]));
  for (i = 0; i < sizeof kDeviceNumbers / sizeof kDeviceNumbers[0]; ++i)
    Append(line, " %s=%u", kDeviceNumbers[i], zyl_device_get_uint_attribute(device, kDeviceNumbers[i]));
  for (i = 0; i < sizeof kDeviceTexts / sizeof kDeviceTexts[0]; ++i)
    Append(line, " %s=\"%s\"", kDeviceTexts[i], zyl_device_get_string_attribute(device, kDeviceTexts[i]));
  Emit("%s", line);
  free(line);
  zyl_device_delete(device);
}

/* Same temporary-device pattern for one attribute; an unknown kind still creates and deletes the
   device before reporting the error. */
static void Get(const char* kind, uint32_t id, const char* name) {
  ZylDevice* device = zyl_device_new(g_context, id);
  if (device == NULL) {
    Emit("get %s %lu %s nodevice", kind, (unsigned long)id, name);
    return;
  }
  if (strcmp(kind, "bool") == 0) {
    Emit("get bool %lu %s %d", (unsigned long)id, name, zyl_device_get_bool_attribute(device, name));
  } else if (strcmp(kind, "int") == 0) {
    Emit("get int %lu %s %d", (unsigned long)id, name, zyl_device_get_int_attribute(device, name));
  } else if (strcmp(kind, "uint") == 0) {
    Emit("get uint %lu %s %u", (unsigned long)id, name, zyl_device_get_uint_attribute(device, name));
  } else if (strcmp(kind, "string") == 0) {
    /* Only this getter's result is checked for NULL, printed bare instead of quoted. */
    const char* text = zyl_device_get_string_attribute(device, name);
    if (text == NULL)
      Emit("get string %lu %s null", (unsigned long)id, name);
    else
      Emit("get string %lu %s \"%s\"", (unsigned long)id, name, text);
  } else {
    Emit("error unknown kind %s", kind);
  }
  zyl_device_delete(device);
}

/* Lists ids with their count, then calls get_next once more after has_next turned false and prints
   it as end=; both resources are released on every path. */
static void Iterate(void) {
  ZylDeviceIdIterator* iterator = zyl_device_id_iterator_new(g_context);
  char* line = (char*)malloc(LINE_SIZE);
  int count = 0;
  if (line == NULL || iterator == NULL) {
    free(line);
    zyl_device_id_iterator_delete(iterator);
    Emit("iterate failed");
    return;
  }
  line[0] = '\0';
  while (zyl_device_id_iterator_has_next(iterator)) {
    Append(line, " %lu", (unsigned long)zyl_device_id_iterator_get_next(iterator));
    ++count;
  }
  Emit("iterate %d%s end=%lu", count, line, (unsigned long)zyl_device_id_iterator_get_next(iterator));
  free(line);
  zyl_device_id_iterator_delete(iterator);
}

static int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/* A missing or empty argument sends a NULL buffer of length 0; otherwise "0aff" gives bytes 0x0a
   0xff and length 2. Odd length or a non-hex digit is reported before anything is sent. */
static void ClientList(const char* hex) {
  size_t digits = hex != NULL ? strlen(hex) : 0;
  uint8_t* bytes = NULL;
  size_t i;
  if (digits % 2 != 0) {
    Emit("error odd hex");
    return;
  }
  if (digits > 0) {
    bytes = (uint8_t*)malloc(digits / 2);
    if (bytes == NULL) return;
    for (i = 0; i < digits / 2; ++i) {
      int high = HexValue(hex[2 * i]), low = HexValue(hex[2 * i + 1]);
      if (high < 0 || low < 0) {
        free(bytes);
        Emit("error not hex");
        return;
      }
      bytes[i] = (uint8_t)(high * 16 + low);
    }
  }
  zyl_context_vaht_update_client_list(g_context, bytes, (int)(digits / 2));
  Emit("clientlist %lu done", (unsigned long)(digits / 2));
  free(bytes);
}

/* Silent registration passes a NULL callback, so "register <event> null" tries that case. */
static int RegisterEvent(const char* name, int silent) {
  const Event* event = FindEvent(name);
  /* An unknown name still goes to the library, which answers 0. */
  return zyl_context_register_callback(g_context, name, 0, silent ? NULL : OnEvent, (void*)event);
}

static uint32_t NumberArgument(const char* text) {
  uint32_t value = 0;
  if (text == NULL || !ParseNumber(text, &value)) return 0;
  return value;
}

/* Decimal only; strtol keeps leading digits and gives 0 for none, so "5x" gives 5. */
static int IntArgument(const char* text) { return text != NULL ? (int)strtol(text, NULL, 10) : 0; }

/* Runs one command; 0 to end the node. */
static int RunCommand(char* line) {
  /* Only the first four words are kept. A command missing a required word falls through to "error
     unknown command", as do next without an iterator and delete-from with an unknown event. */
  char* command = strtok(line, " \t\r\n");
  char* a = strtok(NULL, " \t\r\n");
  char* b = strtok(NULL, " \t\r\n");
  char* c = strtok(NULL, " \t\r\n");
  if (command == NULL) return 1;
  if (strcmp(command, "quit") == 0) return 0;
  if (strcmp(command, "version") == 0) {
    Emit("zyl_version %d", zyl_version());
    return 1;
  }
  if (strcmp(command, "id") == 0) {
    uint32_t id = NumberArgument(a);
    Emit("id %lu site=%lu server=%lu receiver_site=%lu peer=%lu redundancy=%lu", (unsigned long)id,
         (unsigned long)zyl_context_get_site_id_from_device_id(g_context, id),
         (unsigned long)zyl_context_get_server_id_from_device_id(g_context, id),
         (unsigned long)zyl_context_get_receiver_site_id_from_device_id(g_context, id),
         (unsigned long)zyl_context_get_peer_id_from_device_id(g_context, id),
         (unsigned long)zyl_context_get_redundancy_group_from_device_id(g_context, id));
    return 1;
  }
  if (g_context == NULL) {
    Emit("%s no context", command);
    return 1;
  }
  if (strcmp(command, "start") == 0) {
    Emit("start %d", zyl_context_start(g_context));
  } else if (strcmp(command, "local") == 0) {
    Emit("local device_id=%lu application_port=%u", (unsigned long)zyl_context_get_local_device_id(g_context),
         zyl_context_get_application_port(g_context));
  } else if (strcmp(command, "tc") == 0) {
    /* Both start at 1 so the output shows whether get_tc_routing_info wrote them. */
    uint32_t address = 1;
    uint16_t port = 1;
    char dotted[16];
    uint32_t id = zyl_context_get_tc_device_id(g_context);
    int found = zyl_context_get_tc_routing_info(g_context, &address, &port);
    Dotted(address, dotted);
    Emit("tc device_id=%lu found=%d address=%s port=%u", (unsigned long)id, found, dotted, (unsigned)port);
  } else if (strcmp(command, "register") == 0 && a != NULL) {
    Emit("register %s %d", a, RegisterEvent(a, b != NULL && strcmp(b, "null") == 0));
  } else if (strcmp(command, "unregister") == 0 && a != NULL) {
    Emit("unregister %s %d", a, zyl_context_unregister_callback(g_context, a));
  } else if (strcmp(command, "update") == 0 && a != NULL && b != NULL) {
    size_t i;
    for (i = 0; i < sizeof kUpdates / sizeof kUpdates[0]; ++i) {
      if (strcmp(kUpdates[i].name, a) == 0) {
        kUpdates[i].function(g_context, IntArgument(b));
        Emit("update %s %s done", a, b);
        return 1;
      }
    }
    Emit("error unknown attribute %s", a);
  } else if (strcmp(command, "confirm") == 0 && a != NULL && b != NULL) {
    zyl_context_send_role_confirmation(g_context, IntArgument(a), IntArgument(b));
    Emit("confirm %s %s done", a, b);
  } else if (strcmp(command, "vuz") == 0 && a != NULL && b != NULL) {
    Emit("vuz %s %s %d", a, b, zyl_context_vuz_connection_request(g_context, NumberArgument(a), IntArgument(b)));
  } else if (strcmp(command, "clientlist") == 0) {
    ClientList(a);
  } else if (strcmp(command, "snapshot") == 0 && a != NULL) {
    Snapshot(NumberArgument(a));
  } else if (strcmp(command, "get") == 0 && a != NULL && b != NULL && c != NULL) {
    Get(a, NumberArgument(b), c);
  } else if (strcmp(command, "iterate") == 0) {
    Iterate();
  } else if (strcmp(command, "iterator") == 0) {
    /* Replaces any kept iterator; next then walks it one id per command. */
    zyl_device_id_iterator_delete(g_iterator);
    g_iterator = zyl_device_id_iterator_new(g_context);
    Emit("iterator made");
  } else if (strcmp(command, "next") == 0 && g_iterator != NULL) {
    /* has_next is read before get_next, so each line shows availability and what get_next
       returned. */
    int more = zyl_device_id_iterator_has_next(g_iterator);
    Emit("next %d %lu", more, (unsigned long)zyl_device_id_iterator_get_next(g_iterator));
  } else if (strcmp(command, "delete-from") == 0 && a != NULL && FindEvent(a) != NULL) {
    g_deleteFrom = FindEvent(a)->id;
    Emit("armed %s", a);
  } else if (strcmp(command, "delete") == 0) {
    /* Cleared so later commands report no context and the cleanup in main skips a second delete. */
    zyl_context_delete(g_context);
    g_context = NULL;
    Emit("deleted");
  } else {
    Emit("error unknown command %s", command);
  }
  return 1;
}

/* Static so the 140000-byte buffer is not on main's stack. */
static char g_line[LINE_SIZE];

int main(int argc, char** argv) {
  ZylLauncher* launcher = zyl_launcher_new();
  size_t i;
  int arg;
  if (launcher == NULL) return 1;
  for (arg = 1; arg < argc; ++arg) {
    /* Matched as exact text because SetParameter would reject it; confirm_roles=0 fails as an
       unknown parameter. */
    if (strcmp(argv[arg], "confirm_roles=1") == 0) {
      g_confirmRoles = 1;
      continue;
    }
    if (!SetParameter(launcher, argv[arg])) {
      fprintf(stderr, "orx_zylnode: not a launcher parameter: %s\n", argv[arg]);
      zyl_launcher_delete(launcher);
      return 2;
    }
  }
  /* Startup runs version, context, local ids, all six registrations, start, then "ready", after
     which each line is a callback or command result. */
  Emit("zyl_version %d", zyl_version());
  g_context = zyl_context_new(launcher);
  if (g_context == NULL) {
    Emit("context null");
    zyl_launcher_delete(launcher);
    return 1;
  }
  Emit("local device_id=%lu application_port=%u", (unsigned long)zyl_context_get_local_device_id(g_context),
       zyl_context_get_application_port(g_context));
  for (i = 0; i < EVENT_COUNT; ++i) Emit("register %s %d", kEvents[i].name, RegisterEvent(kEvents[i].name, 0));
  Emit("start %d", zyl_context_start(g_context));
  Emit("ready");
  while (fgets(g_line, sizeof g_line, stdin) != NULL) {
    if (!RunCommand(g_line)) break;
  }
  /* The kept iterator goes before the context, the context only if delete has not run, and the
     launcher last. */
  zyl_device_id_iterator_delete(g_iterator);
  if (g_context != NULL) zyl_context_delete(g_context);
  zyl_launcher_delete(launcher);
  Emit("bye");
  return 0;
}
