// The connection managers' endpoint registry, packet lookup and settings,
// without sockets.
#include <gtest/gtest.h>

#include <boost/property_tree/exceptions.hpp>

#include "CallFixtures.h"
#include "LogCapture.h"
#include "SystemConfig.h"
#include "TestPackets.h"
#include "streaming/JovCallEndpoint.h"
#include "streaming/JovConnectionManager.h"
#include "streaming/KyxCallEndpoint.h"
#include "streaming/KyxConnectionManager.h"

using namespace Orx::Streaming;
using namespace Orx::Message::Messages;

namespace {

// An endpoint that keeps the packets its manager hands it.
template <class Endpoint>
class Receiving : public Endpoint {
 public:
  // Each packet is kept as the manager hands it over, so a test can compare the buffer itself with
  // the one it passed in.
  std::vector<SharedBuffer> received;
  void OnReceivedPacket(SharedBuffer packet) override { received.push_back(std::move(packet)); }
};

// The registry files the endpoint under the call key that comes from its call type and these ids;
// the tests below show that, for a group call, endpoints with sources 1, 2 or 3 and target 200 all
// share one key.
template <class Endpoint>
std::shared_ptr<Receiving<Endpoint>> MakeEndpoint(EnumCallType type, uint32_t source, uint32_t target) {
  auto e = std::make_shared<Receiving<Endpoint>>();
  e->SetCallType(type);
  e->SetCallInfo(fixtures::Side(1, source, target));
  return e;
}

// The registry behaves alike for both layouts; the KYX manager stands in.
class RegistryTest : public ::testing::Test {
 protected:
  // Source 0 here: this key still finds the group endpoints made with target 200 and any source.
  std::shared_ptr<KyxConnectionManager> manager = std::make_shared<KyxConnectionManager>();
  const uint64_t key = MakeCallKey(EnumCallType_GroupCall, 0, 200);
};

}  // namespace

