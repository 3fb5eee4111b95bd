#pragma once
// The callbacks that a caller registers by event name, one function and one
// user-data pointer per event.
//
// Registration runs on the caller's threads, firing on the owner's socket
// thread; both take the registry's lock. A firing copies function and user
// data under the lock and calls without it, so a callback may query the
// context or (un)register; once Register or Unregister has returned on
// another thread, no firing that began before it is still running, so the
// old function is not called any more.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

#include "connectivity/client/zylapi.h"

namespace Orx::Zyl {

class CallbackRegistry {
 public:
  // The event named exactly (case and length); 0 for any other text or null.
  static uint32_t EventIdOf(const char* name);

  // False for id 0 or an id already registered. A null function counts as
  // registered and keeps the event silent.
  bool Register(uint32_t id, ZylCallback function, void* userData);
  // True when the id was registered.
  bool Unregister(uint32_t id);
  // Calls the id's function, if registered and not null, with its user data
  // and the record.
  void Fire(uint32_t id, const void* record);

 private:
  struct Entry {
    ZylCallback function;
    void* userData;
  };
  // With the lock held: waits until no firing of another thread runs.
  void WaitForFirings(std::unique_lock<std::mutex>& lock);

  std::mutex m_mutex;
  std::condition_variable m_firingEnded;
  std::map<uint32_t, Entry> m_entries;
  int m_firing = 0;
  std::thread::id m_firingThread;
};

}  // namespace Orx::Zyl
