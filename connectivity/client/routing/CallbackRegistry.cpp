#include "connectivity/client/routing/CallbackRegistry.h"

#include <cstring>

namespace Orx::Zyl {

namespace {

struct EventName {
  const char* name;
  uint32_t id;
};
// In the order names are compared.
constexpr EventName kEventNames[] = {
    {"onDeviceStatusChanged", ZYL_EVENT_DEVICE_STATUS_CHANGED},
    {"onFESKDestinationsChanged", ZYL_EVENT_FESK_DESTINATIONS_CHANGED},
    {"onTrunkedControllerStatusChanged", ZYL_EVENT_TC_STATUS_CHANGED},
    {"onVahtClientListChanged", ZYL_EVENT_CLIENT_LIST_CHANGED},
    {"onRoleAssignment", ZYL_EVENT_ROLE_ASSIGNMENT},
    {"onVUZConnectionResponse", ZYL_EVENT_VUZ_CONNECTION_RESPONSE},
};

// Callbacks running on this thread, of any registry.
thread_local int t_callbacksRunning = 0;

struct CallbackRunning {
  CallbackRunning() { ++t_callbacksRunning; }
  ~CallbackRunning() { --t_callbacksRunning; }
  CallbackRunning(const CallbackRunning&) = delete;
  CallbackRunning& operator=(const CallbackRunning&) = delete;
};

}  // namespace

uint32_t CallbackRegistry::EventIdOf(const char* name) {
  if (name == nullptr) return ZYL_EVENT_NONE;
  for (const EventName& event : kEventNames) {
    if (std::strcmp(name, event.name) == 0) return event.id;
  }
  return ZYL_EVENT_NONE;
}

bool CallbackRegistry::InsideCallback() { return t_callbacksRunning > 0; }

void CallbackRegistry::WaitForFirings(std::unique_lock<std::mutex>& lock) {
  // From inside a callback the firing waited for may be its own, or one whose
  // callback waits for this thread in turn.
  if (InsideCallback()) return;
  m_firingEnded.wait(lock, [&] { return m_firing == 0; });
}

bool CallbackRegistry::Register(uint32_t id, ZylCallback function, void* userData) {
  if (id == ZYL_EVENT_NONE) return false;
  std::unique_lock<std::mutex> lock(m_mutex);
  WaitForFirings(lock);
  return m_entries.emplace(id, Entry{function, userData}).second;
}

bool CallbackRegistry::Unregister(uint32_t id) {
  std::unique_lock<std::mutex> lock(m_mutex);
  WaitForFirings(lock);
  return m_entries.erase(id) > 0;
}

void CallbackRegistry::Fire(uint32_t id, const void* record) {
  Entry entry{};
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Firings come from the owner's one socket thread; a second thread would
    // wait here for the first to end.
    WaitForFirings(lock);
    const auto it = m_entries.find(id);
    if (it == m_entries.end() || it->second.function == nullptr) return;
    entry = it->second;
    ++m_firing;
  }
  {
    const CallbackRunning running;
    entry.function(entry.userData, record);
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_firing;
  }
  m_firingEnded.notify_all();
}

}  // namespace Orx::Zyl
