/*
 * Tests the transport plugin registry and the two UDP plugins. Registering the built-ins more than
 * once must leave exactly the unicast plugin followed by the multicast plugin. Each plugin's
 * Create must return its own concrete transport and hold the proxy and service only weakly. The
 * multicast transport must mark a Register as a multicast listener even with no categories, and
 * its Start must throw on a bad group address or on a freed proxy or service.
 */
#include "framework/TransportPlugins.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/UdpMulticastSocketTransport.h"
#include "framework/UdpUnicastSocketTransport.h"
#include "messages/concrete/Register.h"
#include "tests/framework/TransportTestSupport.h"

namespace {

using namespace transport_test;

// Collects names in the order ForEachTransportPlugin visits them, so the comparison below checks
// order as well as membership.
std::vector<std::string> RegisteredNames() {
  std::vector<std::string> names;
  ForEachTransportPlugin([&names](const ITransportPluginPtr& plugin) { names.push_back(plugin->GetName()); });
  return names;
}

TEST(TransportPluginsTest, TheBuiltInPluginsAreRegisteredOnceUnicastFirst) {
  // Registration runs twice, with the multicast plugin also registered by hand in between, yet the
  // expected list has only two names, so repeats must not add duplicates.
  EnsureBuiltInTransportPluginsRegistered();
  EnsureTransportPluginRegistered<UdpMulticastPlugin>();
  EnsureBuiltInTransportPluginsRegistered();
  EXPECT_EQ(RegisteredNames(), (std::vector<std::string>{"udp_unicast", "udp_multicast"}));
}

TEST(TransportPluginsTest, EachPluginCreatesItsTransportUnstarted) {
  auto proxy = std::make_shared<Proxy>();
  auto service = std::make_shared<FakeService>();
  ITransportPtr unicast = UdpUnicastPlugin().Create(proxy, service);
  ITransportPtr multicast = UdpMulticastPlugin().Create(proxy, service);
  // dynamic_cast yields null unless Create built that transport class, so the ASSERTs stop the
  // test before either pointer is used.
  auto* u = dynamic_cast<UdpUnicastSocketTransport*>(unicast.get());
  auto* m = dynamic_cast<UdpMulticastSocketTransport*>(multicast.get());
  ASSERT_NE(u, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(u->GetName(), "udp_unicast");
  EXPECT_EQ(m->GetName(), "udp_multicast");
  EXPECT_EQ(proxy.use_count(), 1);  // held weakly
  EXPECT_EQ(service.use_count(), 1);
}

// Multicast cases that open no socket, so they run on every OS.
TEST(UdpMulticastSocketTransportTest, WithoutCategoriesItOpensNothingAndStillMarksTheRegister) {
  LogCapture capture;
  UdpMulticastPlugin plugin;
  // Neither the config nor the service gives categories, so the transport must not log that it is
  // listening.
  Rig rig(plugin, MakeConfig({}), {});
  EXPECT_TRUE(capture.Matching("Listening for UDP multicast").empty());
  auto message = std::make_shared<Orx::Message::Messages::Concrete::Service::Register>();
  rig.transport->PrepareRegister(message);
  EXPECT_TRUE(message->IsMulticastListener());
  auto unicastRegister = std::make_shared<Orx::Message::Messages::Concrete::Service::Register>();
  // The unicast transport is created with empty weak pointers and never started, and it leaves the
  // flag unset.
  UdpUnicastPlugin().Create({}, {})->PrepareRegister(unicastRegister);
  EXPECT_FALSE(unicastRegister->IsMulticastListener());
}

TEST(UdpMulticastSocketTransportTest, StartFailuresRaise) {
  LogCapture capture;
  auto proxy = std::make_shared<Proxy>();
  // Unlike the test above, the service reports one category, 9.
  auto service = std::make_shared<FakeService>(std::vector<int>{9});
  struct Case {
    const char* name;
    std::weak_ptr<IMessage> proxy;
    std::weak_ptr<IServe> service;
    const char* group;
    const char* want;  // "" for any error
  };
  const Case cases[] = {
      {"group is not an address", proxy, service, "not-an-address", ""},
      {"proxy gone", std::weak_ptr<IMessage>(), service, "239.254.42.96", "IMessage instance has already been freed??"},
      {"service gone", proxy, std::weak_ptr<IServe>(), "239.254.42.96", "IServe instance has already been freed??"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ITransportPtr transport = UdpMulticastPlugin().Create(c.proxy, c.service);
    transport->SetConfig(MakeConfig({{"udp_multicast_address", c.group}}));
    try {
      transport->Start();
      ADD_FAILURE() << "Start did not fail";
    } catch (const std::exception& e) {
      // An empty want accepts any exception text, as for the unparsable group. Otherwise the text
      // must match exactly.
      if (*c.want != '\0') {
        EXPECT_STREQ(e.what(), c.want);
      }
    }
  }
  // None of the failing starts may have logged the listening line.
  EXPECT_TRUE(capture.Matching("Listening for UDP multicast").empty());
}

}  // namespace
