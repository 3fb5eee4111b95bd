// The manager's device entry: change codes, refresh counting, pending items.

#include <gtest/gtest.h>

#include <vector>

#include "connectivity/client/routing/DeviceEntry.h"
#include "tests/connectivity/client/routing/FakeRows.h"

namespace zyl_test {
namespace {

using namespace Orx::Zyl;
using Entry = BasicDeviceEntry<FakeRowTraits>;

// Tests the manager's per-device entry made by Create(row, limit). Update compares a new row with
// the held one, stores it, and returns a change code that depends on the old and new status. Tick
// counts periods without an Update and reports expiry once the limit is passed. The entry also
// keeps a singly linked list of pending items with a tail pointer, which must stay correct after
// pops and drops so that appends land at the end.
TEST(DeviceEntryTest, UpdateCodes) {
  // Every pair of statuses 0 to 3, old status down, new across.
  const uint8_t want[4][4] = {{1, 4, 5, 12}, {2, 1, 3, 8}, {7, 6, 1, 10}, {13, 9, 11, 1}};
  for (uint32_t from = 0; from < 4; ++from) {
    for (uint32_t to = 0; to < 4; ++to) {
      SCOPED_TRACE(testing::Message() << from << " to " << to);
      FakeRow row{1, 0, 0, from};
      auto entry = Entry::Create(row, 3);
      FakeRow next = row;
      next.status = to;
      // Equal rows give code 0, as checked below, so on the diagonal another field must differ;
      // its code 1 means a change with the same status.
      if (from == to) next.roles = 1;  // some other change
      EXPECT_EQ(entry->Update(next), want[from][to]);
      EXPECT_EQ(entry->row().status, to);
    }
  }
  FakeRow row{1, 0, 0, 0};
  auto entry = Entry::Create(row, 3);
  EXPECT_EQ(entry->Update(row), 0);  // equal rows
  FakeRow outside = row;
  outside.status = 7;
  // Status 7 is outside the 4 by 4 table and gets code 1, the same as a same-status change.
  EXPECT_EQ(entry->Update(outside), 1);  // a pair outside the table
  FakeRow descriptorOnly = outside;
  descriptorOnly.descriptorSequence = 9;
  // Only descriptorSequence differs from the held row, which still has status 7; this counts as a
  // change (1), not as equal (0).
  EXPECT_EQ(entry->Update(descriptorOnly), 1);
}

TEST(DeviceEntryTest, TickExpiresAfterTheMissLimit) {
  auto entry = Entry::Create(FakeRow{1}, 2);
  // With limit 2, two Ticks return false and the third returns true. The Update below restarts the
  // count, giving the same pattern again.
  EXPECT_FALSE(entry->Tick());  // starts refreshed
  EXPECT_FALSE(entry->Tick());
  EXPECT_TRUE(entry->Tick());
  entry->Update(FakeRow{1});
  EXPECT_FALSE(entry->Tick());
  EXPECT_FALSE(entry->Tick());
  EXPECT_TRUE(entry->Tick());
}

struct Item : PendingItem {
  explicit Item(int n) : n(n) {}
  int n;
};

std::vector<int> PendingOf(const Entry& entry) {
  std::vector<int> out;
  for (const PendingItem* item = entry.pending(); item != nullptr; item = item->next.get())
    out.push_back(static_cast<const Item*>(item)->n);
  return out;
}

TEST(DeviceEntryTest, PendingItemsKeepTheirOrder) {
  auto entry = Entry::Create(FakeRow{1}, 2);
  // Ten thousand appends, then a walk from the head must read them back in order, with lastPending
  // at the last one.
  for (int n = 0; n < 10000; ++n) entry->AppendPending(std::make_unique<Item>(n));
  const std::vector<int> pending = PendingOf(*entry);
  ASSERT_EQ(pending.size(), 10000u);
  for (int n = 0; n < 10000; ++n) ASSERT_EQ(pending[n], n);
  EXPECT_EQ(static_cast<const Item*>(entry->lastPending())->n, 9999);
}

// The list is appended at its tail, which follows every removal.
TEST(DeviceEntryTest, PendingItemsAppendAfterRemovals) {
  auto entry = Entry::Create(FakeRow{1}, 2);
  entry->AppendPending(std::make_unique<Item>(1));
  // Popping the only item must clear the tail as well as the head.
  entry->PopPending();
  EXPECT_EQ(entry->lastPending(), nullptr);
  entry->AppendPending(std::make_unique<Item>(2));
  entry->AppendPending(std::make_unique<Item>(3));
  entry->AppendPending(std::make_unique<Item>(4));
  // Only item 2 is left, so the tail must move back to it; otherwise 5 would be linked after a
  // dropped item and lost.
  entry->DropPendingAfterFirst();
  entry->AppendPending(std::make_unique<Item>(5));
  EXPECT_EQ(PendingOf(*entry), (std::vector<int>{2, 5}));
  entry->PopPending();
  entry->PopPending();
  // The third pop runs on an empty list and must do nothing; item 6 then becomes both head and
  // tail.
  entry->PopPending();
  entry->AppendPending(std::make_unique<Item>(6));
  EXPECT_EQ(PendingOf(*entry), std::vector<int>{6});
  EXPECT_EQ(static_cast<const Item*>(entry->lastPending())->n, 6);
}

}  // namespace
}  // namespace zyl_test
