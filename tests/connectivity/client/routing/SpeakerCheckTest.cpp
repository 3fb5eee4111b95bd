// Who may speak for an id, alone, on plain ids, addresses and a test clock.
// First one table generated from its axes (every datagram kind the codec
// knows, every class of id, the contents a sender writes, both ports, every
// node kind, every sender), each case checked against an oracle written
// apart from the door, from the rules as the README states them; then what a
// hostile address sends over time, and the bounds.

#include "connectivity/client/routing/SpeakerCheck.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "connectivity/client/routing/Silence.h"
#include "connectivity/client/socket/SocketLog.h"
#include "connectivity/codec/DecodePdu.h"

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

const TimePoint kEpoch{};
const TimePoint kNow = kEpoch + milliseconds(100000);

// The node: device 5/1/1 at 10.0.5.1 (at a repeater, its site's address), on
// its ZYL port; started with the intermediary at 10.0.0.1 and the redundant
// one of server 3 at 10.0.0.3.
constexpr DeviceId kLocal = MakeDeviceId(5, 1, 1, 0);
constexpr uint32_t kOwn = Ip(10, 0, 5, 1);
constexpr uint16_t kZyl = 61001;
constexpr uint16_t kPeerPort = 50001;
constexpr uint32_t kIntermediary = Ip(10, 0, 0, 1);
constexpr uint32_t kRedundant = Ip(10, 0, 0, 3);
constexpr uint8_t kRedundantServer = 3;

// What the node knows, before any case is asked: its intermediary's lists
// (trusted), sites and devices it heard, and some heard long ago.
constexpr DeviceId kPrimaryId = MakeDeviceId(0, 1, 0, 0);   // the lists' source
constexpr DeviceId kAlternateId = MakeDeviceId(0, 3, 0, 0);  // listed with its alternate bit
constexpr DeviceId kOnRedundantServer = MakeDeviceId(0, 3, 2, 0);  // a device on the redundant's server
constexpr DeviceId kUnknownAlternate = MakeDeviceId(0, 4, 0, 0);
constexpr DeviceId kSitePeer = MakeDeviceId(5, 1, 2, 0);  // of the node's own site
constexpr DeviceId kHeardSiteAgent = MakeDeviceId(7, 1, 1, 0);
constexpr uint32_t kHeardSiteBase = Ip(10, 0, 7, 0);
constexpr DeviceId kListedSiteAgent = MakeDeviceId(6, 1, 3, 0);
constexpr uint32_t kListedSiteBase = Ip(10, 0, 6, 0);
constexpr DeviceId kNewSiteAgent = MakeDeviceId(8, 1, 1, 0);
constexpr DeviceId kSilentSiteAgent = MakeDeviceId(9, 1, 1, 0);
constexpr uint32_t kSilentSiteBase = Ip(10, 0, 9, 0);
constexpr DeviceId kHeardDevice = MakeDeviceId(0, 2, 1, 0);
constexpr uint32_t kHeardDeviceAt = Ip(10, 0, 20, 1);
constexpr DeviceId kListedDevice = MakeDeviceId(0, 2, 2, 0);
constexpr uint32_t kListedDeviceAt = Ip(10, 0, 20, 2);
constexpr DeviceId kNewDevice = MakeDeviceId(0, 2, 3, 0);
constexpr DeviceId kBridgeOfASite = MakeDeviceId(13, 2, 5, 0);  // a device whose id holds a site's bits
constexpr uint32_t kBridgeAt = Ip(10, 0, 20, 5);
constexpr DeviceId kSilentDevice = MakeDeviceId(0, 2, 4, 0);
constexpr uint32_t kSilentDeviceAt = Ip(10, 0, 20, 4);
constexpr uint32_t kAttacker = Ip(10, 9, 9, 9);
constexpr uint32_t kOther = Ip(10, 9, 9, 10);

// The rows of the test's trusted lists, and their description.
struct TrustedRow {
  DeviceId id;
  uint32_t type;
  uint32_t address;
  bool alternate;
};
struct TrustedList {
  std::vector<TrustedRow> rows;
};
struct TrustedTraits {
  using Row = TrustedRow;
  using List = TrustedList;
  static std::size_t RowCount(const List& list) { return list.rows.size(); }
  static const Row& RowAt(const List& list, std::size_t i) { return list.rows[i]; }
  static DeviceId IdOf(const Row& row) { return row.id; }
  static uint32_t Address(const Row& row) { return row.address; }
  static uint32_t DeviceType(const Row& row) { return row.type; }
  static bool StaticBit(const Row& row, int bit) { return bit == kStaticAlternateIntermediary && row.alternate; }
};

