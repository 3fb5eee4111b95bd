// The connected-client store and the warning limiter: both keep what hostile
// input from ever new sources can make them hold within a fixed bound.

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "connectivity/client/routing/RoutingService.h"
#include "connectivity/client/socket/WarningLimiter.h"
#include "tests/connectivity/client/routing/FakeRows.h"
#include "tests/connectivity/client/socket/SocketLines.h"

namespace zyl_test {
namespace {

using namespace Orx::Zyl;
using Store = BasicConnectedClientStore<FakeCodec>;

// A client-list datagram of the test codec: opcode 8, the source, the clients.
std::vector<uint8_t> ClientDatagram(DeviceId source, std::vector<uint8_t> clients) {
  std::vector<uint8_t> bytes{0, 0, 0, 8};
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(source >> shift));
  bytes.insert(bytes.end(), clients.begin(), clients.end());
  return bytes;
}

bool Put(Store& store, DeviceId source, std::vector<uint8_t> clients, std::optional<DeviceId>* evicted = nullptr) {
  const std::vector<uint8_t> datagram = ClientDatagram(source, std::move(clients));
  const auto list = FakeCodec::DecodeClientList(datagram.data(), datagram.size());
  return store.Replace(source, *list, datagram.data(), datagram.size(), evicted);
}

std::optional<std::vector<uint8_t>> Held(Store& store, DeviceId source) {
  std::optional<std::vector<uint8_t>> held;
  store.WithList(source, [&](const FakeCodec::ClientList* list) {
    if (list != nullptr) held = *list;
  });
  return held;
}

TEST(ConnectedClientStoreTest, KeepsTheLatestListOfEachSource) {
  Store store;
  EXPECT_TRUE(Put(store, 42, {1}));
  EXPECT_FALSE(Put(store, 42, {1}));
  EXPECT_TRUE(Put(store, 42, {1, 2}));
  EXPECT_EQ(Held(store, 42), (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(Held(store, 43), std::nullopt);
}

// Lists from ever new sources: the store stays at its bound and drops the
// source heard from longest ago, not one that keeps sending.
TEST(ConnectedClientStoreTest, NewSourcesBeyondTheBoundDropTheOldest) {
  Store store;
  std::optional<DeviceId> evicted;
  for (DeviceId source = 1; source <= Store::kMaxSources; ++source) ASSERT_TRUE(Put(store, source, {1}, &evicted));
  EXPECT_EQ(evicted, std::nullopt);
  EXPECT_EQ(store.Size(), Store::kMaxSources);
  EXPECT_FALSE(Put(store, 1, {1}));  // heard again: now the newest
  const DeviceId base = 0x10000;
  for (DeviceId n = 0; n < 3 * Store::kMaxSources; ++n) {
    evicted.reset();
    ASSERT_TRUE(Put(store, base + n, {2}, &evicted));
    if (n == 0) { EXPECT_EQ(evicted, std::optional<DeviceId>(2)); }
    EXPECT_TRUE(evicted.has_value());
    if (n < Store::kMaxSources - 1) { EXPECT_TRUE(Held(store, 1).has_value()) << n; }
  }
  EXPECT_EQ(store.Size(), Store::kMaxSources);
  EXPECT_EQ(Held(store, 1), std::nullopt);
  EXPECT_EQ(Held(store, base + 3 * Store::kMaxSources - 1), (std::vector<uint8_t>{2}));
}

TEST(WarningLimiterTest, OncePerSourceAndMinuteWithBoundedMemory) {
  WarningLimiter limiter;
  const auto t0 = WarningLimiter::Clock::time_point{} + std::chrono::hours(1);
  EXPECT_TRUE(limiter.Due(7, t0));
  EXPECT_FALSE(limiter.Due(7, t0 + std::chrono::seconds(59)));
  EXPECT_TRUE(limiter.Due(8, t0 + std::chrono::seconds(59)));
  EXPECT_TRUE(limiter.Due(7, t0 + std::chrono::seconds(60)));
  // A flood from many sources within a minute: warnings for as many sources
  // as are remembered, then none.
  const auto flood = t0 + std::chrono::seconds(61);
  std::size_t warned = 0;
  for (uint64_t source = 100; source < 100 + 10 * WarningLimiter::kMaxSources; ++source) {
    warned += limiter.Due(source, flood);
    EXPECT_LE(limiter.Size(), WarningLimiter::kMaxSources);
  }
  EXPECT_EQ(warned, WarningLimiter::kMaxSources - 2);  // 7 and 8 are remembered
  // Those left out are counted, and the count written once their minute is
  // over: with the next warning asked about, of any kind.
  const std::size_t leftOut = 10 * WarningLimiter::kMaxSources - warned;
  SocketLines lines;
  EXPECT_FALSE(limiter.Due(100, flood + std::chrono::seconds(59)));
  EXPECT_TRUE(limiter.Due(WarningKey::Site(5), flood + std::chrono::seconds(59)));
  const std::string early = lines.TakeOfThisThread();
  EXPECT_EQ(early.find("were not written"), std::string::npos) << early;
  // A minute later the remembered ones make room: new sources are warned about again.
  EXPECT_TRUE(limiter.Due(99 + 10 * WarningLimiter::kMaxSources, flood + std::chrono::seconds(60)));
  EXPECT_FALSE(limiter.Due(99 + 10 * WarningLimiter::kMaxSources, flood + std::chrono::seconds(61)));
  const std::string out = lines.TakeOfThisThread();
  EXPECT_EQ(out, "Warning: " + std::to_string(leftOut) +
                     " warnings about devices were not written in the last minute or more: more than 256 sources of "
                     "them came within a minute\n");
}

// Each kind of key is remembered apart: a flood that spends one kind's memory
// (refusals of made-up sites) leaves every other kind its warnings.
TEST(WarningLimiterTest, AFloodOfOneKindLeavesTheOthersDue) {
  WarningLimiter limiter;
  const auto t0 = WarningLimiter::Clock::time_point{} + std::chrono::hours(1);
  for (uint32_t site = 0; site < 2 * WarningLimiter::kMaxSources; ++site) limiter.Due(WarningKey::Site(site), t0);
  EXPECT_FALSE(limiter.Due(WarningKey::Site(9999), t0));
  struct Case {
    const char* name;
    uint64_t key;
  };
  const Case cases[] = {
      {"a device", 5},
      {"an address", WarningKey::Address(5)},
      {"a destination", WarningKey::Destination(5, 5)},
      {"a source giving its rows back", WarningKey::SourceGivesBack(5)},
      {"the node's own id", WarningKey::OwnId(5)},
      {"a device giving its room back", WarningKey::DeviceGivesBack(5)},
      {"a bounded answer", WarningKey::BoundedAnswer(5)},
      {"a site giving its place up", WarningKey::SiteGivesUp(5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(limiter.Due(c.key, t0));
    EXPECT_FALSE(limiter.Due(c.key, t0 + std::chrono::seconds(59)));
  }
  // Keys of one value and different kinds are different keys, and their kinds differ.
  for (const Case& a : cases)
    for (const Case& b : cases)
      if (&a != &b) {
        EXPECT_NE(WarningKey::KindOf(a.key), WarningKey::KindOf(b.key)) << a.name << " / " << b.name;
      }
  EXPECT_EQ(limiter.Size(), WarningLimiter::kMaxSources + std::size(cases));
}

}  // namespace
}  // namespace zyl_test
