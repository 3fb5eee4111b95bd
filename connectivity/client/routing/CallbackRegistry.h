#pragma once
// The callbacks that a caller registers by event name, one function and one
// user-data pointer per event.
//
// Registration runs on the caller's threads, firing on the owner's socket
// thread; both take the registry's lock. A firing copies function and user
// data under the lock and calls without it, so a callback may query the
// context or (un)register. Register and Unregister called outside any
// callback wait until a firing of another thread has ended, so once they
// return the old function is not running and is not called any more. Called
// from inside a callback (of any registry) they never wait: the two library
// threads each unregistering the other's event from a callback would
// otherwise wait for each other for good. There the change holds for every
// firing that begins afterwards; one already under way on the other thread
// may still finish.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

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
  // True while the calling thread runs a callback of any registry.
  static bool InsideCallback();

 private:
  struct Entry {
    ZylCallback function;
    void* userData;
  };
  // With the lock held: waits until no firing of another thread runs,
  // unless the calling thread is itself inside a callback.
  void WaitForFirings(std::unique_lock<std::mutex>& lock);

  std::mutex m_mutex;
  std::condition_variable m_firingEnded;
  std::map<uint32_t, Entry> m_entries;
  int m_firing = 0;
};

}  // namespace Orx::Zyl