struct Fixture {
  explicit Fixture(Node node) : speakers(kLocal, kOwn, kZyl, kIntermediary, redundant, kSilentAfter) {
    redundant.Add(kRedundantServer, kRedundant, 7000);
    speakers.Configure(node, kOwn, kSilentAfter);
    speakers.HeardSite(SiteBitsOf(kSilentSiteAgent), kSilentSiteBase, kSilentSiteBase, kEpoch);
    speakers.HeardDevice(kSilentDevice, kSilentDeviceAt, kEpoch);
    const TimePoint recently = kNow - milliseconds(1000);
    speakers.Trust<TrustedTraits>(TrustedList{{{kListedDevice, 3, kListedDeviceAt, false},
                                               {kAlternateId, 7, kRedundant, true},
                                               {kLocal, 10, kOwn, false}}},
                                  4, kPrimaryId, kIntermediary, recently);
    speakers.Trust<TrustedTraits>(TrustedList{{{SiteBitsOf(kListedSiteAgent), 0, kListedSiteBase, false}}}, 5,
                                  kPrimaryId, kIntermediary, recently);
    speakers.HeardSite(SiteBitsOf(kHeardSiteAgent), kHeardSiteBase, kHeardSiteBase, recently);
    speakers.HeardDevice(kHeardDevice, kHeardDeviceAt, recently);
    speakers.HeardDevice(kBridgeOfASite, kBridgeAt, recently);
  }
  RedundancyTable redundant;
  SpeakerCheck speakers;
};

// ------------------------------------------------------------------ oracle
// Written from the README's rules, apart from the door: for a datagram it
// names the addresses that may send it, and those whose refusal is quiet.

struct World {
  Node node;
  // A site's plan base or a device's address, as heard or listed (0: none
  // within the silence).
  static uint32_t SiteBase(DeviceId id) {
    switch (SiteIdOf(id)) {
      case 6:
        return kListedSiteBase;
      case 7:
        return kHeardSiteBase;
      default:
        return 0;  // new, or silent (site 9)
    }
  }
  static uint32_t DeviceAt(DeviceId id) {
    if (id == kHeardDevice) return kHeardDeviceAt;
    if (id == kListedDevice) return kListedDeviceAt;
    if (id == kBridgeOfASite) return kBridgeAt;
    return 0;  // new, or silent
  }
  static uint32_t PinnedAt(DeviceId id) {
    if (id == kPrimaryId) return kIntermediary;
    if (id == kAlternateId) return kRedundant;
    return 0;
  }
};

enum class Expect { kTaken, kQuiet, kWarned };
const char* Name(Expect e) { return e == Expect::kTaken ? "taken" : e == Expect::kQuiet ? "quiet" : "warned"; }

bool OwnHost(const World& w, uint32_t from) {
  return from == LoopbackAddress() || from == kOwn ||
         (w.node == Node::kRepeater && from == RepeaterAddress(kOwn, kLocal));
}

bool Follows(uint32_t from) { return from == kIntermediary || from == kRedundant; }

// Whether a name of the claim gives the sender's address (a repeater's,
// derived from the row address and its id) and, when a base is asked for,
// that base.
bool NamesSender(const Claim& claim, uint32_t from, uint32_t base = 0) {
  for (const SpeakerCheck::Named& n : claim) {
    const bool sends = n.address != 0 && (from == n.address || from == RepeaterAddress(n.address, n.id));
    if (sends && (base == 0 || n.address == base)) return true;
  }
  return false;
}

