/*
 * Implements the zylapi C entry points by journaling each call with its arguments. It keeps just
 * enough state for tests to steer the advisor: the newest context's callback table, a one-shot
 * failure of context creation and a counted failure of context start. zyl_context_new records the
 * newest context, zyl_context_register_callback fills that context's table, and Fire later looks a
 * name up there and calls it. One mutex guards the journal, the failure settings and the callback
 * maps. Each entry point calls Record before taking that mutex, because Record locks it as well.
 */
#include "tests/advisor/support/FakeZylapi.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

// Holds nothing; the launcher set functions only journal their arguments and never read or write
// it.
struct ZylLauncher {
  int unused = 0;
};

// Keyed by event name; each name holds at most one callback, because registration uses emplace.
struct ZylContext {
  std::map<std::string, std::pair<ZylCallback, void*>> callbacks;
};

namespace fake_zylapi {
namespace {

std::mutex journalMutex;
std::vector<std::string> journal;
// Only the most recently created context is reachable by Fire. Deleting that context clears this
// pointer; deleting an older one leaves it as it is.
ZylContext* newestContext = nullptr;
bool failNextContextNew = false;
// Counts down by one per failed zyl_context_start; zero means every start succeeds.
int failingContextStarts = 0;

// Writes null pointers as the word null instead of streaming a null char pointer.
std::string Text(const char* text) { return text != nullptr ? std::string(text) : std::string("null"); }

template <class... Args>
void Record(const char* function, const Args&... args) {
  std::ostringstream line;
  line << function;
  ((line << ' ' << args), ...);
  std::lock_guard<std::mutex> lock(journalMutex);
  journal.push_back(line.str());
  // The variable is read on every call, so a test can set or clear it between calls; an empty
  // value writes no file.
  if (const char* file = std::getenv(kJournalVariable); file != nullptr && *file != '\0') {
    std::ofstream out(file, std::ios::app | std::ios::binary);
    out << line.str() << '\n';
  }
}

// Registration accepts only these names; any other name is refused with 0.
bool IsEventName(const std::string& name) {
  static const char* const kNames[] = {"onDeviceStatusChanged", "onFESKDestinationsChanged",
                                       "onTrunkedControllerStatusChanged", "onVahtClientListChanged",
                                       "onRoleAssignment", "onVUZConnectionResponse"};
  for (const char* known : kNames) {
    if (name == known) return true;
  }
  return false;
}

}  // namespace

// Returns the journal by value under the lock, so later calls do not change the caller's result.
std::vector<std::string> Journal() {
  std::lock_guard<std::mutex> lock(journalMutex);
  return journal;
}

void ClearJournal() {
  std::lock_guard<std::mutex> lock(journalMutex);
  journal.clear();
}

// The %p form depends on the platform, so compare against PointerText of the same pointer rather
// than a fixed text.
std::string PointerText(const void* pointer) {
  if (pointer == nullptr) return "null";
  char text[32];
  std::snprintf(text, sizeof text, "%p", pointer);
  return text;
}

void FailNextContextNew() {
  std::lock_guard<std::mutex> lock(journalMutex);
  failNextContextNew = true;
}

// Replaces any remaining count instead of adding to it.
void FailNextContextStarts(int count) {
  std::lock_guard<std::mutex> lock(journalMutex);
  failingContextStarts = count;
}

// The callback and its user data are copied out under the lock and called after it is released. A
// callback that calls back into these functions therefore does not deadlock on the mutex.
bool Fire(const char* eventName) {
  ZylCallback callback = nullptr;
  void* userData = nullptr;
  {
    std::lock_guard<std::mutex> lock(journalMutex);
    if (newestContext == nullptr) return false;
    auto found = newestContext->callbacks.find(eventName);
    if (found == newestContext->callbacks.end()) return false;
    std::tie(callback, userData) = found->second;
  }
  // Every record starts with two 32-bit fields; the advisor reads none.
  const uint32_t record[4] = {1, 2, 0, 0};
  // The join before returning keeps the record array, captured by reference, alive while the
  // callback reads it. The callback runs on another thread, yet Fire waits for it to finish.
  std::thread thread([&] {
    if (callback != nullptr) callback(userData, record);
  });
  thread.join();
  return true;
}

}  // namespace fake_zylapi

using fake_zylapi::PointerText;
using fake_zylapi::Record;
using fake_zylapi::Text;

