// The claim memory against a plain model (a map and a list in told order),
// under a long random churn of tells and forgets on few and on many keys:
// the same records, the same longest silent, the same eviction.

#include "connectivity/client/routing/ClaimMemory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <list>
#include <map>
#include <random>

namespace Orx::Zyl {
namespace {

using TimePoint = ClaimMemory::TimePoint;

struct Model {
  explicit Model(std::size_t capacity) : capacity(capacity) {}
  void Tell(uint64_t key, const ClaimMemory::Claimant& claimant) {
    if (records.count(key) != 0) {
      order.remove(key);
    } else if (records.size() == capacity) {
      records.erase(order.front());
      order.pop_front();
    }
    records[key] = claimant;
    order.push_back(key);
  }
  void Forget(uint64_t key) {
    if (records.erase(key) != 0) order.remove(key);
  }
  std::size_t capacity;
  std::map<uint64_t, ClaimMemory::Claimant> records;
  std::list<uint64_t> order;
};

TEST(ClaimMemoryTest, KeepsWhatAMapAndAListKeepUnderChurn) {
  struct Case {
    const char* name;
    std::size_t capacity;
    uint64_t keys;  // drawn from [0, keys): few keys collide in the table, many overflow it
  };
  const Case cases[] = {{"one place", 1, 4}, {"a few keys", 8, 12}, {"many keys", 64, 1000},
                        {"site and device keys alike", 256, 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClaimMemory memory(c.capacity);
    Model model(c.capacity);
    std::mt19937_64 random(7);
    TimePoint now{};
    for (int step = 0; step < 20000; ++step) {
      uint64_t key = random() % c.keys;
      if (key % 3 == 0) key |= uint64_t{1} << 32;  // a site's key beside a device's
      now += std::chrono::milliseconds(1);
      if (random() % 4 == 0) {
        memory.Forget(key);
        model.Forget(key);
      } else {
        const ClaimMemory::Claimant claimant{static_cast<uint32_t>(random()), static_cast<uint32_t>(step), now};
        memory.Tell(key, claimant);
        model.Tell(key, claimant);
      }
      ASSERT_EQ(memory.Size(), model.records.size()) << step;
      if (!model.order.empty()) {
        ASSERT_EQ(memory.OldestAt(), model.records[model.order.front()].at) << step;
      }
      const ClaimMemory::Claimant* found = memory.Find(key);
      const auto want = model.records.find(key);
      ASSERT_EQ(found != nullptr, want != model.records.end()) << step;
      if (found != nullptr) {
        ASSERT_EQ(found->from, want->second.from) << step;
      }
    }
    for (uint64_t key = 0; key < c.keys; ++key)
      for (const uint64_t k : {key, key | uint64_t{1} << 32})
        EXPECT_EQ(memory.Find(k) != nullptr, model.records.count(k) != 0) << k;
    memory.Clear();
    EXPECT_EQ(memory.Size(), 0u);
    EXPECT_EQ(memory.Find(1), nullptr);
  }
}

}  // namespace
}  // namespace Orx::Zyl