Expect SiteListRule(const World& w, const Claim& claim, Port port, uint32_t from) {
  const DeviceId site = SiteBitsOf(claim.id);
  if (site == 0) return Expect::kWarned;
  // A repeater's manager has no use for another site's lists; its routing service keeps them.
  if (w.node == Node::kRepeater && site != SiteBitsOf(kLocal) && port == Port::kZyl) return Expect::kQuiet;
  if (w.node == Node::kRepeater && site == SiteBitsOf(kLocal)) {
    return from == kOwn || from == RepeaterAddress(kOwn, claim.id) ? Expect::kTaken : Expect::kWarned;
  }
  // A site's list under a device's id speaks from where that device does.
  if (World::DeviceAt(claim.id) != 0 && from != World::DeviceAt(claim.id)) return Expect::kWarned;
  const uint32_t base = World::SiteBase(claim.id);
  // Heard from its base (the tests' heard site speaks from there), or named by an agent row of its plan.
  if (base != 0) {
    const bool heardThere = SiteIdOf(claim.id) == 7 && from == kHeardSiteBase;
    return heardThere || NamesSender(claim, from, base) ? Expect::kTaken : Expect::kWarned;
  }
  return NamesSender(claim, from) ? Expect::kTaken : Expect::kWarned;
}

Expect Oracle(const World& w, const Claim& claim, uint32_t from, Port port, uint16_t fromPort) {
  if (port == Port::kRouting && fromPort == kZyl && OwnHost(w, from)) return Expect::kTaken;
  const auto only = [](bool ok) { return ok ? Expect::kTaken : Expect::kWarned; };
  switch (claim.kind) {
    case Kind::kRoleNotification:
    case Kind::kAlarm:
      return only(OwnHost(w, from));
    case Kind::kVuzRequest:
      return Expect::kQuiet;
    default:
      break;
  }
  if (claim.id == kLocal) {
    if (claim.kind == Kind::kRoleAssignment && OwnHost(w, from)) return Expect::kTaken;
    return port == Port::kZyl && OwnHost(w, from) ? Expect::kQuiet : Expect::kWarned;
  }
  if (claim.kind == Kind::kVuzResponse || claim.kind == Kind::kClientList)
    return only(claim.known != 0 && from == claim.known);
  const uint32_t pinned = World::PinnedAt(claim.id);
  switch (claim.kind) {
    case Kind::kSystemList:
    case Kind::kAgentsList:
      // An agent relays its intermediary's list to its site under its own id:
      // its site's repeaters take it from the plan, no other node has a use
      // for it, and at a routing port it would be taken for the system list.
      if (SiteBitsOf(claim.id) != 0) {
        if (port == Port::kRouting) return Expect::kWarned;
        if (w.node == Node::kRepeater && SiteBitsOf(claim.id) == SiteBitsOf(kLocal))
          return SiteListRule(w, claim, port, from);
        return Expect::kQuiet;
      }
      [[fallthrough]];
    case Kind::kRoleAssignment:
      if (SiteBitsOf(claim.id) != 0) return Expect::kWarned;
      return only(pinned != 0 ? from == pinned : Follows(from));
    case Kind::kSiteList:
    case Kind::kSiteRoleList:
      return SiteListRule(w, claim, port, from);
    default:
      break;
  }
  // A row.
  if (pinned != 0) return only(from == pinned);
  const uint32_t named = claim.nameCount != 0 ? claim.names[0].address : 0;
  if (w.node == Node::kRepeater) {
    if (SiteBitsOf(claim.id) != SiteBitsOf(kLocal)) return Expect::kQuiet;
    const bool inPlan = from == kOwn || from == RepeaterAddress(kOwn, claim.id);
    const bool namesIt = named == 0 || from == named || from == RepeaterAddress(named, claim.id);
    return only(inPlan && namesIt);
  }
  if (claim.alternate) {
    if (SiteBitsOf(claim.id) != 0) return Expect::kWarned;  // an intermediary's id is of no site
    if (ServerIdOf(claim.id) == kRedundantServer) return only(from == kRedundant);
    if (w.node == Node::kIntermediary && named != from) return Expect::kWarned;
  }
  const uint32_t at = World::DeviceAt(claim.id);
  return only(at == 0 || from == at);
}

// ------------------------------------------------------------------ axes

struct IdClass {
  const char* name;
  DeviceId id;
  uint32_t known;  // where the node's tables put it, for answers
};
const IdClass kIdClasses[] = {
    {"own id", kLocal, 0},
    {"the followed intermediary", kPrimaryId, kIntermediary},
    {"a known redundant intermediary", kAlternateId, kRedundant},
    {"a device on the redundant intermediary's server", kOnRedundantServer, 0},
    {"an unknown alternate", kUnknownAlternate, 0},
    {"a device of the node's own site", kSitePeer, 0},
    {"a site heard", kHeardSiteAgent, 0},
    {"a site its intermediary lists", kListedSiteAgent, 0},
    {"a new site", kNewSiteAgent, 0},
    {"a silent site", kSilentSiteAgent, 0},
    {"a device heard", kHeardDevice, kHeardDeviceAt},
    {"a device its intermediary lists", kListedDevice, kListedDeviceAt},
    {"a new device", kNewDevice, 0},
    {"a device heard, whose id holds a site's bits", kBridgeOfASite, kBridgeAt},
    {"a silent device", kSilentDevice, 0},
};

