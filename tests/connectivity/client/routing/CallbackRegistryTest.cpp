// The callback registry: names, registration rules, and firing beside
// (un)registration on other threads.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "connectivity/client/routing/CallbackRegistry.h"
#include "tests/connectivity/client/routing/Watchdog.h"

namespace {

using Orx::Zyl::CallbackRegistry;
using zyl_test::WithinWatchdog;

// Tests a registry that turns event names into numeric ids and keeps one callback per id. Register
// refuses id 0 and an id already taken, Unregister reports whether it removed anything, and Fire
// calls the held function with its user pointer and the record. The threaded tests check three
// things: once Unregister returns on one thread, the old callback is not called again; a callback
// may unregister its own event from inside Fire; and two callbacks firing on two registries can
// each unregister the other's event without either waiting on the other.
TEST(CallbackRegistryTest, EventNames) {
  struct Case {
    const char* name;
    uint32_t id;
  };
  // Matching is exact and case-sensitive: lowercase, a trailing space, a prefix, the empty string
  // and null all give 0, an id that Register refuses.
  const Case cases[] = {
      {"onDeviceStatusChanged", 1},
      {"onTrunkedControllerStatusChanged", 2},
      {"onVahtClientListChanged", 3},
      {"onRoleAssignment", 4},
      {"onVUZConnectionResponse", 5},
      {"onFESKDestinationsChanged", 6},
      {"ondevicestatuschanged", 0},
      {"onDeviceStatusChanged ", 0},
      {"onDeviceStatus", 0},
      {"", 0},
      {nullptr, 0},
  };
  for (const Case& c : cases) {
    // A null char pointer can't be streamed into the trace, so "null" is traced in its place.
    SCOPED_TRACE(c.name != nullptr ? c.name : "null");
    EXPECT_EQ(CallbackRegistry::EventIdOf(c.name), c.id);
  }
}

// Counts calls and keeps the last record pointer, so a test can see that Fire passes the record
// through as given.
struct Calls {
  int count = 0;
  const void* record = nullptr;
};
void Count(void* user, const void* record) {
  auto* calls = static_cast<Calls*>(user);
  ++calls->count;
  calls->record = record;
}

TEST(CallbackRegistryTest, RegisterAndUnregister) {
  CallbackRegistry registry;
  Calls first, second;
  // Id 0 is refused, and Unregister of an id that holds nothing returns false.
  EXPECT_FALSE(registry.Register(0, Count, &first));
  EXPECT_FALSE(registry.Unregister(4));
  EXPECT_TRUE(registry.Register(4, Count, &first));
  // Because the second Register fails, the Fire below must reach first only, and second's count
  // stays 0.
  EXPECT_FALSE(registry.Register(4, Count, &second));  // the first stays
  ZylRoleAssignmentEvent record{1, 2};
  registry.Fire(4, &record);
  EXPECT_EQ(first.count, 1);
  EXPECT_EQ(first.record, &record);
  EXPECT_EQ(second.count, 0);
  // Nothing is registered for id 5, so this must call nothing; the counts checked after it stay as
  // they were.
  registry.Fire(5, &record);  // not registered
  EXPECT_TRUE(registry.Unregister(4));
  EXPECT_FALSE(registry.Unregister(4));
  registry.Fire(4, &record);
  EXPECT_EQ(first.count, 1);
  EXPECT_TRUE(registry.Register(4, Count, &second));  // replaces both
  registry.Fire(4, &record);
  EXPECT_EQ(second.count, 1);
}

TEST(CallbackRegistryTest, NullFunctionIsSilentButRegistered) {
  CallbackRegistry registry;
  // A null function still takes the slot. Fire on it calls nothing, and a later Register on id 1
  // is refused until Unregister frees it.
  EXPECT_TRUE(registry.Register(1, nullptr, nullptr));
  ZylDeviceStatusEvent record{7, 0};
  registry.Fire(1, &record);
  Calls calls;
  EXPECT_FALSE(registry.Register(1, Count, &calls));
  EXPECT_TRUE(registry.Unregister(1));
}

// After Unregister returns on another thread, the old function is not called.
TEST(CallbackRegistryTest, FiringBesideRegistrationOnAnotherThread) {
  CallbackRegistry registry;
  struct Flag {
    std::atomic<bool> registered{false};
    std::atomic<int> callsWhileUnregistered{0};
    std::atomic<int> calls{0};
  } flag;
  // registered is set before Register and cleared only after Unregister returns, so a call that
  // sees it false ran after Unregister had returned.
  auto callback = [](void* user, const void*) {
    auto* f = static_cast<Flag*>(user);
    // Lingers, so that an Unregister that did not wait would return meanwhile.
    for (int i = 0; i < 4; ++i) std::this_thread::yield();
    if (!f->registered) ++f->callsWhileUnregistered;
    ++f->calls;
  };
  std::atomic<bool> done{false};
  std::thread firing([&] {
    ZylDeviceStatusEvent record{1, 2};
    // Many fires, so that they overlap a large number of register and unregister cycles on the
    // main thread.
    for (int i = 0; i < 100000; ++i) registry.Fire(1, &record);
    done = true;
  });
  // Registers and unregisters in a loop until the firing thread is done; each call must succeed,
  // since the slot is always free or held only by this loop.
  while (!done) {
    flag.registered = true;
    ASSERT_TRUE(registry.Register(1, callback, &flag));
    std::this_thread::yield();
    ASSERT_TRUE(registry.Unregister(1));
    flag.registered = false;
  }
  firing.join();
  EXPECT_EQ(flag.callsWhileUnregistered.load(), 0);
  // At least one call must have happened, or the zero check above would prove nothing.
  EXPECT_GT(flag.calls.load(), 0);
}

TEST(CallbackRegistryTest, ACallbackMayUnregisterItself) {
  CallbackRegistry registry;
  struct Self {
    CallbackRegistry* registry;
    bool result = false;
  } self{&registry};
  // Unregistering id 6 from inside its own callback must neither block on the Fire in progress nor
  // miss the entry; result true shows it found and removed it.
  registry.Register(6, [](void* user, const void*) {
    auto* s = static_cast<Self*>(user);
    s->result = s->registry->Unregister(6);
  }, &self);
  ZylFeskDestinationsEvent record{0x7F000001, 51112, 0, 0};
  registry.Fire(6, &record);
  EXPECT_TRUE(self.result);
}

// The routing service and the manager each fire their own registry on a
// thread of their own. A callback on each unregisters the other's event while
// the other's callback runs: neither may wait for the other.
TEST(CallbackRegistryTest, CallbacksOnTwoThreadsUnregisterEachOthersEventAtOnce) {
  CallbackRegistry routing, manager;
  std::atomic<int> inside{0};
  struct Crossing {
    CallbackRegistry* other;
    uint32_t otherEvent;
    std::atomic<int>* inside;
    std::atomic<int> result{-1};
  };
  Crossing onDevice{&manager, ZYL_EVENT_ROLE_ASSIGNMENT, &inside};
  Crossing onRole{&routing, ZYL_EVENT_DEVICE_STATUS_CHANGED, &inside};
  // Each callback bumps the shared counter and then spins until both are inside, giving up after 5
  // seconds. This keeps both Fire calls in progress when each Unregister runs on the other
  // registry. result becomes 1 if the other event was removed and 0 if it was not.
  const ZylCallback cross = [](void* user, const void*) {
    auto* c = static_cast<Crossing*>(user);
    ++*c->inside;
    // Both callbacks run before either unregisters.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (*c->inside < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    c->result = c->other->Unregister(c->otherEvent) ? 1 : 0;
  };
  ASSERT_TRUE(routing.Register(ZYL_EVENT_DEVICE_STATUS_CHANGED, cross, &onDevice));
  ASSERT_TRUE(manager.Register(ZYL_EVENT_ROLE_ASSIGNMENT, cross, &onRole));
  WithinWatchdog(std::chrono::seconds(20), "two crossing unregistrations", [&] {
    std::thread routingThread([&] {
      const ZylDeviceStatusEvent record{7, 0};
      routing.Fire(ZYL_EVENT_DEVICE_STATUS_CHANGED, &record);
    });
    std::thread managerThread([&] {
      const ZylRoleAssignmentEvent record{2, 1};
      manager.Fire(ZYL_EVENT_ROLE_ASSIGNMENT, &record);
    });
    routingThread.join();
    managerThread.join();
  });
  // Both callbacks ran once, and each unregistration found and removed its event while the other
  // registry was mid-Fire.
  EXPECT_EQ(inside.load(), 2);
  EXPECT_EQ(onDevice.result.load(), 1);
  EXPECT_EQ(onRole.result.load(), 1);
  // Both events are gone: neither fires again, and outside a callback the
  // registries still wait as before.
  EXPECT_FALSE(routing.Unregister(ZYL_EVENT_DEVICE_STATUS_CHANGED));
  EXPECT_FALSE(manager.Unregister(ZYL_EVENT_ROLE_ASSIGNMENT));
}

}  // namespace
