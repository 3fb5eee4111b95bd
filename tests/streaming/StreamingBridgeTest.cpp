/*
 * Exercises StreamingBridge through StartBridge, HandleCallMessage, GetSessionManager and
 * GetFactory. The fixture supplies a factory maker that records the LHS,RHS pair of Type
 * attributes for each build. The maker can also be made to throw or to return null. Each test
 * loads XML into a LocalConfig, passes the Orx node to StartBridge, and then checks three things:
 * the logged errors, the maker's record, and whether the session manager was kept or replaced. The
 * refuseNext and failNext flags stay set until a test clears them. made only empties when a test
 * clears it, so the order of steps inside a test matters.
 */
#include "streaming/StreamingBridge.h"

#include <gtest/gtest.h>

#include "BridgeHarness.h"
#include "foundation/LocalConfig.h"
#include "streaming/SessionManager.h"

namespace {

using namespace bridge;
using Orx::Common::TreeConfig;
using fixtures::MakeCall;
using fixtures::Side;

// Builds one System element. key and port decide whether the default Key 1 and AudioReceivePort
// 5000 are written, and extra is appended after them. That lets a case drop a default and supply
// its own value; for example, System("JOV", "", true, false) gives a JOV system with Key 1 and no
// port.
std::string System(const std::string& type, const std::string& extra = "", bool key = true, bool port = true) {
  return "<System Type=\"" + type + "\">" + (key ? "<Key>1</Key>" : "") +
         (port ? "<AudioReceivePort>5000</AudioReceivePort>" : "") + extra + "</System>";
}

class StreamingBridgeTest : public ::testing::Test {
 protected:
  // Replaces root with a fresh LocalConfig on every call, so only the last loaded tree is held by
  // the fixture and later checks on root see the configuration given to the latest StartBridge.
  std::shared_ptr<TreeConfig> Config(const std::string& systems) {
    root = std::make_shared<Orx::Service::LocalConfig::LocalConfig>();
    root->LoadFromString("<Orx>" + systems + "</Orx>");
    return root->GetChild("Orx");
  }

  // Records the "Type" attributes it was given, in LHS, RHS order.
  StreamingBridge::FactoryMaker Maker() {
    // The pair is recorded before the throw or null return, so even a refused build leaves an
    // entry in made. An empty made therefore proves the bridge rejected the config before calling
    // the maker. Every successful build yields a FakeFactory with a Kyx layout on the left and Jov
    // on the right, whatever types were recorded.
    return [this](std::shared_ptr<TreeConfig> lhs, std::shared_ptr<TreeConfig> rhs,
                  std::shared_ptr<IPriorityScheduler> s) -> std::shared_ptr<StreamingServerFactory> {
      made.push_back(lhs->GetAttribute("Type") + "," + rhs->GetAttribute("Type"));
      if (failNext) throw std::runtime_error("broken");
      if (refuseNext) return nullptr;
      return std::make_shared<FakeFactory>(Layout::Kyx, Layout::Jov, s);
    };
  }

  LogCapture log;
  std::shared_ptr<TreeConfig> root;
  // One scheduler and one sender are shared by every StartBridge call in a test.
  std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
  std::shared_ptr<RecordingSender> sender = std::make_shared<RecordingSender>();
  std::vector<std::string> made;
  bool refuseNext = false;
  bool failNext = false;
};

// Every case must fail before the maker runs. The error is logged, no session manager exists, and
// made stays empty. made is never cleared here, so each emptiness check covers all cases so far.
TEST_F(StreamingBridgeTest, UnusableSystemsSectionsBuildNothing) {
  struct Case { const char* name; std::string xml; const char* error; };
  const Case cases[] = {
      {"no Systems", "", "Could not find Systems section in config file!"},
      {"one System", "<Systems>" + System("KYX") + "</Systems>",
       "Did not find the correct number of systems in the config file!"},
      {"three", "<Systems>" + System("KYX") + System("JOV") + System("QOM") + "</Systems>",
       "Did not find the correct number of systems in the config file!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamingBridge bridge(Maker());
    bridge.StartBridge(Config(c.xml), scheduler, sender);
    EXPECT_TRUE(log.Contains(LogLevel_Error, c.error));
    EXPECT_FALSE(bridge.GetSessionManager());
    EXPECT_TRUE(made.empty());
  }
}

// Only the first System's flag decides the order handed to the maker. TRUE or true on the first
// node gives "JOV,KYX", while a flag on the second node alone is ignored.
TEST_F(StreamingBridgeTest, OnlyTheFirstSystemsTarvixFlagSwapsTheSides) {
  struct Case { const char* first; const char* second; const char* want; };
  const Case cases[] = {{"<TarvixSystem>TRUE</TarvixSystem>", "", "JOV,KYX"},
                        {"", "<TarvixSystem>TRUE</TarvixSystem>", "KYX,JOV"},
                        {"<TarvixSystem>true</TarvixSystem>", "<TarvixSystem>TRUE</TarvixSystem>", "JOV,KYX"},
                        {"", "", "KYX,JOV"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + "|" + c.second);
    made.clear();
    StreamingBridge bridge(Maker());
    auto config = Config("<Systems>" + System("KYX", c.first) + System("JOV", c.second) + "</Systems>");
    bridge.StartBridge(config, scheduler, sender);
    // Exactly one build per start, counted from the clear at the top of the case.
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0], c.want);
    EXPECT_TRUE(bridge.GetSessionManager());
  }
  // The first node's missing flag is written back.
  EXPECT_EQ(root->GetChild("Orx.Systems")->GetChildren("System")[0]->GetRequired<std::string>("TarvixSystem"),
            "FALSE");
}