// What a sender writes besides the id: the address its row (or the list's
// agent row) names.
enum class Names { kNone, kSender, kAnother, kPlanBase };
constexpr Names kNames[] = {Names::kNone, Names::kSender, Names::kAnother, Names::kPlanBase};
const char* Name(Names n) {
  static const char* const kText[] = {"names nothing", "names its sender", "names another", "names its plan's base"};
  return kText[static_cast<int>(n)];
}

std::vector<uint32_t> Senders(DeviceId id) {
  std::set<uint32_t> senders = {LoopbackAddress(), kOwn, RepeaterAddress(kOwn, kLocal), kIntermediary, kRedundant,
                                kHeardSiteBase, kListedSiteBase, kSilentSiteBase, kHeardDeviceAt, kListedDeviceAt,
                                kSilentDeviceAt, kBridgeAt, kAttacker, RepeaterAddress(kOwn, id)};
  for (uint32_t base : {kHeardSiteBase, kListedSiteBase, kSilentSiteBase}) senders.insert(RepeaterAddress(base, id));
  return {senders.begin(), senders.end()};
}

uint32_t PlanBase(DeviceId id) {
  if (SiteIdOf(id) == SiteIdOf(kLocal)) return kOwn;
  const uint32_t base = World::SiteBase(id);
  return base != 0 ? base : (SiteIdOf(id) == 9 ? kSilentSiteBase : kOther);
}

Claim MakeClaim(Kind kind, const IdClass& id, bool alternate, Names names, uint32_t from) {
  Claim claim{kind, id.id};
  claim.alternate = kind == Kind::kRow && alternate;
  claim.known = id.known;
  switch (names) {
    case Names::kNone:
      break;
    case Names::kSender:
      claim.Name(from, id.id);
      break;
    case Names::kAnother:
      claim.Name(kOther, id.id);
      break;
    case Names::kPlanBase:
      claim.Name(PlanBase(id.id), id.id);
      break;
  }
  return claim;
}

// Every opcode the codec decodes has its kind, and no other.
TEST(SpeakerCheckTest, EveryOpcodeTheCodecKnowsHasAKind) {
  for (uint64_t opcode = 0; opcode < 4096; ++opcode) {
    SCOPED_TRACE(opcode);
    EXPECT_EQ(Codec::FindPduClass(opcode) != nullptr, SpeakerCheck::KindOf(opcode).has_value());
  }
}

// The product of the axes, each case against the oracle. A case where the
// door and the oracle disagree names every coordinate.
TEST(SpeakerCheckTest, EveryKindIdContentPortNodeAndSenderAsTheRulesSay) {
  const Node nodes[] = {Node::kApplication, Node::kRepeater, Node::kIntermediary};
  const Port ports[] = {Port::kZyl, Port::kRouting};
  const uint16_t senderPorts[] = {kPeerPort, kZyl};
  std::size_t cases = 0, taken = 0, failures = 0;
  for (const Node node : nodes) {
    Fixture f(node);
    const World world{node};
    const std::size_t remembered = f.speakers.Remembered();
    for (const auto& [opcode, kind] : SpeakerCheck::kKinds) {
      for (const IdClass& id : kIdClasses) {
        for (const bool alternate : {false, true}) {
          if (alternate && kind != Kind::kRow) continue;
          for (const Names names : kNames) {
            for (const uint32_t from : Senders(id.id)) {
              const Claim claim = MakeClaim(kind, id, alternate, names, from);
              for (const Port port : ports) {
                for (const uint16_t fromPort : senderPorts) {
                  ++cases;
                  const SpeakerCheck::Decision d = f.speakers.MaySpeak(claim, port, from, fromPort, kNow);
                  const Expect got = d.Taken() ? Expect::kTaken : d.Quiet() ? Expect::kQuiet : Expect::kWarned;
                  const Expect want = Oracle(world, claim, from, port, fromPort);
                  taken += got == Expect::kTaken;
                  // Every Warning has its reason.
                  const bool reasoned = got != Expect::kWarned || !f.speakers.Reason(claim, d).empty();
                  if (got == want && reasoned) continue;
                  if (++failures > 40) continue;
                  ADD_FAILURE() << "node " << static_cast<int>(node) << ", opcode " << opcode << ", " << id.name
                                << (alternate ? ", alternate bit" : "") << ", " << Name(names) << ", from "
                                << DottedAddress(from).c_str() << ":" << fromPort << " at the "
                                << (port == Port::kZyl ? "ZYL" : "routing") << " port: door " << Name(got)
                                << ", rules " << Name(want) << (reasoned ? "" : ", and no reason");
                }
              }
            }
          }
        }
      }
    }
    // Asking changed nothing.
    EXPECT_EQ(f.speakers.Remembered(), remembered);
  }
  EXPECT_EQ(failures, 0u) << "of " << cases << " cases";
  // The table is no table of refusals only.
  EXPECT_GT(taken, cases / 10);
}