extern "C" {

ZylLauncher* zyl_launcher_new(void) {
  auto* launcher = new ZylLauncher;
  Record("zyl_launcher_new");
  return launcher;
}

void zyl_launcher_delete(ZylLauncher* launcher) {
  Record("zyl_launcher_delete", PointerText(launcher));
  delete launcher;
}

void zyl_launcher_set_bool_param(ZylLauncher* launcher, const char* name, int value) {
  Record("zyl_launcher_set_bool_param", Text(name), value);
}

void zyl_launcher_set_int_param(ZylLauncher* launcher, const char* name, int value) {
  Record("zyl_launcher_set_int_param", Text(name), value);
}

void zyl_launcher_set_uint_param(ZylLauncher* launcher, const char* name, uint32_t value) {
  Record("zyl_launcher_set_uint_param", Text(name), value);
}

void zyl_launcher_set_string_param(ZylLauncher* launcher, const char* name, const char* value) {
  Record("zyl_launcher_set_string_param", Text(name), Text(value));
}

void zyl_launcher_set_list_param(ZylLauncher* launcher, const char* name, const ZylRedundantIntermediaryList* list) {
  Record("zyl_launcher_set_list_param", Text(name), list != nullptr ? list->count : 0);
}

int zyl_version(void) {
  Record("zyl_version");
  return 1;
}

ZylContext* zyl_context_new(const ZylLauncher* launcher) {
  Record("zyl_context_new", PointerText(launcher));
  std::lock_guard<std::mutex> lock(fake_zylapi::journalMutex);
  // exchange clears the flag as it reads it, so only one creation fails, and that failed call
  // leaves newestContext unchanged.
  if (std::exchange(fake_zylapi::failNextContextNew, false)) return nullptr;
  fake_zylapi::newestContext = new ZylContext;
  return fake_zylapi::newestContext;
}

int zyl_context_start(ZylContext* context) {
  Record("zyl_context_start", PointerText(context));
  std::lock_guard<std::mutex> lock(fake_zylapi::journalMutex);
  // After FailNextContextStarts(2), three starts return 0, 0, then 1.
  if (fake_zylapi::failingContextStarts > 0) {
    --fake_zylapi::failingContextStarts;
    return 0;
  }
  return 1;
}

void zyl_context_delete(ZylContext* context) {
  Record("zyl_context_delete", PointerText(context));
  std::lock_guard<std::mutex> lock(fake_zylapi::journalMutex);
  // Clearing only when it matches keeps Fire from reaching a deleted context.
  if (fake_zylapi::newestContext == context) fake_zylapi::newestContext = nullptr;
  delete context;
}

int zyl_context_register_callback(ZylContext* context, const char* event_name, int unused, ZylCallback callback,
                                  void* user_data) {
  Record("zyl_context_register_callback", PointerText(context), Text(event_name), unused,
         callback != nullptr ? "callback" : "null", PointerText(user_data));
  // The call is journaled even when it is rejected here.
  if (context == nullptr || event_name == nullptr || !fake_zylapi::IsEventName(event_name)) return 0;
  std::lock_guard<std::mutex> lock(fake_zylapi::journalMutex);
  // emplace never replaces an entry: registering the same name again on a context returns 0 and
  // keeps the first callback.
  return context->callbacks.emplace(event_name, std::make_pair(callback, user_data)).second ? 1 : 0;
}

int zyl_context_unregister_callback(ZylContext* context, const char* event_name) {
  Record("zyl_context_unregister_callback", PointerText(context), Text(event_name));
  if (context == nullptr || event_name == nullptr) return 0;
  std::lock_guard<std::mutex> lock(fake_zylapi::journalMutex);
  // Returns 1 only when a registration under that name existed.
  return context->callbacks.erase(event_name) == 1 ? 1 : 0;
}

// The status updates only journal the flag; nothing reads it back except through Journal.
void zyl_context_orx_update_orx_operational_status(ZylContext* context, int flag) {
  Record("zyl_context_orx_update_orx_operational_status", PointerText(context), flag);
}

void zyl_context_orx_update_kyx_connection_status(ZylContext* context, int flag) {
  Record("zyl_context_orx_update_kyx_connection_status", PointerText(context), flag);
}

void zyl_context_orx_update_jov_connection_status(ZylContext* context, int flag) {
  Record("zyl_context_orx_update_jov_connection_status", PointerText(context), flag);
}

void zyl_context_orx_update_kyx_auth_failure(ZylContext* context, int flag) {
  Record("zyl_context_orx_update_kyx_auth_failure", PointerText(context), flag);
}

void zyl_context_orx_update_qz_connection_status(ZylContext* context, int flag) {
  Record("zyl_context_orx_update_qz_connection_status", PointerText(context), flag);
}

}  // extern "C"
