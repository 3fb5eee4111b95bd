// Who may speak for an id, alone, on plain ids, addresses and a test clock:
// every kind of datagram at every kind of node, from the address that may
// speak for it and from another; then what a hostile address sends over time.

#include "connectivity/client/routing/SpeakerCheck.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "connectivity/client/routing/Silence.h"

namespace Orx::Zyl {
namespace {

using std::chrono::milliseconds;
using Kind = SpeakerCheck::Kind;
using Node = SpeakerCheck::Node;
using Port = SpeakerCheck::Port;
using Verdict = SpeakerCheck::Verdict;
using Claim = SpeakerCheck::Claim;
using TimePoint = SpeakerCheck::TimePoint;

constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }

const TimePoint kStart{};
TimePoint At(milliseconds offset) { return kStart + offset; }

// The node: a device of site 5 at 10.0.5.1, following the intermediary at
// 10.0.0.1 and the redundant one of server 3 at 10.0.0.3 (base port 7000).
constexpr DeviceId kLocal = MakeDeviceId(5, 1, 1, 0);
constexpr uint32_t kOwn = Ip(10, 0, 5, 1);
constexpr uint16_t kBase = 61000;
constexpr uint16_t kZyl = kBase + 1;
constexpr uint32_t kIntermediary = Ip(10, 0, 0, 1);
constexpr uint32_t kRedundant = Ip(10, 0, 0, 3);
constexpr uint32_t kAttacker = Ip(10, 9, 9, 9);
constexpr uint16_t kPeerPort = 50001;

constexpr DeviceId kPrimaryId = MakeDeviceId(0, 1, 0, 0);
constexpr DeviceId kSitePeer = MakeDeviceId(5, 1, 2, 0);  // a repeater of the node's own site
constexpr DeviceId kOtherAgent = MakeDeviceId(7, 1, 1, 0);
constexpr uint32_t kOtherSiteAt = Ip(10, 0, 7, 1);
constexpr DeviceId kNewAgent = MakeDeviceId(8, 1, 1, 0);
constexpr uint32_t kNewSiteAt = Ip(10, 0, 8, 1);
constexpr DeviceId kDevice = MakeDeviceId(0, 2, 1, 0);
constexpr uint32_t kDeviceAt = Ip(10, 0, 9, 1);
constexpr DeviceId kAlternate = MakeDeviceId(0, 4, 0, 0);
constexpr uint32_t kAlternateAt = Ip(10, 0, 0, 4);

struct Fixture {
  explicit Fixture(Node node) : speakers(kLocal, kOwn, kZyl, kIntermediary, redundant, kSilentAfter) {
    redundant.Add(3, kRedundant, 7000);
    speakers.Configure(node, kOwn, kSilentAfter);
    // Site 7 and the device have been heard from their addresses.
    speakers.HeardSite(SiteBitsOf(kOtherAgent), kOtherSiteAt, kStart);
    speakers.HeardDevice(kDevice, kDeviceAt, kStart);
  }
  RedundancyTable redundant;
  SpeakerCheck speakers;
};

Claim Row(Kind kind, DeviceId id, uint32_t named = 0, uint16_t basePort = 0) {
  Claim claim(kind, id, {{named, id}});
  claim.basePort = basePort;
  return claim;
}

Claim Answer(DeviceId id, uint32_t known) {
  Claim claim(Kind::kAnswer, id);
  claim.known = known;
  return claim;
}

const char* Name(Verdict v) {
  static const char* const kNames[] = {"taken",         "echo",           "not this node", "not an intermediary",
                                       "not in the plan", "heard elsewhere", "names another", "not where known",
                                       "no room"};
  return kNames[static_cast<int>(v)];
}

// Every kind of datagram, at each kind of node, from the address that may
// speak for it and from another (an address the datagram may even name).
TEST(SpeakerCheckTest, EveryKindAtEveryNodeFromTheAddressThatMaySpeakAndFromAnother) {
  struct Case {
    const char* name;
    std::vector<Node> nodes;
    Claim claim;
    uint32_t may;         // an address that may speak for it
    Verdict fromMay;      // what it gets from there
    uint32_t other;       // another address
    Verdict fromOther;    // what it gets from there
    Port port = Port::kZyl;
    uint16_t mayPort = kPeerPort;
  };
  const std::vector<Node> all = {Node::kApplication, Node::kRepeater, Node::kIntermediary};
  const Case cases[] = {
      {"the node's own row, come back from its own broadcast", all, Row(Kind::kDeviceRow, kLocal, kOwn), kOwn,
       Verdict::kEcho, kAttacker, Verdict::kNotThisNode},
      {"a list under the node's own id", all, Claim(Kind::kList, kLocal, {{kAttacker, kLocal}}),
       LoopbackAddress(), Verdict::kEcho, kAttacker, Verdict::kNotThisNode},
      {"a role notification or alarm for the node, from its own equipment", all, Claim(Kind::kLocal, kLocal),
       LoopbackAddress(), Verdict::kTaken, kAttacker, Verdict::kNotThisNode},
      {"the node's own equipment at its own address", all, Claim(Kind::kLocal, kLocal), kOwn, Verdict::kTaken,
       kIntermediary, Verdict::kNotThisNode},
      {"the intermediary's role assignment", all, Claim(Kind::kRoleAssignment, kPrimaryId), kIntermediary,
       Verdict::kTaken, kAttacker, Verdict::kNotAnIntermediary},
      {"a redundant intermediary's role assignment", all, Claim(Kind::kRoleAssignment, MakeDeviceId(0, 3, 0, 1)),
       kRedundant, Verdict::kTaken, kOtherSiteAt, Verdict::kNotAnIntermediary},
      {"a role assignment a site's id claims", all, Claim(Kind::kRoleAssignment, kOtherAgent), kIntermediary,
       Verdict::kTaken, kOtherSiteAt, Verdict::kNotAnIntermediary},
      {"the intermediary's activation of itself", all, Claim(Kind::kRoleAssignment, kLocal), LoopbackAddress(),
       Verdict::kTaken, kIntermediary, Verdict::kNotThisNode},
      {"a system list, naming the sender in its rows", all,
       Claim(Kind::kList, kPrimaryId, {{kAttacker, kPrimaryId}}), kIntermediary, Verdict::kTaken, kAttacker,
       Verdict::kNotAnIntermediary},
      {"a system list from a redundant intermediary", all, Claim(Kind::kList, MakeDeviceId(0, 3, 0, 1)), kRedundant,
       Verdict::kTaken, kAttacker, Verdict::kNotAnIntermediary},
      {"a repeater's list of the own site, at a repeater: the site's address plan", {Node::kRepeater},
       Claim(Kind::kList, kSitePeer, {{kAttacker, kSitePeer}}), RepeaterAddress(kOwn, kSitePeer), Verdict::kTaken,
       kAttacker, Verdict::kNotInThePlan},
      {"the same from the site's address", {Node::kRepeater}, Claim(Kind::kList, kSitePeer), kOwn, Verdict::kTaken,
       kOtherSiteAt, Verdict::kNotInThePlan},
      {"a list of the own site elsewhere: its rows name its sender", {Node::kApplication, Node::kIntermediary},
       Claim(Kind::kList, kSitePeer, {{Ip(10, 0, 5, 2), kSitePeer}}), Ip(10, 0, 5, 2), Verdict::kTaken, kOwn,
       Verdict::kNamesAnother},
      {"a new site's list, from its agent row's address", all,
       Claim(Kind::kList, kNewAgent, {{kNewSiteAt, kNewAgent}}), kNewSiteAt, Verdict::kTaken, kAttacker,
       Verdict::kNamesAnother},
      {"a new site's list, from its agent's repeater address", all,
       Claim(Kind::kList, kNewAgent, {{kNewSiteAt, kNewAgent}}), RepeaterAddress(kNewSiteAt, kNewAgent),
       Verdict::kTaken, kAttacker, Verdict::kNamesAnother},
      {"a new site's list naming no address", all, Claim(Kind::kList, kNewAgent), kNewSiteAt, Verdict::kNamesAnother,
       kAttacker, Verdict::kNamesAnother},
      {"a site heard from its address: its lists need name nothing", all, Claim(Kind::kList, kOtherAgent),
       kOtherSiteAt, Verdict::kTaken, kAttacker, Verdict::kHeardElsewhere},
      {"a site heard from its address, named by the other", all,
       Claim(Kind::kList, MakeDeviceId(7, 2, 2, 0), {{kAttacker, MakeDeviceId(7, 2, 2, 0)}}), kOtherSiteAt,
       Verdict::kTaken, kAttacker, Verdict::kHeardElsewhere},
      {"a device heard from its address", all, Row(Kind::kDeviceRow, kDevice, kAttacker), kDeviceAt,
       Verdict::kTaken, kAttacker, Verdict::kHeardElsewhere},
      {"a new device: the first address claims it", all, Row(Kind::kDeviceRow, MakeDeviceId(0, 2, 2, 0), kAttacker),
       kNewSiteAt, Verdict::kTaken, kAttacker, Verdict::kTaken},
      {"a device row of the own site, at a repeater: the site's address plan", {Node::kRepeater},
       Row(Kind::kDeviceRow, kSitePeer, kOwn), RepeaterAddress(kOwn, kSitePeer), Verdict::kTaken, kAttacker,
       Verdict::kNotInThePlan},
      {"the same naming another address, from the plan's", {Node::kRepeater},
       Row(Kind::kDeviceRow, kSitePeer, kAttacker), kOwn, Verdict::kNamesAnother, RepeaterAddress(kOwn, kSitePeer),
       Verdict::kNamesAnother},
      {"a version-0 row naming the site's address, where its roles are released, at a repeater", {Node::kRepeater},
       Row(Kind::kAddressedRow, kSitePeer, kOwn), RepeaterAddress(kOwn, kSitePeer), Verdict::kTaken, kAttacker,
       Verdict::kNotInThePlan},
      {"a version-0 row naming another address, from the plan's", {Node::kRepeater},
       Row(Kind::kAddressedRow, kSitePeer, kAttacker), kOwn, Verdict::kNamesAnother, kAttacker,
       Verdict::kNotInThePlan},
      {"the same elsewhere, where its address is not used", {Node::kApplication, Node::kIntermediary},
       Row(Kind::kAddressedRow, kSitePeer, Ip(10, 0, 5, 2)), Ip(10, 0, 5, 2), Verdict::kTaken, kAttacker,
       Verdict::kTaken},
      {"an alternate intermediary's row, answered where it names, at an intermediary", {Node::kIntermediary},
       Row(Kind::kAlternateRow, kAlternate, kAlternateAt, 7000), kAlternateAt, Verdict::kTaken, kAttacker,
       Verdict::kNamesAnother},
      {"a known redundant intermediary's row: from its known address only", {Node::kIntermediary},
       Row(Kind::kAlternateRow, MakeDeviceId(0, 3, 0, 1), kAttacker, 7000), kRedundant, Verdict::kTaken, kAttacker,
       Verdict::kNotAnIntermediary},
      {"an alternate's row where it is not answered", {Node::kApplication, Node::kRepeater},
       Row(Kind::kAlternateRow, kAlternate, kAlternateAt, 7000), kAlternateAt, Verdict::kTaken, kAttacker,
       Verdict::kTaken},
      {"an answer, from where the node's tables put its source", all, Answer(kDevice, kDeviceAt), kDeviceAt,
       Verdict::kTaken, kAttacker, Verdict::kNotWhereKnown},
      {"an answer from a source the node does not know", all, Answer(kDevice, 0), kDeviceAt,
       Verdict::kNotWhereKnown, kAttacker, Verdict::kNotWhereKnown},
      {"at the routing port, the node's own list from its manager", all,
       Claim(Kind::kList, kLocal), LoopbackAddress(), Verdict::kTaken, LoopbackAddress(), Verdict::kNotThisNode,
       Port::kRouting, kZyl},
      {"at the routing port, a system list", all, Claim(Kind::kList, kPrimaryId), kIntermediary, Verdict::kTaken,
       kAttacker, Verdict::kNotAnIntermediary, Port::kRouting},
      {"at the routing port, a site heard from its address", all, Claim(Kind::kList, kOtherAgent, {{kAttacker, kOtherAgent}}),
       kOtherSiteAt, Verdict::kTaken, kAttacker, Verdict::kHeardElsewhere, Port::kRouting},
      {"at the routing port, a gateway's client list", all, Answer(kDevice, kDeviceAt), kDeviceAt, Verdict::kTaken,
       kAttacker, Verdict::kNotWhereKnown, Port::kRouting},
  };
  for (const Case& c : cases) {
    for (const Node node : c.nodes) {
      SCOPED_TRACE(std::string(c.name) + ", node kind " + std::to_string(static_cast<int>(node)));
      Fixture f(node);
      const auto now = At(milliseconds(1000));
      const Verdict fromMay = f.speakers.MaySpeak(c.claim, c.port, c.may, c.mayPort, now).verdict;
      const Verdict fromOther = f.speakers.MaySpeak(c.claim, c.port, c.other, kPeerPort, now).verdict;
      EXPECT_STREQ(Name(fromMay), Name(c.fromMay));
      EXPECT_STREQ(Name(fromOther), Name(c.fromOther));
      // Asking changes nothing: the same questions, the same answers.
      EXPECT_EQ(f.speakers.MaySpeak(c.claim, c.port, c.other, kPeerPort, now).verdict, fromOther);
      EXPECT_EQ(f.speakers.Remembered(), 2u);
      // Every refusal has its reason for the Warning.
      if (fromOther != Verdict::kTaken && fromOther != Verdict::kEcho) {
        EXPECT_FALSE(f.speakers.Reason(c.claim, f.speakers.MaySpeak(c.claim, c.port, c.other, kPeerPort, now)).empty());
      }
    }
  }
}

// A site or device keeps the address it is heard from while it refreshes:
// another address is refused up to SilentAfter() since it was last heard,
// and may take the id over (if the datagram names it) from the next
// millisecond on; every refusal came before anything was noted.
TEST(SpeakerCheckTest, AnIdKeepsItsAddressUntilSilentThere) {
  static_assert(kSilentAfter == milliseconds(11000));
  struct Case {
    const char* name;
    milliseconds sinceHeard;
    Verdict attack;
  };
  const Case cases[] = {
      {"one list lost, the next on time", 2 * kRefreshPeriod, Verdict::kHeardElsewhere},
      {"at SilentAfter", kSilentAfter, Verdict::kHeardElsewhere},
      {"1 ms after SilentAfter", kSilentAfter + milliseconds(1), Verdict::kTaken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(Node::kIntermediary);
    const Claim site(Kind::kList, kOtherAgent, {{kAttacker, kOtherAgent}});
    const Claim device = Row(Kind::kDeviceRow, kDevice, kAttacker);
    EXPECT_EQ(f.speakers.MaySpeak(site, Port::kZyl, kAttacker, kPeerPort, At(c.sinceHeard)).verdict, c.attack);
    EXPECT_EQ(f.speakers.MaySpeak(device, Port::kZyl, kAttacker, kPeerPort, At(c.sinceHeard)).verdict, c.attack);
  }
  // Taken over, the id is the new address's: the old one is now "elsewhere".
  Fixture f(Node::kApplication);
  const auto later = At(kSilentAfter + milliseconds(1));
  f.speakers.HeardDevice(kDevice, kAttacker, later);
  EXPECT_EQ(f.speakers.MaySpeak(Row(Kind::kDeviceRow, kDevice), Port::kZyl, kDeviceAt, kPeerPort, later).verdict,
            Verdict::kHeardElsewhere);
  // A site whose own address gave its place up is anyone's again at once.
  f.speakers.ForgetSite(SiteBitsOf(kOtherAgent));
  EXPECT_EQ(f.speakers.MaySpeak(Claim(Kind::kList, kOtherAgent, {{kAttacker, kOtherAgent}}), Port::kZyl, kAttacker,
                                kPeerPort, kStart)
                .verdict,
            Verdict::kTaken);
}

// A list from another node speaks for its own site's devices only; an
// intermediary's for any.
TEST(SpeakerCheckTest, ASitesListCarriesItsOwnSitesRowsOnly) {
  EXPECT_TRUE(SpeakerCheck::ListMayCarry(kOtherAgent, MakeDeviceId(7, 3, 4, 1)));
  EXPECT_FALSE(SpeakerCheck::ListMayCarry(kOtherAgent, MakeDeviceId(8, 1, 1, 0)));
  EXPECT_FALSE(SpeakerCheck::ListMayCarry(kOtherAgent, kDevice));
  EXPECT_FALSE(SpeakerCheck::ListMayCarry(kOtherAgent, kLocal));
  EXPECT_TRUE(SpeakerCheck::ListMayCarry(kPrimaryId, kOtherAgent));
  EXPECT_TRUE(SpeakerCheck::ListMayCarry(kPrimaryId, kDevice));
}

// Fault: a site's list from another address, every 0.5 s for a minute
// beside its agent's every period, with or without its real agent row,
// took or held the site. Its agent is the only address that speaks for it.
TEST(SpeakerCheckTest, ASiteItsAgentRefreshesIsItsAgentsWhateverAnotherAddressSends) {
  Fixture f(Node::kApplication);
  const DeviceId agent = MakeDeviceId(9, 1, 1, 0);
  const Claim genuine(Kind::kList, agent, {{kNewSiteAt, agent}});
  const Claim attacks[] = {Claim(Kind::kList, agent, {{kNewSiteAt, agent}}), Claim(Kind::kList, agent),
                           Claim(Kind::kList, agent, {{kAttacker, agent}}),
                           Claim(Kind::kList, MakeDeviceId(9, 2, 3, 0), {{kAttacker, MakeDeviceId(9, 2, 3, 0)}})};
  const milliseconds period = kRefreshPeriod + milliseconds(20);
  const milliseconds first{1000};
  milliseconds nextRefresh = first;
  for (milliseconds now{0}; now < milliseconds(60000); now += milliseconds(500)) {
    if (now >= nextRefresh) {
      ASSERT_TRUE(f.speakers.MaySpeak(genuine, Port::kZyl, kNewSiteAt, kPeerPort, At(now)).Taken()) << now.count();
      f.speakers.HeardSite(SiteBitsOf(agent), kNewSiteAt, At(now));
      nextRefresh += period;
    }
    for (const Claim& attack : attacks) {
      const Verdict got = f.speakers.MaySpeak(attack, Port::kZyl, kAttacker, kPeerPort, At(now)).verdict;
      // Before the agent is first heard, only a list naming the attacker is its to take (the first claim).
      const bool unheard = now < first;
      const bool namesAttacker = !attack.names.empty() && attack.names.front().address == kAttacker;
      EXPECT_EQ(got, unheard ? (namesAttacker ? Verdict::kTaken : Verdict::kNamesAnother) : Verdict::kHeardElsewhere)
          << now.count();
    }
  }
}

// The remembered addresses are bounded: a new id finds room only where a
// remembered one is silent, and then takes the longest silent's.
TEST(SpeakerCheckTest, TheMemoryIsBoundedAndASilentIdGivesItsRoom) {
  RedundancyTable redundant;
  SpeakerCheck speakers(kLocal, kOwn, kZyl, kIntermediary, redundant, kSilentAfter);
  for (uint32_t n = 0; n < SpeakerCheck::kMaxClaims; ++n)
    speakers.HeardDevice(n + 1, kAttacker, At(milliseconds(n < 10 ? 0 : 1000)));
  ASSERT_EQ(speakers.Remembered(), SpeakerCheck::kMaxClaims);
  const Claim fresh = Row(Kind::kDeviceRow, MakeDeviceId(1, 1, 1, 0));
  EXPECT_EQ(speakers.MaySpeak(fresh, Port::kZyl, kDeviceAt, kPeerPort, At(kSilentAfter)).verdict, Verdict::kNoRoom);
  // Known ids are still answered.
  EXPECT_TRUE(speakers.MaySpeak(Row(Kind::kDeviceRow, 5), Port::kZyl, kAttacker, kPeerPort, At(kSilentAfter)).Taken());
  const auto later = At(kSilentAfter + milliseconds(1));
  ASSERT_TRUE(speakers.MaySpeak(fresh, Port::kZyl, kDeviceAt, kPeerPort, later).Taken());
  speakers.HeardDevice(fresh.id, kDeviceAt, later);
  EXPECT_EQ(speakers.Remembered(), SpeakerCheck::kMaxClaims);
  // The longest silent (device 1) gave its room: another address may take it now.
  EXPECT_TRUE(speakers.MaySpeak(Row(Kind::kDeviceRow, 1), Port::kZyl, kDeviceAt, kPeerPort, later).Taken());
  EXPECT_EQ(speakers.MaySpeak(Row(Kind::kDeviceRow, 11), Port::kZyl, kDeviceAt, kPeerPort, later).verdict,
            Verdict::kHeardElsewhere);
}

}  // namespace
}  // namespace Orx::Zyl