// What a sender writes can only narrow: a known redundant intermediary's id,
// its alternate bit cleared, from another address, is not a new device's row.
TEST(SpeakerCheckTest, AKnownIntermediarysIdIsRefusedFromElsewhereWhateverItsBits) {
  Fixture f(Node::kIntermediary);
  for (const bool alternate : {false, true}) {
    SCOPED_TRACE(alternate);
    Claim row{Kind::kRow, kAlternateId};
    row.alternate = alternate;
    row.Name(kAttacker, kAlternateId);
    EXPECT_EQ(f.speakers.MaySpeak(row, Port::kZyl, kAttacker, kPeerPort, kNow).verdict, Verdict::kNotAnIntermediary);
    EXPECT_TRUE(f.speakers.MaySpeak(row, Port::kZyl, kRedundant, kPeerPort, kNow).Taken());
  }
  // An id the node has not learned yet is a device's until the redundant
  // intermediary's own row from its known address pins it there.
  const DeviceId restarted = MakeDeviceId(0, 3, 0, 1);
  Claim forged{Kind::kRow, restarted};
  forged.Name(kAttacker, restarted);
  ASSERT_TRUE(f.speakers.MaySpeak(forged, Port::kZyl, kAttacker, kPeerPort, kNow).Taken());
  f.speakers.HeardDevice(forged, kAttacker, kNow);
  Claim genuine{Kind::kRow, restarted};
  genuine.alternate = true;
  genuine.Name(kRedundant, restarted);
  ASSERT_TRUE(f.speakers.MaySpeak(genuine, Port::kZyl, kRedundant, kPeerPort, kNow).Taken());
  f.speakers.HeardDevice(genuine, kRedundant, kNow);
  EXPECT_EQ(f.speakers.MaySpeak(forged, Port::kZyl, kAttacker, kPeerPort, kNow).verdict, Verdict::kNotAnIntermediary);
  EXPECT_EQ(f.speakers.SpeaksFrom(restarted), kRedundant);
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
    f.speakers.HeardSite(SiteBitsOf(kHeardSiteAgent), kHeardSiteBase, kHeardSiteBase, kNow);
    f.speakers.HeardDevice(kHeardDevice, kHeardDeviceAt, kNow);
    Claim site{Kind::kSiteList, kHeardSiteAgent};
    site.Name(kAttacker, kHeardSiteAgent);
    Claim device{Kind::kRow, kHeardDevice};
    device.Name(kAttacker, kHeardDevice);
    EXPECT_EQ(f.speakers.MaySpeak(site, Port::kZyl, kAttacker, kPeerPort, kNow + c.sinceHeard).verdict, c.attack);
    EXPECT_EQ(f.speakers.MaySpeak(device, Port::kZyl, kAttacker, kPeerPort, kNow + c.sinceHeard).verdict, c.attack);
  }
  // Taken over, the id is the new address's: the old one is now "elsewhere".
  Fixture f(Node::kApplication);
  const auto later = kNow + kSilentAfter;
  f.speakers.HeardDevice(kHeardDevice, kAttacker, later);
  EXPECT_EQ(f.speakers.MaySpeak(Claim{Kind::kRow, kHeardDevice}, Port::kZyl, kHeardDeviceAt, kPeerPort, later).verdict,
            Verdict::kHeardElsewhere);
  // A site the tables forgot is anyone's again at once.
  f.speakers.ForgetSite(SiteBitsOf(kHeardSiteAgent));
  Claim site{Kind::kSiteList, kHeardSiteAgent};
  site.Name(kAttacker, kHeardSiteAgent);
  EXPECT_TRUE(f.speakers.MaySpeak(site, Port::kZyl, kAttacker, kPeerPort, kNow).Taken());
}