// Group lookups go by target alone, so source 77 still finds the endpoint registered with source
// 1. Private lookups match in both directions: 16 to 5 and 5 to 16 both find the endpoint
// registered as 5 to 16.
TEST(BaseConnectionManagerTest, PacketIdsFindTheirCallsEndpoint) {
  const auto kyxGroup = MakeEndpoint<KyxCallEndpoint>(EnumCallType_GroupCall, 1, 200);
  const auto kyxPrivate = MakeEndpoint<KyxCallEndpoint>(EnumCallType_PrivateCall, 5, 16);
  const auto jovGroup = MakeEndpoint<JovCallEndpoint>(EnumCallType_GroupCall, 1, 200);
  const auto jovPrivate = MakeEndpoint<JovCallEndpoint>(EnumCallType_PrivateCall, 5, 16);
  auto kyx = std::make_shared<KyxConnectionManager>();
  auto jov = std::make_shared<JovConnectionManager>();
  for (const auto& e : {kyxGroup, kyxPrivate}) kyx->RegisterEndpoint(e);
  for (const auto& e : {jovGroup, jovPrivate}) jov->RegisterEndpoint(e);

  // These buffers are shorter than the fields that hold the ids, so the lookup must give no
  // endpoint rather than read past the end.
  const SharedBuffer shortKyx = packets::ToBuffer({0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  const SharedBuffer shortJov = packets::ToBuffer(std::vector<uint8_t>(16, 0));
  struct Case {
    const char* name;
    BaseConnectionManager* manager;
    SharedBuffer packet;
    std::shared_ptr<CallEndpoint> want;
  };
  // A packet type or call type byte that the manager does not map gives nullptr, as do a group
  // target with no registered call and a null packet.
  const Case cases[] = {
      {"KYX group voice by target", kyx.get(), packets::Kyx(0x0A, 20, 0x80, 77, 200), kyxGroup},
      {"KYX private 16 to 5", kyx.get(), packets::Kyx(0x0A, 20, 0x81, 0x10, 0x05), kyxPrivate},
      {"KYX private 5 to 16", kyx.get(), packets::Kyx(0x0A, 20, 0x81, 0x05, 0x10), kyxPrivate},
      {"KYX group of another target", kyx.get(), packets::Kyx(0x0A, 20, 0x80, 1, 201), nullptr},
      {"KYX other packet type", kyx.get(), packets::Kyx(0x0A, 20, 0x82, 1, 200), nullptr},
      {"KYX too short for the ids", kyx.get(), shortKyx, nullptr},
      {"JOV group by target", jov.get(), packets::Jov(EnumJovBurstType::BurstA, 1, 77, 200), jovGroup},
      {"JOV private 16 to 5", jov.get(), packets::Jov(EnumJovBurstType::BurstA, 3, 0x10, 0x05), jovPrivate},
      {"JOV private 5 to 16", jov.get(), packets::Jov(EnumJovBurstType::BurstA, 3, 0x05, 0x10), jovPrivate},
      {"JOV call type byte 2", jov.get(), packets::Jov(EnumJovBurstType::BurstA, 2, 1, 200), nullptr},
      {"JOV too short for the target", jov.get(), shortJov, nullptr},
      {"empty", jov.get(), nullptr, nullptr},
  };
  // SCOPED_TRACE puts the case's name on any failure, since all cases share one loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.manager->GetEndpointForPacket(c.packet), c.want);
  }
}

// Only the known packet reaches the endpoint. The unknown one is dropped with one trace line that
// names the side set on the manager.
TEST(BaseConnectionManagerTest, ReceivedDataGoesToTheEndpointOrIsDroppedWithTheSide) {
  LogCapture log;
  auto manager = std::make_shared<JovConnectionManager>();
  manager->SetServerSide(ServerSide_RHS);
  const auto endpoint = MakeEndpoint<JovCallEndpoint>(EnumCallType_GroupCall, 1, 200);
  manager->RegisterEndpoint(endpoint);

  const SharedBuffer known = packets::Jov(EnumJovBurstType::BurstA, 1, 9, 200);
  manager->OnReceivedData(known);
  // Call type byte 2 maps to no registered call, so this packet is the one that is dropped and
  // logged.
  manager->OnReceivedData(packets::Jov(EnumJovBurstType::BurstA, 2, 9, 200));

  ASSERT_EQ(endpoint->received.size(), 1u);
  EXPECT_EQ(endpoint->received[0], known);  // shared, not copied
  EXPECT_EQ(log.Count(LogLevel_Trace, "BaseConnectionManager::OnReceivedData - Endpoint not found for "
                                      "ConnectionManager: RHS"),
            1);
}

// A second endpoint with the same call key takes over the lookup. Unregistering the older one must
// leave the newer entry in place, which shows that unregistering removes an entry only when it
// holds that same endpoint.
TEST_F(RegistryTest, UnregisteringLeavesANewerEndpointOfTheSameCall) {
  auto older = MakeEndpoint<KyxCallEndpoint>(EnumCallType_GroupCall, 1, 200);
  auto newer = MakeEndpoint<KyxCallEndpoint>(EnumCallType_GroupCall, 2, 200);
  manager->RegisterEndpoint(older);
  manager->RegisterEndpoint(newer);
  EXPECT_EQ(manager->FindEndpoint(key), newer);

  manager->UnregisterEndpoint(older);
  EXPECT_EQ(manager->FindEndpoint(key), newer);
  manager->UnregisterEndpoint(newer);
  EXPECT_EQ(manager->FindEndpoint(key), nullptr);
}

// The registry holds the endpoint only weakly: once its last owner lets go, the lookup finds
// nothing, even though it was never unregistered.
TEST_F(RegistryTest, AnEntryWhoseEndpointIsGoneIsDropped) {
  auto gone = MakeEndpoint<KyxCallEndpoint>(EnumCallType_GroupCall, 1, 200);
  manager->RegisterEndpoint(gone);
  gone.reset();
  EXPECT_EQ(manager->FindEndpoint(key), nullptr);

  // Unregistering any endpoint of the call also clears an expired entry.
  auto again = MakeEndpoint<KyxCallEndpoint>(EnumCallType_GroupCall, 1, 200);
  manager->RegisterEndpoint(again);
  again.reset();
  // This endpoint was never registered; it shares only the call key.
  manager->UnregisterEndpoint(MakeEndpoint<KyxCallEndpoint>(EnumCallType_GroupCall, 3, 200));
  manager->RegisterEndpoint(std::weak_ptr<CallEndpoint>());  // nothing to file
  EXPECT_EQ(manager->FindEndpoint(key), nullptr);
}

// An emergency alert has call key 0, so registering it files nothing, and key 0 finds no endpoint.
TEST_F(RegistryTest, ACallTypeWithoutKeyIsNeverFiled) {
  auto alert = MakeEndpoint<KyxCallEndpoint>(EnumCallType_EmergencyAlert, 1, 200);
  ASSERT_EQ(alert->GetCallKey(), 0u);
  manager->RegisterEndpoint(alert);
  EXPECT_EQ(manager->FindEndpoint(0), nullptr);
}

// Key becomes the id. UnderRunProtection is on only for "true" in any letter case. When the
// element is missing, FALSE is written back into the configuration. Other text is left as it
// stands and reads as off. An empty element reads as off with one warning; no side was set on this
// manager, and the warning names LHS.
TEST(BaseConnectionManagerTest, SettingsGiveTheIdAndTheUnderRunProtection) {
  struct Case {
    const char* name;
    const char* children;
    bool want;
    const char* storedAfter;
    int warnings;
  };
  const Case cases[] = {
      {"missing: FALSE written back", "<Key>4711</Key>", false, "FALSE", 0},
      {"TRUE in any case", "<Key>4711</Key><UnderRunProtection>true</UnderRunProtection>", true, "true", 0},
      {"other text", "<Key>4711</Key><UnderRunProtection>yes</UnderRunProtection>", false, "yes", 0},
      {"empty element: off, not an exception", "<Key>4711</Key><UnderRunProtection/>", false, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    SystemConfig config(SystemXml("JOV", c.children));
    auto manager = std::make_shared<JovConnectionManager>();
    manager->SetSettings(config.systems[0]);
    EXPECT_EQ(manager->GetId(), 4711u);
    EXPECT_EQ(manager->GetUnderRunProtection(), c.want);
    EXPECT_EQ(config.systems[0]->GetRequired<std::string>("UnderRunProtection"), c.storedAfter);
    EXPECT_EQ(log.Count(LogLevel_Warning, "BaseConnectionManager::GetUnderRunProtection - Using FALSE for LHS"),
              c.warnings);
  }
}

// Without a Key, SetSettings throws the property tree's error instead of using a default id.
TEST(BaseConnectionManagerTest, AMissingKeyIsAConfigurationError) {
  SystemConfig config(SystemXml("KYX", "<AudioReceivePort>5000</AudioReceivePort>"));
  auto manager = std::make_shared<KyxConnectionManager>();
  EXPECT_THROW(manager->SetSettings(config.systems[0]), boost::property_tree::ptree_error);
}