// One bridge is built first and its session manager is kept as running. Every bad config that
// follows must log its error, never reach the maker, and leave that same pointer in place. The
// cases show that ports 70000, 0, -1 and "x" are all refused, and the message quotes the value
// held. A TarvixSystem made only of spaces is reported as holding "".
TEST_F(StreamingBridgeTest, MissingRequiredSettingKeepsTheRunningBridge) {
  StreamingBridge bridge(Maker());
  bridge.StartBridge(Config("<Systems>" + System("KYX") + System("JOV") + "</Systems>"), scheduler, sender);
  const auto running = bridge.GetSessionManager();
  ASSERT_TRUE(running);
  struct Case { const char* name; std::string xml; const char* text; };
  const Case cases[] = {
      {"no Key", "<Systems>" + System("KYX", "", false) + System("JOV") + "</Systems>",
       "The LHS system has no usable \"Key\" setting"},
      {"no port", "<Systems>" + System("KYX") + System("JOV", "", true, false) + "</Systems>",
       "The RHS system has no usable \"AudioReceivePort\" setting"},
      {"bad port", "<Systems>" + System("KYX", "<AudioReceivePort>70000</AudioReceivePort>", true, false) +
                       System("JOV") + "</Systems>",
       "The LHS system has no usable \"AudioReceivePort\" setting"},
      // Port 0 would listen on a random port the gateway never learns: refused as -1 is.
      {"port 0", "<Systems>" + System("KYX", "<AudioReceivePort>0</AudioReceivePort>", true, false) + System("JOV") +
                     "</Systems>",
       "The LHS system has no usable \"AudioReceivePort\" setting: \"AudioReceivePort\" holds \"0\""},
      {"port -1", "<Systems>" + System("KYX") + System("JOV", "<AudioReceivePort>-1</AudioReceivePort>", true, false) +
                      "</Systems>",
       "The RHS system has no usable \"AudioReceivePort\" setting: \"AudioReceivePort\" holds \"-1\""},
      {"empty Key", "<Systems>" + System("KYX", "<Key/>", false) + System("JOV") + "</Systems>",
       "The LHS system has no usable \"Key\" setting: \"Key\" holds \"\""},
      {"port not a number", "<Systems>" + System("KYX") + System("JOV", "<AudioReceivePort>x</AudioReceivePort>", true, false) + "</Systems>",
       "The RHS system has no usable \"AudioReceivePort\" setting: \"AudioReceivePort\" holds \"x\""},
      // An empty flag is no value at all: the sides cannot be told apart.
      {"empty TarvixSystem", "<Systems>" + System("KYX", "<TarvixSystem/>") + System("JOV") + "</Systems>",
       "Unusable setting \"TarvixSystem\" holds \"\""},
      {"TarvixSystem of spaces", "<Systems>" + System("KYX", "<TarvixSystem>  </TarvixSystem>") + System("JOV") + "</Systems>",
       "Unusable setting \"TarvixSystem\" holds \"\""},
  };
  // made is cleared per case, so each case alone must stop the build before the maker is called.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    made.clear();
    bridge.StartBridge(Config(c.xml), scheduler, sender);
    EXPECT_TRUE(log.Contains(LogLevel_Error, c.text));
    EXPECT_TRUE(made.empty());
    EXPECT_EQ(bridge.GetSessionManager(), running);
  }
}

// A maker returning null leaves GetFactory empty but keeps the earlier sessions. A maker that
// throws is caught and its message is logged after "from the config file: ", again keeping the
// running session manager. refuseNext is cleared first because the maker checks failNext before
// refuseNext.
TEST_F(StreamingBridgeTest, UnrecognisedTypesOrAFailingFactoryKeepTheSessions) {
  StreamingBridge bridge(Maker());
  auto config = Config("<Systems>" + System("KYX") + System("JOV") + "</Systems>");
  bridge.StartBridge(config, scheduler, sender);
  const auto running = bridge.GetSessionManager();
  refuseNext = true;
  bridge.StartBridge(config, scheduler, sender);
  EXPECT_FALSE(bridge.GetFactory());
  EXPECT_EQ(bridge.GetSessionManager(), running);
  refuseNext = false;
  failNext = true;
  bridge.StartBridge(config, scheduler, sender);
  EXPECT_TRUE(log.Contains(LogLevel_Error, "Could not build the bridge from the config file:  broken"));
  EXPECT_EQ(bridge.GetSessionManager(), running);
}

// A call that arrives before any StartBridge is logged at debug and dropped. After the first
// start, the same group call opens one session. A second StartBridge with the same config yields a
// manager with zero sessions, and the call then opens a session again.
TEST_F(StreamingBridgeTest, CallsBeforeTheFirstStartAreDroppedAndARebuildDropsSessions) {
  StreamingBridge bridge(Maker());
  auto call = MakeCall(msgs::EnumCallType_GroupCall, Side(FakeFactory::kLhsKey, 1, 9), Side(FakeFactory::kRhsKey, 2, 9));
  bridge.HandleCallMessage(call);
  EXPECT_TRUE(log.Contains(LogLevel_Debug, "Dropping a call message: the bridge has not been built yet"));

  auto config = Config("<Systems>" + System("KYX") + System("JOV") + "</Systems>");
  bridge.StartBridge(config, scheduler, sender);
  bridge.HandleCallMessage(call);
  EXPECT_EQ(bridge.GetSessionManager()->SessionCount(), 1u);
  bridge.StartBridge(config, scheduler, sender);
  EXPECT_EQ(bridge.GetSessionManager()->SessionCount(), 0u);
  bridge.HandleCallMessage(call);
  EXPECT_EQ(bridge.GetSessionManager()->SessionCount(), 1u);
}

}  // namespace