// A site's next agent speaks from another address of the same plan: taken
// at once, where another plan's address is refused.
TEST(SpeakerCheckTest, ASitesNextAgentSpeaksFromItsPlanAtOnce) {
  Fixture f(Node::kIntermediary);
  const DeviceId next = MakeDeviceId(7, 1, 2, 0);
  Claim handOver{Kind::kSiteList, next};
  handOver.Name(kHeardSiteBase, next);
  EXPECT_TRUE(f.speakers.MaySpeak(handOver, Port::kZyl, RepeaterAddress(kHeardSiteBase, next), kPeerPort, kNow).Taken());
  Claim elsewhere{Kind::kSiteList, next};
  elsewhere.Name(kAttacker, next);
  EXPECT_EQ(f.speakers.MaySpeak(elsewhere, Port::kZyl, RepeaterAddress(kAttacker, next), kPeerPort, kNow).verdict,
            Verdict::kHeardElsewhere);
}

// A list from another node speaks for its own site's devices only; an
// intermediary's for any.
TEST(SpeakerCheckTest, ASitesListCarriesItsOwnSitesRowsOnly) {
  EXPECT_TRUE(SpeakerCheck::ListMayCarry(kHeardSiteAgent, MakeDeviceId(7, 3, 4, 1)));
  EXPECT_FALSE(SpeakerCheck::ListMayCarry(kHeardSiteAgent, MakeDeviceId(8, 1, 1, 0)));
  EXPECT_FALSE(SpeakerCheck::ListMayCarry(kHeardSiteAgent, kHeardDevice));
  EXPECT_FALSE(SpeakerCheck::ListMayCarry(kHeardSiteAgent, kLocal));
  EXPECT_TRUE(SpeakerCheck::ListMayCarry(kPrimaryId, kHeardSiteAgent));
  EXPECT_TRUE(SpeakerCheck::ListMayCarry(kPrimaryId, kHeardDevice));
}

// Fault: a site's list from another address, every 0.5 s for a minute
// beside its agent's every period, with or without its real agent row,
// took or held the site. Its agent is the only address that speaks for it.
TEST(SpeakerCheckTest, ASiteItsAgentRefreshesIsItsAgentsWhateverAnotherAddressSends) {
  Fixture f(Node::kApplication);
  const DeviceId agent = MakeDeviceId(11, 1, 1, 0);
  const uint32_t agentAt = Ip(10, 0, 11, 0);
  Claim genuine{Kind::kSiteList, agent};
  genuine.Name(agentAt, agent);
  std::vector<Claim> attacks(4, Claim{Kind::kSiteList, agent});
  attacks[0].Name(agentAt, agent);
  attacks[2].Name(kAttacker, agent);
  attacks[3] = Claim{Kind::kSiteList, MakeDeviceId(11, 2, 3, 0)};
  attacks[3].Name(kAttacker, MakeDeviceId(11, 2, 3, 0));
  const milliseconds period = kRefreshPeriod + milliseconds(20);
  const milliseconds first{1000};
  milliseconds nextRefresh = first;
  for (milliseconds now{0}; now < milliseconds(60000); now += milliseconds(500)) {
    if (now >= nextRefresh) {
      ASSERT_TRUE(f.speakers.MaySpeak(genuine, Port::kZyl, agentAt, kPeerPort, kNow + now).Taken()) << now.count();
      f.speakers.HeardList(genuine, agentAt, kNow + now);
      nextRefresh += period;
    }
    for (const Claim& attack : attacks) {
      const Verdict got = f.speakers.MaySpeak(attack, Port::kZyl, kAttacker, kPeerPort, kNow + now).verdict;
      // Before the agent is first heard, only a list naming the attacker is its to take (the first claim).
      const bool unheard = now < first;
      const bool namesAttacker = attack.nameCount != 0 && attack.names[0].address == kAttacker;
      EXPECT_EQ(got, unheard ? (namesAttacker ? Verdict::kTaken : Verdict::kNamesAnother) : Verdict::kHeardElsewhere)
          << now.count();
    }
  }
}

