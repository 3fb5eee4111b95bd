/*
 * Tests TreeConfig nodes over an XML tree. Children are found by exact name in document order.
 * Separate node objects can stand for the same element. GetOrCreateChild adds an element without
 * raising Changed. Change signals reach a parent only while that parent's node is still owned.
 * LocalConfig hands out LocalConfig children. A node must have a shared owner before it can hand
 * out children. Every test loads a document into a root held by std::make_shared, except the last,
 * which uses a stack object on purpose.
 */
#include "foundation/TreeConfig.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/LocalConfig.h"

namespace {

using Orx::Common::TreeConfig;
using Orx::Service::LocalConfig::LocalConfig;

TEST(TreeConfigTest, ChildrenInDocumentOrderByExactName) {
  auto root = std::make_shared<TreeConfig>();
  root->LoadFromString(
      "<Orx><System><Key>1</Key></System><Systems/><Other/><System><Key>2</Key></System></Orx>");
  std::shared_ptr<TreeConfig> orx = root->GetChild("Orx");
  std::vector<std::shared_ptr<TreeConfig>> systems = orx->GetChildren("System");
  ASSERT_EQ(systems.size(), 2u);
  EXPECT_EQ(systems[0]->GetRequired<unsigned int>("Key"), 1u);
  EXPECT_EQ(systems[1]->GetRequired<unsigned int>("Key"), 2u);
  EXPECT_TRUE(orx->GetChildren("Missing").empty());
  EXPECT_FALSE(orx->GetChild("Missing"));
  // A dotted key walks down the tree: "Orx.Other" finds Other under Orx.
  EXPECT_TRUE(root->GetChild("Orx.Other"));
}

TEST(TreeConfigTest, TwoNodesOfOneElementShareIt) {
  auto root = std::make_shared<TreeConfig>();
  root->LoadFromString("<Orx><Systems/></Orx>");
  std::shared_ptr<TreeConfig> orx = root->GetChild("Orx");
  std::shared_ptr<TreeConfig> a = orx->GetChild("Systems");
  std::shared_ptr<TreeConfig> b = orx->GetChild("Systems");
  // Each GetChild call returns a new node object, yet a value written through a is read through b,
  // so both stand for one element.
  EXPECT_NE(a, b);
  a->Set<unsigned int>("Count", 3);
  EXPECT_EQ(b->Get<unsigned int>("Count", 0), 3u);
}

TEST(TreeConfigTest, GetOrCreateChildAppendsWithoutSignal) {
  auto root = std::make_shared<TreeConfig>();
  root->LoadFromString("<Orx><Keep/></Orx>");
  int signals = 0;
  // The slot counts every Changed emission, whatever its key and value.
  boost::signals2::scoped_connection c = root->Changed.connect([&](std::string, boost::any) { ++signals; });
  std::shared_ptr<TreeConfig> transports = root->GetOrCreateChild("Orx.Transports");
  ASSERT_TRUE(transports);
  EXPECT_EQ(signals, 0);
  // The new element goes after the existing children and is written with tab indents.
  EXPECT_EQ(root->ToString(),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Orx>\n\t<Keep/>\n\t<Transports/>\n</Orx>\n");
  // The created element is found again rather than created twice.
  root->GetOrCreateChild("Orx.Transports");
  // A second GetOrCreateChild finds the element made by the first, so only one Transports exists.
  EXPECT_EQ(root->GetChild("Orx")->GetChildren("Transports").size(), 1u);
  transports->Set<unsigned short>("unicast_udp_port", 7999);
  // The Set is the first emission; neither create raised one.
  EXPECT_EQ(signals, 1);
}

TEST(TreeConfigTest, ChangesStopAtAReleasedParent) {
  auto root = std::make_shared<TreeConfig>();
  root->LoadFromString("<Orx><Transports/></Orx>");
  std::vector<std::string> heard;
  boost::signals2::scoped_connection c =
      root->Changed.connect([&](std::string key, boost::any) { heard.push_back("root:" + key); });
  std::shared_ptr<TreeConfig> orx = root->GetChild("Orx");
  std::shared_ptr<TreeConfig> transports = orx->GetChild("Transports");
  boost::signals2::scoped_connection t =
      transports->Changed.connect([&](std::string key, boost::any) { heard.push_back("transports:" + key); });

  transports->Set<std::string>("a", "1");
  // The root hears the key "Orx", the name of its child on the path to the change, and it hears it
  // before transports' own slot runs.
  EXPECT_EQ(heard, (std::vector<std::string>{"root:Orx", "transports:a"}));  // forwarding runs first

  heard.clear();
  // Once the last owner of the Orx node is released, the change no longer reaches the root, and
  // only transports' own slot hears b.
  orx.reset();
  transports->Set<std::string>("b", "2");
  EXPECT_EQ(heard, (std::vector<std::string>{"transports:b"}));
}

TEST(TreeConfigTest, LocalConfigChildrenAreLocalConfigs) {
  auto root = std::make_shared<LocalConfig>();
  root->LoadFromString("<Orx><Systems><System/></Systems></Orx>");
  // Each way of reaching a child (GetChild one step, a dotted path, GetChildren and AddChild) must
  // yield a LocalConfig.
  EXPECT_TRUE(std::dynamic_pointer_cast<LocalConfig>(root->GetChild("Orx")));
  EXPECT_TRUE(std::dynamic_pointer_cast<LocalConfig>(root->GetChild("Orx")->GetChild("Systems")));
  EXPECT_TRUE(std::dynamic_pointer_cast<LocalConfig>(root->GetChild("Orx.Systems")->GetChildren("System").at(0)));
  EXPECT_TRUE(std::dynamic_pointer_cast<LocalConfig>(root->AddChild("Orx.New")));
}

TEST(TreeConfigTest, NodeWithoutSharedOwnerCannotHandOutChildren) {
  TreeConfig root;
  root.LoadFromString("<Orx/>");
  // The root here has no shared_ptr owner, and the test expects GetChild to throw
  // std::bad_weak_ptr.
  EXPECT_THROW(root.GetChild("Orx"), std::bad_weak_ptr);
}

}  // namespace
