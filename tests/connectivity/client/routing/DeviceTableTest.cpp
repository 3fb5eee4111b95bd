// The device table's rules on lists of test rows.

#include <gtest/gtest.h>

#include <chrono>

#include "connectivity/client/routing/DeviceTable.h"
#include "tests/connectivity/client/routing/FakeRows.h"

namespace zyl_test {
namespace {

using namespace Orx::Zyl;
using Table = BasicDeviceTable<FakeRowTraits>;

// Bit 2 of a row's roles, read through FakeRowTraits::DynamicBit; the system-list cases expect a
// row that carries it to be reported as the trunk controller.
constexpr uint32_t kTcBit = 1u << 2;

// Each id gets its own address, 0x0A000000 plus the id. For example, Row(7) has address
// 0x0A000007, which Queries reads back through GetAddress together with base port 50000.
FakeRow Row(DeviceId id, uint32_t status = 1, uint32_t roles = 0) {
  FakeRow row;
  row.id = id;
  row.status = status;
  row.roles = roles;
  row.address = 0x0A000000 + id;
  row.basePort = 50000;
  return row;
}
// Type 1 marks the rows the destinations test expects as destinations when their status is 1. With
// base port 50000, each is expected at port 51112.
FakeRow App(DeviceId id, uint32_t status = 1) {
  FakeRow row = Row(id, status);
  row.type = 1;
  return row;
}

// One received list and what it must report.
struct Step {
  const char* name;
  // The source the list is filed under. Only kSystemSource steps expect trunk-controller or
  // destination results.
  uint32_t source;
  FakeList list;
  // True even for a source's first list when that list is empty, as the first ListsOfOneSite step
  // shows.
  bool changed;
  // Ids are expected in list order on a source's first list and in ascending order afterwards. For
  // example, adding 40 and 5 reports {5, 40}.
  std::vector<DeviceId> added, removed, changedIds;
  // 0 stands for none. The defaults let site steps leave these out.
  DeviceId newTc = 0, previousTc = 0, changedTc = 0;
  // A step that does not set this expects no destinations, including when the set is unchanged.
  std::vector<Destination> destinations = {};
};

// One table lives through all the steps, so each step's expectations depend on the lists before
// it. Every result field is compared, the empty ones too.
void RunSteps(const std::vector<Step>& steps) {
  Table table;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // Each step gets a fresh result, so no expectation can be met by a value left over from an
    // earlier step.
    TableUpdateResult result;
    table.UpdateFromSource(step.source, step.list, result);
    EXPECT_EQ(result.changed, step.changed);
    EXPECT_EQ(result.added, step.added);
    EXPECT_EQ(result.removed, step.removed);
    EXPECT_EQ(result.changedIds, step.changedIds);
    EXPECT_EQ(result.newTrunkController, step.newTc);
    EXPECT_EQ(result.previousTrunkController, step.previousTc);
    EXPECT_EQ(result.changedTrunkController, step.changedTc);
    EXPECT_EQ(result.destinations, step.destinations);
  }
}

// The descriptor sequence going from 3 to 4 over identical rows still counts as a change with no
// ids. An empty list then removes all five rows, reported ascending.
TEST(DeviceTableTest, ListsOfOneSite) {
  RunSteps({
      {"empty first list changes, adds nothing", 3, {}, true, {}, {}, {}},
      {"same again: unchanged", 3, {}, false, {}, {}, {}},
      {"ids in list order the first time of another source", 4, {1, {Row(30), Row(10), Row(20)}}, true, {30, 10, 20}, {}, {}},
      {"later lists in ascending order", 4, {2, {Row(40), Row(30), Row(5), Row(20), Row(10)}}, true, {5, 40}, {}, {}},
      {"status of one row", 4, {3, {Row(40), Row(30), Row(5, 2), Row(20), Row(10)}}, true, {}, {}, {5}},
      {"descriptor only", 4, {4, {Row(40), Row(30), Row(5, 2), Row(20), Row(10)}}, true, {}, {}, {}},
      {"without 30", 4, {4, {Row(40), Row(5, 2), Row(20), Row(10)}}, true, {}, {30}, {}},
      {"with 30 again", 4, {4, {Row(40), Row(30), Row(5, 2), Row(20), Row(10)}}, true, {30}, {}, {}},
      {"an emptied source keeps its table", 4, {5, {}}, true, {}, {5, 10, 20, 30, 40}, {}},
  });
}

// Row(7, 1) and Row(7, 3) share an id. Only 7 and 8 are added, and the stored row has status 1, so
// the second row is dropped.
TEST(DeviceTableTest, AnIdTwiceInAFirstListKeepsTheFirstRow) {
  Table table;
  TableUpdateResult result;
  FakeRow second = Row(7, 3);
  table.UpdateFromSource(1, {0, {Row(7, 1), second, Row(8)}}, result);
  EXPECT_EQ(result.added, (std::vector<DeviceId>{7, 8}));
  EXPECT_EQ(table.FindRowCopy(1, 7)->status, 1u);
}

TEST(DeviceTableTest, TrunkControllerOfSystemLists) {
  const FakeRow t = Row(0x100, 1, kTcBit);
  // Only the status differs. That is enough for the row to count as changed, both in changedIds
  // and as changedTc.
  FakeRow tChanged = t;
  tChanged.status = 2;
  const FakeRow t2 = Row(0x200, 1, kTcBit);
  // T2 appears ahead of T while T is still listed. T2 becomes newTc and T becomes previousTc. When
  // both leave, previousTc is 0x200 and newTc is 0.
  RunSteps({
      {"none", kSystemSource, {0, {Row(1)}}, true, {1}, {}, {}},
      {"T appears", kSystemSource, {1, {Row(1), t}}, true, {0x100}, {}, {}, 0x100},
      {"T's row changes", kSystemSource, {2, {Row(1), tChanged}}, true, {}, {}, {0x100}, 0, 0, 0x100},
      {"first in list order wins", kSystemSource, {3, {t2, Row(1), tChanged}}, true, {0x200}, {}, {}, 0x200, 0x100},
      {"none again", kSystemSource, {4, {Row(1)}}, true, {}, {0x100, 0x200}, {}, 0, 0x200},
      {"site lists are not tracked", 5, {0, {t}}, true, {0x100}, {}, {}},
  });
}

// In each system step, the id-0 row with the bit is never reported, even when it comes first. When
// it is alone, T's removal shows up as previousTc 0x100.
TEST(DeviceTableTest, ARowOfIdZeroNeverHoldsTheTrunkController) {
  const FakeRow nobody = Row(0, 1, kTcBit);
  const FakeRow t = Row(0x100, 1, kTcBit);
  RunSteps({
      {"id 0 before T", kSystemSource, {0, {nobody, t}}, true, {0, 0x100}, {}, {}, 0x100},
      {"id 0 alone", kSystemSource, {1, {nobody}}, true, {}, {0x100}, {}, 0, 0x100},
      {"T after id 0 again", kSystemSource, {2, {nobody, Row(1), t}}, true, {1, 0x100}, {}, {}, 0x100},
  });
  Table table;
  TableUpdateResult result;
  table.UpdateFromSource(3, {0, {Row(0, 1, 1u << 3)}}, result);
  // The id is preset to 1, so the check shows that a failed search writes 0.
  DeviceId id = 1;
  EXPECT_FALSE(table.FindLastWithDynamicBit(3, 3, id));
  EXPECT_EQ(id, 0u);
  table.UpdateFromSource(3, {1, {Row(0, 1, 1u << 3), Row(9, 1, 1u << 3)}}, result);
  EXPECT_TRUE(table.FindLastWithDynamicBit(3, 3, id));
  EXPECT_EQ(id, 9u);
}

FakeList Rows(DeviceId first, std::size_t count) {
  FakeList list;
  // Rows with consecutive ids: for example, Rows(100, 6) gives 100 through 105.
  for (DeviceId id = first; id < first + count; ++id) list.rows.push_back(Row(id));
  return list;
}

// Rows of the sites together stay within the limit: a list that would pass
// it is refused whole and its source keeps its last list; a source may always
// replace its list by one no larger, and rows given up make room.
TEST(DeviceTableTest, RowsOfAllSourcesStayWithinTheLimit) {
  // The table has no own site and 10 shared rows. Site 1 takes 6 and site 2 takes 4, so the table
  // is full. Site 3 asking for 1 more, or site 2 asking for 5, would make 11, so both are refused.
  // Site 2 listing 4 ids plus a duplicate fits. Once site 1 shrinks to 2, site 3 gets 4.
  Table table(Table::kNoSite, 10);
  const auto rows = Rows;
  struct Case {
    const char* name;
    uint32_t source;
    FakeList list;
    bool refused;
  };
  const Case cases[] = {
      {"site 1 takes 6", 1, rows(100, 6), false},
      {"site 2 takes 4", 2, rows(200, 4), false},
      {"site 3 would pass it", 3, rows(300, 1), true},
      {"site 2 grows past it", 2, rows(200, 5), true},
      {"an id twice counts once", 2, [&] { FakeList l = rows(200, 4); l.rows.push_back(Row(200)); return l; }(), false},
      {"site 1 shrinks", 1, rows(100, 2), false},
      {"site 3 fits now", 3, rows(300, 4), false},
      {"the system source has room of its own", kSystemSource, rows(1, 1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TableUpdateResult result;
    table.UpdateFromSource(c.source, c.list, result);
    EXPECT_EQ(result.refused, c.refused);
    if (c.refused) {
      EXPECT_FALSE(result.changed);
    }
  }
  std::vector<DeviceId> ids;
  table.CollectIds(ids);
  // The 11 ids are site 1's 2, site 2's 4, site 3's 4 and the system row. SharedRows leaves out
  // the system row.
  EXPECT_EQ(ids.size(), 11u);
  EXPECT_EQ(table.SharedRows(), 10u);
  // Site 2's refused growth to 5 rows left its earlier list of 200 through 203 in place.
  EXPECT_NE(table.FindRowCopy(2, 203), nullptr);
  EXPECT_EQ(table.FindRowCopy(2, 204), nullptr);
}

// No source starves the others: the system source and the own site have room
// of their own, no source holds more than its share, and a site, new or
// growing, gets only what is free or held by sites silent for two refresh
// periods and more.
TEST(DeviceTableTest, NoSourceStarvesTheOthers) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  constexpr uint32_t kOwnSite = 1;
  // The own site is 1, there are 10 shared rows, and the share is 6. The own site's list of 6 is
  // accepted but 7 is refused.
  Table table(kOwnSite, 10, 6);
  // Site 3's list at 5 s was refused, yet that time still counts as the last time it was heard.
  const milliseconds silent = seconds(5) + kSilentAfter + milliseconds(1);  // site 3 was heard last at 5 s
  struct Case {
    const char* name;
    milliseconds at;  // when the list arrives
    uint32_t source;
    FakeList list;
    bool refused;
    std::vector<uint32_t> givenBack;
    std::size_t removed;
  };
  // Sites 2 and 3 fill the 10 rows with 4 and 6. Site 3 shrinking to 4 frees 2, and site 2 takes
  // them at 4 s. At the silent time, site 6 gets site 3's 4 rows, which are removed. Site 7 is
  // refused because site 2, heard at 12 s, still holds its 6.
  const Case cases[] = {
      {"site 2 comes first", seconds(0), 2, Rows(200, 4), false, {}, 0},
      {"site 3 fills the shared rows", seconds(1), 3, Rows(300, 6), false, {}, 0},
      {"a new site finds no room", seconds(2), 4, Rows(400, 1), true, {}, 0},
      {"the system list has room of its own", seconds(2), kSystemSource, Rows(1, 6), false, {}, 0},
      {"and so has the own site", seconds(2), kOwnSite, Rows(100, 6), false, {}, 0},
      {"no source holds more than its share", seconds(2), kOwnSite, Rows(100, 7), true, {}, 0},
      {"site 2's growth waits: site 3, which came later, is heard", seconds(3), 2, Rows(200, 6), true, {}, 0},
      {"site 3 shrinks", seconds(4), 3, Rows(300, 4), false, {}, 2},
      {"site 2 grows into what is free", seconds(4), 2, Rows(200, 6), false, {}, 0},
      {"site 3 cannot grow into site 2's rows", seconds(5), 3, Rows(300, 5), true, {}, 0},
      {"site 2 is heard again, unchanged", seconds(12), 2, Rows(200, 6), false, {}, 0},
      {"a new site takes the rows of a silent one", silent, 6, Rows(600, 4), false, {3}, 4},
      {"but not of one heard since", silent, 7, Rows(700, 1), true, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TableUpdateResult result;
    // The time is passed to the table as the zero time point plus `at`, so the silent window is
    // exact.
    table.UpdateFromSource(c.source, c.list, result, Table::Clock::time_point{} + c.at);
    EXPECT_EQ(result.refused, c.refused);
    EXPECT_EQ(result.givenBack, c.givenBack);
    EXPECT_EQ(result.removed.size(), c.removed);
    // This checks each given-back source's first id, source * 100, for example 300 for site 3.
    for (uint32_t source : c.givenBack) EXPECT_EQ(table.FindRowCopy(source, source * 100), nullptr);
    EXPECT_LE(table.SharedRows(), 10u);
  }
  EXPECT_EQ(table.FindRowCopy(kSystemSource, 1)->id, 1u);
  EXPECT_NE(table.FindRowCopy(kOwnSite, 105), nullptr);
  EXPECT_NE(table.FindRowCopy(6, 603), nullptr);
}

// A refused list tells the rows as they stand: its own, its source's and the
// sharing sites' together, not the limit.
TEST(DeviceTableTest, ARefusalTellsTheRowsAsTheyStand) {
  // Sites 2 and 3 hold 4 and 5 rows, so 9 of the 10 are held, 1 is free, and the share is 6.
  Table table(Table::kNoSite, 10, 6);
  TableUpdateResult result;
  table.UpdateFromSource(2, Rows(200, 4), result);
  table.UpdateFromSource(3, Rows(300, 5), result);
  struct Case {
    const char* name;
    uint32_t source;
    FakeList list;
    bool beyondShare;
    std::size_t listRows, sourceRows;
  };
  // Site 2 asking for 6 stays within its share but needs 2 more rows where only 1 is free. Site 3
  // asking for 7 passes the share of 6. Each refusal leaves the count at 9.
  const Case cases[] = {
      {"site 2 grows past the free row", 2, Rows(200, 6), false, 6, 4},
      {"a new site past it", 4, Rows(400, 2), false, 2, 0},
      {"site 3 past its share", 3, Rows(300, 7), true, 7, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TableUpdateResult refused;
    table.UpdateFromSource(c.source, c.list, refused);
    EXPECT_TRUE(refused.refused);
    EXPECT_EQ(refused.beyondShare, c.beyondShare);
    EXPECT_EQ(refused.listRows, c.listRows);
    EXPECT_EQ(refused.sourceRows, c.sourceRows);
    EXPECT_EQ(refused.sharedRows, 9u);
  }
}

TEST(DeviceTableTest, DestinationsOfSystemLists) {
  const FakeRow app10 = App(10), app20 = App(20);
  FakeRow app20Moved = app20;
  // Moving the address changes both the destination set and row 20, which is reported changed.
  app20Moved.address = 0x0B000001;
  RunSteps({
      {"two applications, ascending", kSystemSource, {0, {app20, Row(15), app10}}, true, {20, 15, 10}, {}, {},
       0, 0, 0, {{0x0A00000A, 51112}, {0x0A000014, 51112}}},
      {"same set", kSystemSource, {1, {app10, app20, Row(15)}}, true, {}, {}, {}},
      {"an address moves", kSystemSource, {2, {app10, app20Moved}}, true, {}, {15}, {20},
       0, 0, 0, {{0x0A00000A, 51112}, {0x0B000001, 51112}}},
      {"status 2 is not active", kSystemSource, {3, {App(10, 2), app20Moved}}, true, {}, {}, {10},
       0, 0, 0, {{0x0B000001, 51112}}},
      {"empty set: no destinations", kSystemSource, {4, {App(10, 2)}}, true, {}, {20}, {}},
  });
}

TEST(DeviceTableTest, Queries) {
  Table table;
  TableUpdateResult result;
  // Rows 5 and 9 carry bit 3, and row 7 carries nothing.
  table.UpdateFromSource(3, {0, {Row(5, 1, 1u << 3), Row(9, 1, 1u << 3), Row(7)}}, result);
  table.UpdateFromSource(kSystemSource, {0, {Row(2)}}, result);
  DeviceId id = 1;
  EXPECT_TRUE(table.FindLastWithDynamicBit(3, 3, id));
  // 9 is the later of the two rows that carry bit 3.
  EXPECT_EQ(id, 9u);
  EXPECT_FALSE(table.FindLastWithDynamicBit(3, 4, id));
  EXPECT_EQ(id, 0u);
  // Source 8 has no list at all.
  EXPECT_FALSE(table.FindLastWithDynamicBit(8, 3, id));
  uint32_t address = 1;
  uint16_t port = 1;
  EXPECT_TRUE(table.GetAddress(3, 7, address, port));
  EXPECT_EQ(address, 0x0A000007u);
  EXPECT_EQ(port, 50000);
  EXPECT_FALSE(table.GetAddress(kSystemSource, 7, address, port));
  EXPECT_EQ(address, 0u);
  EXPECT_EQ(port, 0);
  EXPECT_EQ(table.FindRowCopy(4, 7), nullptr);
  std::vector<DeviceId> ids;
  table.CollectIds(ids);
  // Source 3's ids come back ascending, although its list order was 5, 9, 7. They are followed by
  // the system source's 2.
  EXPECT_EQ(ids, (std::vector<DeviceId>{5, 7, 9, 2}));
}

}  // namespace
}  // namespace zyl_test