// A node that has heard nothing of a site yet (a standby, a restarted node,
// a bridge) knows its agent from its intermediary's list: the first address
// to claim it is refused where that list puts it elsewhere.
TEST(SpeakerCheckTest, ATrustedListPutsAnIdBeforeAnyClaimerSpeaks) {
  Fixture f(Node::kApplication);
  Claim site{Kind::kSiteList, kListedSiteAgent};
  site.Name(kAttacker, kListedSiteAgent);
  const SpeakerCheck::Decision refused = f.speakers.MaySpeak(site, Port::kRouting, kAttacker, kPeerPort, kNow);
  EXPECT_EQ(refused.verdict, Verdict::kHeardElsewhere);
  EXPECT_NE(f.speakers.Reason(site, refused).find("the list of an intermediary this node follows"), std::string::npos);
  Claim genuine{Kind::kSiteList, kListedSiteAgent};
  genuine.Name(kListedSiteBase, kListedSiteAgent);
  EXPECT_TRUE(
      f.speakers.MaySpeak(genuine, Port::kZyl, RepeaterAddress(kListedSiteBase, kListedSiteAgent), kPeerPort, kNow)
          .Taken());
  // An attacker heard first is overruled once the trusted list comes.
  const DeviceId agent = MakeDeviceId(12, 1, 1, 0);
  const uint32_t base = Ip(10, 0, 12, 0);
  Claim forged{Kind::kSiteList, agent};
  forged.Name(kAttacker, agent);
  ASSERT_TRUE(f.speakers.MaySpeak(forged, Port::kZyl, kAttacker, kPeerPort, kNow).Taken());
  f.speakers.HeardList(forged, kAttacker, kNow);
  f.speakers.Trust<TrustedTraits>(TrustedList{{{SiteBitsOf(agent), 0, base, false}}}, 5, kPrimaryId, kIntermediary,
                                  kNow);
  EXPECT_EQ(f.speakers.MaySpeak(forged, Port::kZyl, kAttacker, kPeerPort, kNow).verdict, Verdict::kHeardElsewhere);
  Claim real{Kind::kSiteList, agent};
  real.Name(base, agent);
  EXPECT_TRUE(f.speakers.MaySpeak(real, Port::kZyl, RepeaterAddress(base, agent), kPeerPort, kNow).Taken());
}

// Where a trusted list put a site or a device holds while the lists that
// follow name it, and through a failover, when no list comes: the last list
// heard puts it there until a list leaves it out (or for three SilentAfter()
// without any). Left out, it falls silent SilentAfter() after it was last
// listed, counted from the first list of a new run (after a gap: a lost
// list, a new intermediary that cannot name everything yet).
TEST(SpeakerCheckTest, AListedIdHoldsThroughAFailoverAndFallsSilentOnceTheListsLeaveItOut) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    std::vector<milliseconds> lists;  // lists without them, after the one that put them there at 0
    milliseconds lastHeld;
  };
  const milliseconds s = kSilentAfter;
  const Case cases[] = {
      {"no list since (a failover)", {}, 3 * s},
      {"lists every period without it", {5000ms, 10000ms}, s},
      {"one list lost, then lists without it", {10000ms, 15000ms}, 10000ms + s},
      {"a new intermediary's lists without it", {20000ms, 25000ms, 30000ms}, 20000ms + s},
  };
  const DeviceId device = MakeDeviceId(0, 2, 9, 0);
  const DeviceId agent = MakeDeviceId(13, 1, 1, 0);
  const uint32_t base = Ip(10, 0, 13, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RedundancyTable redundant;
    SpeakerCheck speakers(kLocal, kOwn, kZyl, kIntermediary, redundant, kSilentAfter);
    speakers.Configure(Node::kApplication, kOwn, kSilentAfter);
    speakers.Trust<TrustedTraits>(TrustedList{{{device, 3, kListedDeviceAt, false}}}, 4, kPrimaryId, kIntermediary,
                                  kEpoch);
    speakers.Trust<TrustedTraits>(TrustedList{{{SiteBitsOf(agent), 0, base, false}}}, 5, kPrimaryId, kIntermediary,
                                  kEpoch);
    for (const milliseconds at : c.lists) {
      speakers.Trust<TrustedTraits>(TrustedList{{{kListedDevice, 3, kListedDeviceAt, false}}}, 4, kPrimaryId,
                                    kIntermediary, kEpoch + at);
      speakers.Trust<TrustedTraits>(TrustedList{{{SiteBitsOf(kListedSiteAgent), 0, kListedSiteBase, false}}}, 5,
                                    kPrimaryId, kIntermediary, kEpoch + at);
    }
    Claim site{Kind::kSiteList, agent};
    site.Name(kAttacker, agent);
    Claim row{Kind::kRow, device};
    row.Name(kAttacker, device);
    for (const auto& [at, verdict] : {std::pair{c.lastHeld, Verdict::kHeardElsewhere},
                                      std::pair{c.lastHeld + milliseconds(1), Verdict::kTaken}}) {
      SCOPED_TRACE(at.count());
      EXPECT_EQ(speakers.MaySpeak(site, Port::kZyl, kAttacker, kPeerPort, kEpoch + at).verdict, verdict);
      EXPECT_EQ(speakers.MaySpeak(row, Port::kZyl, kAttacker, kPeerPort, kEpoch + at).verdict, verdict);
    }
  }
  // A memory full of what the last list put where makes no room.
  RedundancyTable redundant;
  SpeakerCheck full(kLocal, kOwn, kZyl, kIntermediary, redundant, kSilentAfter);
  TrustedList list;
  for (uint32_t n = 0; n < SpeakerCheck::kMaxClaims; ++n) list.rows.push_back({n + 0x10000, 3, kListedDeviceAt, false});
  full.Trust<TrustedTraits>(list, 4, kPrimaryId, kIntermediary, kEpoch);
  ASSERT_EQ(full.Remembered(), SpeakerCheck::kMaxClaims);
  const Claim fresh{Kind::kRow, MakeDeviceId(1, 1, 1, 0)};
  EXPECT_EQ(full.MaySpeak(fresh, Port::kZyl, kAttacker, kPeerPort, kEpoch + 2 * kSilentAfter).verdict,
            Verdict::kNoRoom);
}

// The remembered addresses are bounded: a new id finds room only where a
// remembered one is silent, and then takes the longest silent's.
TEST(SpeakerCheckTest, TheMemoryIsBoundedAndASilentIdGivesItsRoom) {
  RedundancyTable redundant;
  SpeakerCheck speakers(kLocal, kOwn, kZyl, kIntermediary, redundant, kSilentAfter);
  const auto row = [](DeviceId id) {
    Claim claim{Kind::kRow, id};
    return claim;
  };
  for (uint32_t n = 0; n < SpeakerCheck::kMaxClaims; ++n)
    speakers.HeardDevice(n + 1, kAttacker, kEpoch + milliseconds(n < 10 ? 0 : 1000));
  ASSERT_EQ(speakers.Remembered(), SpeakerCheck::kMaxClaims);
  const Claim fresh = row(MakeDeviceId(1, 1, 1, 0));
  EXPECT_EQ(speakers.MaySpeak(fresh, Port::kZyl, kHeardDeviceAt, kPeerPort, kEpoch + kSilentAfter).verdict,
            Verdict::kNoRoom);
  // Known ids are still answered.
  EXPECT_TRUE(speakers.MaySpeak(row(5), Port::kZyl, kAttacker, kPeerPort, kEpoch + kSilentAfter).Taken());
  const auto later = kEpoch + kSilentAfter + milliseconds(1);
  ASSERT_TRUE(speakers.MaySpeak(fresh, Port::kZyl, kHeardDeviceAt, kPeerPort, later).Taken());
  speakers.HeardDevice(fresh.id, kHeardDeviceAt, later);
  EXPECT_EQ(speakers.Remembered(), SpeakerCheck::kMaxClaims);
  // The longest silent (device 1) gave its room: another address may take it now.
  EXPECT_TRUE(speakers.MaySpeak(row(1), Port::kZyl, kHeardDeviceAt, kPeerPort, later).Taken());
  EXPECT_EQ(speakers.MaySpeak(row(11), Port::kZyl, kHeardDeviceAt, kPeerPort, later).verdict,
            Verdict::kHeardElsewhere);
}

}  // namespace
}  // namespace Orx::Zyl
