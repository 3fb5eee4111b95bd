// The intermediary and the alternate intermediary on a recording socket
// service with a manual clock: admission of sites and devices, WOV placement,
// main and standby activation, the replicator choice, the alternate's take
// over and step down, and the trunk-controller request. The datagrams are
// written as zylpeer script lines.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "connectivity/client/manager/IntermConnectionModule.h"
#include "connectivity/client/manager/TemplateSearch.h"
#include "tests/connectivity/client/manager/ManagerTestSupport.h"
#include "tools/zylpeer/ZylPeerScript.h"
#include "tests/connectivity/client/socket/SocketLines.h"

namespace zyl_test {
namespace {

using Orx::Codec::DevicePropertyTablePDU;
using Orx::Codec::PropertyTableListPDU;
using Orx::Codec::RoleAssignmentPDU;

constexpr uint16_t kBase = 50000;
constexpr uint32_t kOwnAddress = 0x0A010001;  // 10.1.0.1
constexpr DeviceId kPrimaryId = 1u << 9;       // site 0, server 1

// The datagrams of a zylpeer script (def lines allowed), in time order.
std::vector<Bytes> Datagrams(const std::string& text) {
  std::string script;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(from, end - from);
    script += line;
    if (line.find_first_not_of(' ') != std::string::npos && line.find("def ") == std::string::npos)
      script += " to=127.0.0.1:1";
    script += "\n";
    from = end + 1;
  }
  Orx::Tools::Script parsed;
  std::string error;
  EXPECT_TRUE(Orx::Tools::ParseScript(script, parsed, error)) << error;
  std::vector<Bytes> out;
  for (const auto& action : parsed.actions) out.push_back(action.bytes);
  return out;
}

Bytes Pdu(const std::string& text) {
  std::vector<Bytes> all = Datagrams(text);
  return all.empty() ? Bytes{} : all.back();
}

uint32_t Ip(const char* text) {
  uint32_t ip = 0;
  EXPECT_TRUE(Orx::Tools::ParseIpv4(text, ip)) << text;
  return ip;
}

ZylLauncher Intermediary(bool alternate = false, uint8_t server = 1) {
  ZylLauncher launcher;
  launcher.deviceType = 7;
  launcher.deviceModel = 2;
  launcher.primaryIntermediary = !alternate;
  launcher.alternateIntermediary = alternate;
  launcher.ip = kOwnAddress;
  launcher.basePort = kBase;
  launcher.serverId = server;
  launcher.intermediaryIp = Ip("10.1.0.100");
  launcher.intermediaryPort = 50100;
  return launcher;
}

// A started intermediary with the start's own sends taken.
struct IntermediaryNode : Node {
  explicit IntermediaryNode(const ZylLauncher& launcher = Intermediary()) : Node(launcher) {
    EXPECT_EQ(manager->Start(), 1);
    service->TakeSent();
  }
  void From(const char* ip, const Bytes& bytes) { service->Deliver(bytes, Ip(ip), 40000); }
  const DevicePropertyTablePDU* Listed(DeviceId id) {
    for (const auto& row : manager->FullTemplate().m_dptList)
      if (CodecRowTraits::IdOf(*row) == id) return row.get();
    return nullptr;
  }
  uint32_t StatusOf(DeviceId id) {
    const auto* row = Listed(id);
    return row == nullptr ? 99 : CodecRowTraits::DeviceStatus(*row);
  }
  std::vector<Sent> Take(uint32_t ip, uint16_t port) {
    std::vector<Sent> out;
    for (Sent& s : service->TakeSent())
      if (s.ip == ip && s.port == port) out.push_back(std::move(s));
    return out;
  }
};

DeviceId Id(const char* text) {
  uint32_t id = 0;
  EXPECT_TRUE(Orx::Tools::ParseDeviceId(text, id)) << text;
  return id;
}

// Site n's agent, n/2/1/0, has the address 10.2.<n / 256>.<n % 256>; its
// site's list holds the agent's row alone.
std::string SiteAddress(int site) { return "10.2." + std::to_string(site / 256) + "." + std::to_string(site % 256); }
// Site n's list whose agent row gives the agent's address: an agent behind an
// address other sites' agents share, or another address naming itself.
Bytes SiteListAt(const std::string& agentAddress, int site, const std::string& rowKeys = "",
                 const std::string& listKeys = "") {
  const std::string s = std::to_string(site);
  return Pdu("def a id=" + s + "/2/1/0 type=0 dynamic=1 ip=" + agentAddress + " base=50000 " + rowKeys +
             "\nlist op=3 src=" + s + "/2/1/0 rows=a " + listKeys);
}
Bytes SiteList(int site, const std::string& rowKeys = "", const std::string& listKeys = "") {
  return SiteListAt(SiteAddress(site), site, rowKeys, listKeys);
}

// The filed sites whose lists came from the address.
std::size_t SitesHeardFrom(IntermediaryNode& node, const char* address) {
  std::size_t heard = 0;
  for (const auto& row : node.manager->Template(TemplateId::Opcode5)->m_dptList)
    heard += node.manager->SitePlaceHeldFrom(CodecRowTraits::IdOf(*row)) == Ip(address);
  return heard;
}

// Site source's list with the agent rows of sites first to last, each on the
// given server, at AgentsAddress(site).
std::string AgentsAddress(int site) { return "10.3." + std::to_string(site / 256) + "." + std::to_string(site % 256); }
Bytes AgentsList(int source, int first, int last, int server) {
  std::string text, rows;
  for (int site = first; site <= last; ++site) {
    const std::string name = "a" + std::to_string(site) + "_" + std::to_string(server);
    text += "def " + name + " id=" + std::to_string(site) + "/" + std::to_string(server) +
            "/1/0 type=0 dynamic=1 ip=" + AgentsAddress(site) + " base=50000 status=1\n";
    rows += (rows.empty() ? "" : ",") + name;
  }
  return Pdu(text + "list op=3 src=" + std::to_string(source) + "/2/1/0 rows=" + rows);
}

// An address of its own for each of many devices: 10.5.0.1, 10.5.0.2, ...
std::string AddressOf(int n) { return "10.5." + std::to_string(n / 250) + "." + std::to_string(1 + n % 250); }

// The id of the n-th of many devices of type 5, none on the intermediary's server.
std::string NthDevice(int n) { return "0/" + std::to_string(2 + n / 30) + "/" + std::to_string(1 + n % 30) + "/0"; }

// Devices with long serial numbers, each from its own address, until the
// opcode-4 list has no room left for another.
constexpr std::size_t kLongSerial = 900;
std::string LongRow(int n, std::size_t serial = kLongSerial) {
  return "row id=" + NthDevice(n) + " type=5 base=51000 serial=" + std::string(serial, 'S');
}
void FillTheAnswer(IntermediaryNode& node) {
  for (int n = 0; n < 40; ++n) node.From(AddressOf(n).c_str(), Pdu(LongRow(n)));
  ASSERT_EQ(node.manager->FindDeviceRecord(Id(NthDevice(39).c_str())), nullptr);
  node.service->TakeSent();
}

// The device activations among sends: (address, action) per role-7 assignment.
std::vector<std::pair<uint32_t, uint64_t>> Activations(const std::vector<Sent>& sent) {
  std::vector<std::pair<uint32_t, uint64_t>> out;
  for (const Sent& s : sent) {
    auto pdu = ZylCodec::DecodeWhole<RoleAssignmentPDU>(s.bytes.data(), s.bytes.size());
    if (pdu && pdu->m_rolePayload.m_roleType.getValue() == 7) out.emplace_back(s.ip, pdu->m_rolePayload.m_action.getValue());
  }
  return out;
}

TEST(ZylIntermediaryTest, BothKindsStartWithTheirModules) {
  Node primary(Intermediary());
  ASSERT_EQ(primary.manager->Start(), 1);
  EXPECT_EQ(primary.manager->CurrentModuleType(), kModuleInterm);
  auto row = primary.manager->LocalRowCopy();
  EXPECT_TRUE(row->m_dptPayload.m_dynamicConfig.GetBit(kRoleActiveIntermediary));
  ASSERT_EQ(primary.manager->FullTemplate().m_dptList.count(), 1u);
  EXPECT_TRUE(primary.manager->FullTemplate().m_dptList.at(0)->m_dptPayload.m_dynamicConfig.GetBit(0));

  Node alternate(Intermediary(true, 2));
  ASSERT_EQ(alternate.manager->Start(), 1);
  EXPECT_EQ(alternate.manager->CurrentModuleType(), kModuleAlternateInterm);
  ASSERT_EQ(alternate.manager->FullTemplate().m_dptList.count(), 1u);
  EXPECT_EQ(CodecRowTraits::DeviceStatus(*alternate.manager->FullTemplate().m_dptList.at(0)), 0u);
}

TEST(ZylIntermediaryTest, TheThreeHundredthSiteIsAdmittedTheNextIsNotKnownSitesStillAre) {
  IntermediaryNode node;
  const uint16_t routingPort = node.routing.GetRoutingServicePort();
  const auto siteList = [](int site, uint32_t status) { return SiteList(site, "status=" + std::to_string(status)); };
  const auto address = SiteAddress;
  for (int site = 1; site <= 300; ++site) node.From(address(site).c_str(), siteList(site, 1));
  EXPECT_EQ(node.manager->Template(TemplateId::Opcode5)->m_dptList.count(), 300u);
  // Each admitted list went to the routing service, and the forwarded opcode-4
  // list back to the agent's address on its ZYL port.
  std::vector<Sent> sent = node.service->TakeSent();
  std::size_t toRouting = 0, toAgents = 0;
  for (const Sent& s : sent) {
    toRouting += s.ip == 0x7F000001 && s.port == routingPort && DecodeList(s.bytes)->m_descriptor.m_opcode.getValue() == 3;
    toAgents += s.ip == Ip("10.2.1.44") && s.port == kBase + 1;  // site 300's agent's address
  }
  EXPECT_EQ(toRouting, 300u);
  EXPECT_EQ(toAgents, 1u);

  node.From(address(301).c_str(), siteList(301, 1));
  EXPECT_EQ(node.manager->Template(TemplateId::Opcode5)->m_dptList.count(), 300u);
  EXPECT_EQ(node.manager->FindSiteRecord(301u << 15), nullptr);
  EXPECT_TRUE(node.service->TakeSent().empty()) << "a refused site reaches nobody";

  node.From(address(7).c_str(), siteList(7, 2));
  EXPECT_EQ(node.manager->Template(TemplateId::Opcode5)->m_dptList.count(), 300u);
  ASSERT_NE(node.manager->FindSiteRecord(7u << 15), nullptr);
  EXPECT_EQ(CodecRowTraits::DeviceStatus(node.manager->FindSiteRecord(7u << 15)->row()), 2u);
  EXPECT_EQ(node.Take(0x7F000001, routingPort).size(), 1u);
}

// Sites are counted where they are filed: one list cannot file the agents of
// more sites than the limit, a site filed as named there comes in by its own
// agent's list, and a new site's list without its own agent row files nothing
// and is not forwarded.
TEST(ZylIntermediaryTest, SitesAreCountedWhereTheyAreFiled) {
  const auto list = AgentsList;
  IntermediaryNode node;
  const uint16_t routingPort = node.routing.GetRoutingServicePort();
  // 290 sites, each from its agent's address; then site 1's list with the
  // agent rows of sites 1 to 400, as many as a list carries.
  for (int site = 401; site <= 690; ++site) node.From(SiteAddress(site).c_str(), SiteList(site));
  node.service->TakeSent();
  const Bytes many = list(1, 1, 400, 2);
  ASSERT_TRUE(ZylCodec::WithinBounds(*DecodeList(many)));
  node.From(AgentsAddress(1).c_str(), many);
  EXPECT_EQ(node.manager->Template(TemplateId::Opcode5)->m_dptList.count(), 300u);
  EXPECT_NE(node.manager->FindSiteRecord(1u << 15), nullptr);
  EXPECT_NE(node.manager->FindSiteRecord(10u << 15), nullptr);
  EXPECT_EQ(node.manager->FindSiteRecord(11u << 15), nullptr);
  EXPECT_EQ(node.Take(0x7F000001, routingPort).size(), 1u);
  // A new site from its agent finds no room; a filed one still comes in.
  node.From(AgentsAddress(700).c_str(), list(700, 700, 700, 2));
  EXPECT_EQ(node.manager->FindSiteRecord(700u << 15), nullptr);
  EXPECT_TRUE(node.service->TakeSent().empty());
  node.From(AgentsAddress(5).c_str(), list(5, 5, 5, 3));
  EXPECT_EQ(node.Take(0x7F000001, routingPort).size(), 1u);
  EXPECT_EQ(node.manager->SiteHeardFrom(5u << 15), Ip(AgentsAddress(5).c_str()));

  // Lists of new sites that carry no agent row of their own are not counted
  // nor forwarded, however many.
  IntermediaryNode fresh;
  for (int site = 1; site <= 400; ++site) {
    const std::string id = std::to_string(site) + "/2/1/0";
    fresh.From("10.2.0.1", Pdu("def r id=" + id + " type=0 dynamic=0 ip=10.4.0.1 base=50000\nlist op=3 src=" + id +
                               " rows=r"));
  }
  EXPECT_EQ(fresh.manager->Template(TemplateId::Opcode5)->m_dptList.count(), 0u);
  EXPECT_TRUE(fresh.Take(0x7F000001, fresh.routing.GetRoutingServicePort()).empty());
}

// The system list is forwarded to the routing service once per row taken; a
// burst of rows can overrun its receive buffer, so every period forwards the
// list again, changed or not.
TEST(ZylIntermediaryTest, EveryPeriodForwardsTheSystemListToTheRoutingService) {
  IntermediaryNode node;
  const uint16_t routingPort = node.routing.GetRoutingServicePort();
  for (int period = 0; period < 2; ++period) {
    node.From("10.6.0.1", Pdu("row id=301/0/0/0 type=10 base=51000"));  // unchanged after the first
    node.service->TakeSent();
    node.service->Advance(5000);
    std::size_t carrying = 0;
    for (const Sent& s : node.Take(0x7F000001, routingPort)) {
      auto list = ZylCodec::DecodeWhole<PropertyTableListPDU>(s.bytes.data(), s.bytes.size());
      if (!list || ZylCodec::ListOpcode(*list) != 4) continue;
      for (const auto& listed : list->m_dptList) carrying += CodecRowTraits::IdOf(*listed) == Id("301/0/0/0");
    }
    EXPECT_EQ(carrying, 1u) << period;
  }
}

// Sites are filed apart from devices: a device whose id holds only a site's
// bits neither lets that site past the limit nor takes its agent row, and a
// device row with the agent bit expires as a device, leaving the site filed.
TEST(ZylIntermediaryTest, SitesAreFiledApartFromDevices) {
  IntermediaryNode node;
  const uint16_t routingPort = node.routing.GetRoutingServicePort();
  const auto siteList = [](int site, int seq) { return SiteList(site, "", "seq=" + std::to_string(seq)); };
  const auto address = SiteAddress;
  for (int site = 1; site <= 300; ++site) node.From(address(site).c_str(), siteList(site, 0));
  node.From("10.6.0.1", Pdu("row id=301/0/0/0 type=10 base=51000"));
  ASSERT_NE(node.Listed(Id("301/0/0/0")), nullptr);
  node.service->TakeSent();
  node.From(address(301).c_str(), siteList(301, 0));
  EXPECT_EQ(node.manager->FindSiteRecord(301u << 15), nullptr);
  EXPECT_EQ(node.manager->SiteCount(), 300u);
  EXPECT_TRUE(node.Take(0x7F000001, routingPort).empty());

  node.From("10.6.0.7", Pdu("row id=7/0/0/0 type=10 dynamic=1 base=51000"));
  node.From(address(7).c_str(), siteList(7, 1));
  ASSERT_NE(node.manager->FindDeviceRecord(Id("7/0/0/0")), nullptr);
  EXPECT_EQ(CodecRowTraits::DeviceType(node.manager->FindDeviceRecord(Id("7/0/0/0"))->row()), 10u);
  EXPECT_EQ(CodecRowTraits::DeviceType(node.manager->FindSiteRecord(7u << 15)->row()), 0u);
  // The device falls silent while its site goes on sending.
  for (int period = 0; period < 3; ++period) {
    node.From(address(7).c_str(), siteList(7, 2 + period));
    node.service->Advance(5000);
  }
  EXPECT_EQ(node.Listed(Id("7/0/0/0")), nullptr);
  EXPECT_NE(node.manager->FindSiteRecord(7u << 15), nullptr);
  EXPECT_EQ(node.manager->Template(TemplateId::Opcode5)->m_dptList.count(), 300u);
}

// A list beyond what a list can carry (here a row with more gateway attribute
// records than any row has) is refused before anything is filed or forwarded.
TEST(ZylIntermediaryTest, AListBeyondItsBoundsIsNeitherFiledNorForwarded) {
  IntermediaryNode node;
  const uint16_t routingPort = node.routing.GetRoutingServicePort();
  const Bytes bytes = Pdu("def a id=9/2/1/0 type=0 dynamic=1 ip=10.2.0.9 base=50000 status=1\nlist op=3 src=9/2/1/0 rows=a");
  for (std::size_t records : {ZylCodec::kMaxAttributeRecordsPerRow, ZylCodec::kMaxAttributeRecordsPerRow + 1}) {
    SCOPED_TRACE(records);
    auto list = DecodeList(bytes);
    for (std::size_t n = 0; n < records; ++n)
      list->m_dptList.at(0)->m_dptPayload.m_vahtAttributes.addMember(std::make_unique<Orx::Codec::VahtAttributes>());
    node.From("10.2.0.9", EncodeUnit(*list));
    const bool within = records <= ZylCodec::kMaxAttributeRecordsPerRow;
    EXPECT_EQ(node.manager->FindSiteRecord(9u << 15) != nullptr, within);
    EXPECT_EQ(node.Take(0x7F000001, routingPort).size(), within ? 1u : 0u);
    // Forgotten as an expired site is: its removal goes to the routing service.
    node.manager->ClearDeviceRecords();
    node.manager->ClearRows(ListKind::Agents, false);
    node.service->TakeSent();
  }
}

// Every device gets the whole opcode-4 list, so the intermediary admits no
// more devices than one such list can carry to a peer's receive buffer.
TEST(ZylIntermediaryTest, DevicesAreAdmittedWhileTheAnswerFitsAPeersBuffer) {
  IntermediaryNode node;
  std::size_t largest = 0, refused = 0;
  DeviceId firstRefused = 0;
  for (int n = 0; n < 600; ++n) {
    const std::string id = "0/" + std::to_string(2 + n / 30) + "/" + std::to_string(1 + n % 30) + "/0";
    node.From(AddressOf(n).c_str(), Pdu("row id=" + id + " type=5 ip=10.9.9.9 base=51000"));
    for (const Sent& s : node.service->TakeSent()) largest = std::max(largest, s.bytes.size());
    if (node.manager->FindDeviceRecord(Id(id.c_str())) == nullptr && refused++ == 0) firstRefused = Id(id.c_str());
  }
  const std::size_t listed = node.manager->FullTemplate().m_dptList.count();
  EXPECT_GT(listed, 200u);
  EXPECT_GT(refused, 50u);
  EXPECT_LE(EncodeUnit(node.manager->FullTemplate()).size(), 32768u);
  EXPECT_LE(largest, 32768u);
  // A refused device stays refused; admitted ones are still answered.
  node.From("10.5.0.1", Pdu("row id=0/2/1/0 type=5 ip=10.9.9.9 base=51000 status=1"));
  EXPECT_FALSE(node.Take(Ip("10.5.0.1"), 51001).empty());
  EXPECT_EQ(node.manager->FindDeviceRecord(firstRefused), nullptr);
  EXPECT_EQ(node.manager->FullTemplate().m_dptList.count(), listed);
}

// A row refused for the answer's size moves no other row: the placement of
// applications and the choice of the replicator wait for its admission.
TEST(ZylIntermediaryTest, ARefusedRowChangesNoOtherRow) {
  IntermediaryNode node;
  node.From("10.0.0.2", Pdu("row id=0/2/1/0 type=1 base=51000"));
  node.From("10.0.0.3", Pdu("row id=0/3/1/0 type=1 base=51000"));
  node.From("10.0.0.9", Pdu("row id=0/1/2/0 type=8 vaht=1 base=51000"));
  // Rows with long serial numbers fill the answer in few steps, short ones the
  // rest, each from an address of its own (no address may fill it alone).
  int n = 0;
  for (const std::string& serial : {std::string(400, 's'), std::string()}) {
    for (; n < 600; ++n) {
      const std::string id = "0/" + std::to_string(10 + n / 30) + "/" + std::to_string(1 + n % 30) + "/0";
      node.From(AddressOf(n).c_str(), Pdu("row id=" + id + " type=5 base=51000 serial=" + serial));
      if (node.manager->FindDeviceRecord(Id(id.c_str())) == nullptr) break;
    }
    ++n;
  }
  const Bytes before = EncodeUnit(node.manager->FullTemplate());
  node.From("10.0.0.1", Pdu("row id=0/1/1/0 type=1 base=51000"));       // would take the first place
  node.From("10.0.0.8", Pdu("row id=0/1/3/0 type=8 vaht=1 base=51000"));  // would become the replicator
  EXPECT_EQ(node.Listed(Id("0/1/1/0")), nullptr);
  EXPECT_EQ(node.Listed(Id("0/1/3/0")), nullptr);
  EXPECT_EQ(node.StatusOf(Id("0/3/1/0")), 1u);
  EXPECT_TRUE(IsActiveReplicator(*node.Listed(Id("0/1/2/0"))));
  EXPECT_EQ(EncodeUnit(node.manager->FullTemplate()), before);
}

// A new site's list that names other new sites before its own keeps the
// place of its own site: the list is taken, and no site it named is filed
// when the list itself would be refused.
TEST(ZylIntermediaryTest, ANewSitesListKeepsItsOwnPlace) {
  IntermediaryNode node;
  const auto agent = [](int site) {
    return "def a" + std::to_string(site) + " id=" + std::to_string(site) + "/2/1/0 type=0 dynamic=1 ip=10.2." +
           std::to_string(site / 256) + "." + std::to_string(site % 256) + " base=50000\n";
  };
  for (int site = 1; site <= 299; ++site)
    node.From(SiteAddress(site).c_str(),
              Pdu(agent(site) + "list op=3 src=" + std::to_string(site) + "/2/1/0 rows=a" + std::to_string(site)));
  node.service->TakeSent();
  node.From("10.2.1.244", Pdu(agent(600) + agent(500) + "list op=3 src=500/2/1/0 rows=a600,a500"));
  EXPECT_NE(node.manager->FindSiteRecord(500u << 15), nullptr);
  EXPECT_EQ(node.manager->FindSiteRecord(600u << 15), nullptr);
  EXPECT_EQ(node.manager->Template(TemplateId::Opcode5)->m_dptList.count(), 300u);
  EXPECT_EQ(node.Take(0x7F000001, node.routing.GetRoutingServicePort()).size(), 1u);
}

// One address brings in an eighth of the sites at most, by lists of ever new
// sites whose agents it gives or by one list naming them all; a refused list
// is neither filed nor forwarded, and a new site from another address still
// comes in.
TEST(ZylIntermediaryTest, OneAddressBringsInAnEighthOfTheSites) {
  constexpr std::size_t kShare = 300 / 8;
  const std::string shared = AgentsAddress(1);
  for (const bool oneList : {false, true}) {
    SCOPED_TRACE(oneList ? "one list naming 100 sites" : "100 lists of a site each");
    IntermediaryNode node;
    const uint16_t routingPort = node.routing.GetRoutingServicePort();
    if (oneList)
      node.From(shared.c_str(), AgentsList(1, 1, 100, 2));
    else
      for (int site = 1; site <= 100; ++site) node.From(shared.c_str(), SiteListAt(shared, site));
    EXPECT_EQ(node.manager->SiteCount(), kShare);
    EXPECT_EQ(SitesHeardFrom(node, shared.c_str()), kShare);
    node.service->TakeSent();
    SocketLines lines;
    node.From(shared.c_str(), SiteListAt(shared, 200));
    const std::string out = lines.TakeOfThisThread();
    EXPECT_NE(out.find("Warning: the list of site 200 is refused: 37 sites are heard from " + shared), std::string::npos)
        << out;
    EXPECT_EQ(node.manager->FindSiteRecord(200u << 15), nullptr);
    EXPECT_TRUE(node.service->TakeSent().empty());
    node.From(SiteAddress(201).c_str(), SiteList(201));
    EXPECT_NE(node.manager->FindSiteRecord(201u << 15), nullptr);
    EXPECT_EQ(node.Take(0x7F000001, routingPort).size(), 1u);
  }
}

// A list that names more new sites than its address may bring in files its
// share, and the agent rows of the sites left out go no further than the
// intermediary: the routing service holds no site that is not filed, and the
// refusal is warned about.
TEST(ZylIntermediaryTest, TheSitesAListCannotBringInAreRefusedWithAWarning) {
  IntermediaryNode node;
  SocketLines lines;
  node.From("10.3.0.1", AgentsList(1, 1, 100, 2));
  const std::string out = lines.TakeOfThisThread();
  EXPECT_EQ(node.manager->SiteCount(), 300u / 8);
  EXPECT_NE(out.find("Warning: the list of site 1 names 63 other sites that are refused"), std::string::npos) << out;
  const std::vector<Sent> forwarded = node.Take(0x7F000001, node.routing.GetRoutingServicePort());
  ASSERT_EQ(forwarded.size(), 1u);
  const auto list = DecodeList(forwarded[0].bytes);
  ASSERT_EQ(list->m_dptList.count(), 300u / 8);
  for (const auto& row : list->m_dptList)
    EXPECT_NE(node.manager->FindSiteRecord(SiteBitsOf(CodecRowTraits::IdOf(*row))), nullptr);
}

// A filed site holds its place by its agent row as a new site is admitted by
// it: its list without that row (empty, the row without the agent bit, other
// rows only) is refused, and the site gives its place up as an expired one.
TEST(ZylIntermediaryTest, AFiledSitesListWithoutItsAgentRowGivesItsPlaceUp) {
  const std::pair<const char*, std::string> cases[] = {
      {"empty", "list op=3 src=9/2/1/0"},
      {"agent row without the agent bit",
       "def a id=9/2/1/0 type=0 dynamic=0 ip=10.2.0.9 base=50000\nlist op=3 src=9/2/1/0 rows=a"},
      {"other rows only", "def d id=9/3/1/0 type=0 ip=10.2.0.9 base=50000\nlist op=3 src=9/2/1/0 rows=d"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    IntermediaryNode node;
    const uint16_t routingPort = node.routing.GetRoutingServicePort();
    node.From(SiteAddress(9).c_str(), SiteList(9));
    ASSERT_NE(node.manager->FindSiteRecord(9u << 15), nullptr);
    node.service->TakeSent();
    SocketLines lines;
    node.From(SiteAddress(9).c_str(), Pdu(text));
    const std::string out = lines.TakeOfThisThread();
    EXPECT_NE(out.find("Warning: the list of site 9 is refused and the site gives its place up"), std::string::npos)
        << out;
    EXPECT_EQ(node.manager->FindSiteRecord(9u << 15), nullptr);
    EXPECT_EQ(node.manager->SiteCount(), 0u);
    EXPECT_EQ(node.manager->Template(TemplateId::Opcode5)->m_dptList.count(), 0u);
    // What goes to the routing service is the site's removal, not the list.
    for (const Sent& s : node.Take(0x7F000001, routingPort)) EXPECT_EQ(DecodeList(s.bytes)->m_dptList.count(), 0u);
    // The site comes back with its agent row.
    node.From(SiteAddress(9).c_str(), SiteList(9));
    EXPECT_NE(node.manager->FindSiteRecord(9u << 15), nullptr);
    // From another address the list is refused and the site stays (the
    // Warning about site 9 was given a moment ago, so none comes now).
    node.service->TakeSent();
    node.From("10.6.6.6", Pdu(text));
    EXPECT_NE(node.manager->FindSiteRecord(9u << 15), nullptr);
    EXPECT_EQ(node.manager->Template(TemplateId::Opcode5)->m_dptList.count(), 1u);
    EXPECT_TRUE(node.service->TakeSent().empty());
  }
}

// A filed site's lists come from the address it is heard from: from another
// address they are refused while the site is heard, whatever they carry (its
// agent row as it is, or one naming that address). Once the site is silent,
// its list with an agent row naming the new address moves it there (an agent
// that moved), within that address's share as a new site's would; its old
// agent row from the new address still moves nothing.
TEST(ZylIntermediaryTest, AFiledSiteMovesToAnotherAddressOnlyOnceSilent) {
  IntermediaryNode node;
  const int silent = static_cast<int>(kSilentAfter.count());
  for (int site = 100; site < 137; ++site) node.From("10.7.0.1", SiteListAt("10.7.0.1", site));
  node.From(SiteAddress(9).c_str(), SiteList(9));
  node.From(SiteAddress(10).c_str(), SiteList(10));
  ASSERT_EQ(node.manager->SiteCount(), 39u);
  node.service->TakeSent();
  const auto refreshAllBut = [&](int quiet) {
    for (int site = 100; site < 137; ++site) node.From("10.7.0.1", SiteListAt("10.7.0.1", site));
    for (int site : {9, 10})
      if (site != quiet) node.From(SiteAddress(site).c_str(), SiteList(site));
  };
  node.From("10.7.0.2", SiteListAt("10.7.0.2", 10));
  node.From("10.7.0.2", SiteList(10));
  EXPECT_EQ(node.manager->SiteHeardFrom(10u << 15), Ip(SiteAddress(10).c_str()));
  EXPECT_TRUE(node.service->TakeSent().empty());
  // Site 9 falls silent for kSilentAfter, the others are refreshed.
  node.service->Advance(4000);
  refreshAllBut(9);
  node.service->Advance(4000);
  refreshAllBut(9);
  node.service->Advance(silent - 8000);
  node.From("10.7.0.2", SiteListAt("10.7.0.2", 9));
  EXPECT_EQ(node.manager->SiteHeardFrom(9u << 15), Ip(SiteAddress(9).c_str()));
  node.service->Advance(1);
  node.service->TakeSent();
  // 10.7.0.1 holds its share: the silent site stays where it is.
  node.From("10.7.0.1", SiteListAt("10.7.0.1", 9));
  EXPECT_EQ(node.manager->SiteHeardFrom(9u << 15), Ip(SiteAddress(9).c_str()));
  node.From("10.7.0.2", SiteList(9));
  EXPECT_EQ(node.manager->SiteHeardFrom(9u << 15), Ip(SiteAddress(9).c_str()));
  EXPECT_TRUE(node.service->TakeSent().empty());
  node.From("10.7.0.2", SiteListAt("10.7.0.2", 9));
  EXPECT_EQ(node.manager->SiteHeardFrom(9u << 15), Ip("10.7.0.2"));
  EXPECT_EQ(node.Take(0x7F000001, node.routing.GetRoutingServicePort()).size(), 1u);
  EXPECT_EQ(node.manager->SiteHeardFrom(10u << 15), Ip(SiteAddress(10).c_str()));
  EXPECT_EQ(node.manager->SiteCount(), 39u);
}

// In a full table, the site not heard for longest gives its place to a new
// site once it was silent for more than kSilentAfter, and leaves as an
// expired site does: its agent row goes, and its empty list to the routing
// service. Until then a new site is refused, and so is one from an address
// at its share: neither files, forwards or gives up anything.
TEST(ZylIntermediaryTest, ASiteSilentForLongerThanKSilentAfterGivesItsPlaceToANewSite) {
  IntermediaryNode node;
  const uint16_t routingPort = node.routing.GetRoutingServicePort();
  // Sites 264 to 300, the share of one address, from 10.7.0.1.
  const auto from = [](int site) { return site > 300 - 37 ? std::string("10.7.0.1") : SiteAddress(site); };
  const auto send = [&](int first, int last) {
    for (int site = first; site <= last; ++site) node.From(from(site).c_str(), SiteListAt(from(site), site));
  };
  const auto filed = [&](int site) { return node.manager->FindSiteRecord(static_cast<DeviceId>(site) << 15) != nullptr; };
  const auto refused = [&](const char* address, int site) {
    SCOPED_TRACE(site);
    node.service->TakeSent();
    node.From(address, SiteListAt(address, site));
    EXPECT_FALSE(filed(site));
    EXPECT_EQ(node.manager->SiteCount(), 300u);
    EXPECT_TRUE(node.service->TakeSent().empty());
  };
  const int silent = static_cast<int>(kSilentAfter.count());
  send(1, 300);
  node.service->Advance(3000);
  send(2, 300);  // site 1 is silent from 0 ms on
  node.service->Advance(3000);
  send(3, 300);  // site 2 from 3,000 ms on
  node.service->Advance(3000);
  send(3, 300);  // the others from 9,000 ms on
  node.service->Advance(silent - 9000);
  refused(SiteAddress(301).c_str(), 301);  // site 1 silent for kSilentAfter, no more
  node.service->Advance(1);
  refused("10.7.0.1", 302);
  EXPECT_TRUE(filed(1));

  node.service->TakeSent();
  node.From(SiteAddress(301).c_str(), SiteList(301));
  EXPECT_TRUE(filed(301));
  EXPECT_FALSE(filed(1));
  EXPECT_TRUE(filed(2));
  // Dropped from the tables, dropped by the door: the site's next address need not wait.
  EXPECT_EQ(node.manager->SiteHeardFrom(1u << 15), std::nullopt);
  EXPECT_EQ(node.manager->SiteHeardFrom(2u << 15), Ip(SiteAddress(2).c_str()));
  const auto* agents = node.manager->Template(TemplateId::Opcode5);
  EXPECT_EQ(agents->m_dptList.count(), 300u);
  for (const auto& row : agents->m_dptList) EXPECT_NE(CodecRowTraits::IdOf(*row), 1u << 15);
  std::vector<std::pair<DeviceId, std::size_t>> forwarded;
  for (const Sent& s : node.Take(0x7F000001, routingPort)) {
    const auto list = DecodeList(s.bytes);
    forwarded.emplace_back(static_cast<DeviceId>(list->m_descriptor.m_srcUniqueID.getValue()), list->m_dptList.count());
  }
  EXPECT_EQ(forwarded, (std::vector<std::pair<DeviceId, std::size_t>>{{1u << 15, 0}, {Id("301/2/1/0"), 1}}));

  // Site 2 goes next once silent for longer than kSilentAfter; then none is.
  node.service->Advance(3000 - 1);
  send(3, 300);
  refused(SiteAddress(303).c_str(), 303);
  node.service->Advance(1);
  node.From(SiteAddress(303).c_str(), SiteList(303));
  EXPECT_TRUE(filed(303));
  EXPECT_FALSE(filed(2));
  refused(SiteAddress(304).c_str(), 304);
}

// One address can neither take filed sites over by naming their agents, nor
// by their own lists (their agent rows as they are, or naming the address),
// nor evict them by their empty lists: a site is heard from its agent's address.
TEST(ZylIntermediaryTest, OneAddressCannotTakeOverNorEvictFiledSites) {
  IntermediaryNode node;
  for (int site = 1; site <= 299; ++site) node.From(SiteAddress(site).c_str(), SiteList(site));
  node.service->TakeSent();
  // A new site's list naming the agents of the 299 others: it comes in, 36
  // of the others pass as its address's share, and no site moves.
  auto list = DecodeList(SiteListAt("10.7.0.1", 500));
  const auto named = DecodeList(AgentsList(500, 1, 299, 3));
  for (const auto& row : named->m_dptList) list->m_dptList.addMember(Orx::Codec::NewDevicePropertyTablePDU(*row));
  SocketLines lines;
  node.From("10.7.0.1", EncodeUnit(*list));
  // Then each one's own lists from that address.
  for (int site = 1; site <= 299; ++site) {
    node.From("10.7.0.1", Pdu("list op=3 src=" + std::to_string(site) + "/2/1/0"));
    node.From("10.7.0.1", SiteList(site));
    node.From("10.7.0.1", SiteListAt("10.7.0.1", site));
  }
  const std::string out = lines.TakeOfThisThread();
  EXPECT_NE(out.find("names 263 other sites that are refused"), std::string::npos) << out;
  EXPECT_EQ(node.manager->SiteCount(), 300u);
  for (int site = 1; site <= 299; ++site) {
    const DeviceEntry* record = node.manager->FindSiteRecord(static_cast<DeviceId>(site) << 15);
    ASSERT_NE(record, nullptr) << site;
    EXPECT_EQ(node.manager->SiteHeardFrom(static_cast<DeviceId>(site) << 15), Ip(SiteAddress(site).c_str())) << site;
    EXPECT_EQ(CodecRowTraits::Address(record->row()), Ip(SiteAddress(site).c_str())) << site;
  }
  EXPECT_EQ(SitesHeardFrom(node, "10.7.0.1"), 1u);
}

// A site's list with its real agent row from another address takes no
// place, before its agent is heard as after: the agent is then taken and
// answered. The refusals are warned about by the sending address, so they
// do not hide a refusal about the site. A site filed only as named in another
// site's list is taken over by its agent's first list.
TEST(ZylIntermediaryTest, ASitesRealAgentRowFromAnotherAddressTakesNoPlace) {
  IntermediaryNode node;
  const uint16_t routingPort = node.routing.GetRoutingServicePort();
  SocketLines lines;
  node.From("10.9.9.9", SiteList(7));
  EXPECT_EQ(node.manager->FindSiteRecord(7u << 15), nullptr);
  EXPECT_TRUE(node.service->TakeSent().empty());
  node.From(SiteAddress(7).c_str(), SiteList(7));
  ASSERT_NE(node.manager->FindSiteRecord(7u << 15), nullptr);
  const std::vector<Sent> sent = node.service->TakeSent();
  EXPECT_EQ(SentTo(sent, 0x7F000001, routingPort).size(), 1u);
  EXPECT_EQ(SentTo(sent, Ip(SiteAddress(7).c_str()), ZylPort(kBase)).size(), 1u);
  node.From("10.9.9.9", SiteList(7));
  node.From("10.9.9.8", SiteListAt("10.9.9.8", 7));
  EXPECT_EQ(node.manager->SiteHeardFrom(7u << 15), Ip(SiteAddress(7).c_str()));
  EXPECT_TRUE(node.service->TakeSent().empty());
  // Site 99's list from 10.9.9.9 names site 8's agent, filing site 8 there.
  auto list = DecodeList(SiteListAt("10.9.9.9", 99));
  list->m_dptList.addMember(Orx::Codec::NewDevicePropertyTablePDU(*DecodeList(SiteList(8))->m_dptList.at(0)));
  node.From("10.9.9.9", EncodeUnit(*list));
  ASSERT_EQ(node.manager->SitePlaceHeldFrom(8u << 15), Ip("10.9.9.9"));
  node.service->TakeSent();
  node.From(SiteAddress(8).c_str(), SiteList(8));
  EXPECT_EQ(node.manager->SiteHeardFrom(8u << 15), Ip(SiteAddress(8).c_str()));
  EXPECT_EQ(node.Take(Ip(SiteAddress(8).c_str()), ZylPort(kBase)).size(), 1u);
  // Site 9's agent row, then another agent row of site 9 naming 10.9.9.9:
  // the site is filed with the row its sender is.
  node.From(SiteAddress(9).c_str(), Pdu("def a id=9/2/1/0 type=0 dynamic=1 ip=" + SiteAddress(9) +
                                        " base=50000\ndef b id=9/2/2/0 type=0 dynamic=1 ip=10.9.9.9 base=50000\n"
                                        "list op=3 src=9/2/1/0 rows=a,b"));
  ASSERT_NE(node.manager->FindSiteRecord(9u << 15), nullptr);
  EXPECT_EQ(CodecRowTraits::Address(node.manager->FindSiteRecord(9u << 15)->row()), Ip(SiteAddress(9).c_str()));
  const std::string out = lines.TakeOfThisThread();
  EXPECT_NE(out.find("Warning: the list of site 7 from 10.9.9.9 is refused: it did not come from the agent its agent "
                     "row names (10.2.0.7)"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Warning: the list of site 7 from 10.9.9.8 is refused: it did not come from the address the site "
                     "is heard from (10.2.0.7)"),
            std::string::npos)
      << out;
}

// Fault: a row under the id of a site's repeater (its agent or another),
// dressed as a gateway's and naming its sender, was filed as a new device
// at the sender's address; the forwarded list then put the repeater there
// at every node that trusts it, and they refused the genuine site. Where a
// repeater its site's list carries speaks from is the site's plan, however a
// row under its id is dressed; the site's genuine lists go on being taken.
TEST(ZylIntermediaryTest, ARowUnderARepeatersIdIsTakenOnlyFromItsSitesPlan) {
  const std::string site = SiteAddress(9);
  const Bytes list = Pdu("def a id=9/2/1/0 type=0 dynamic=1 ip=" + site + " base=50000\ndef b id=9/2/2/0 type=0 ip=" +
                         site + " base=50000\nlist op=3 src=9/2/1/0 rows=a,b");
  const std::string dresses[] = {"type=3", "type=10", "type=0 dynamic=1", "type=7 model=2 static=1", "type=3 version=0"};
  for (const char* victim : {"9/2/1/0", "9/2/2/0"}) {
    for (const std::string& dress : dresses) {
      SCOPED_TRACE(std::string(victim) + " " + dress);
      IntermediaryNode node;
      SocketLines lines;
      node.From(site.c_str(), list);
      ASSERT_NE(node.manager->FindSiteRecord(9u << 15), nullptr);
      const Bytes row = Pdu("row id=" + std::string(victim) + " " + dress + " ip=10.9.9.9 base=50000");
      for (int n = 0; n < 3; ++n) node.From("10.9.9.9", row);
      node.service->TakeSent();
      for (const auto* unit : {&node.manager->FullTemplate(), node.manager->Template(TemplateId::Opcode4Forwarded)})
        for (const auto& filed : unit->m_dptList) EXPECT_NE(CodecRowTraits::Address(*filed), Ip("10.9.9.9"));
      EXPECT_TRUE(node.Take(Ip("10.9.9.9"), ZylPort(kBase)).empty());
      // The genuine site is still its agent's.
      node.From(site.c_str(), list);
      EXPECT_EQ(node.manager->SiteHeardFrom(9u << 15), Ip(site.c_str()));
      EXPECT_EQ(node.Take(Ip(site.c_str()), ZylPort(kBase)).size(), 1u);
      const std::string out = lines.TakeOfThisThread();
      EXPECT_EQ(out.find("from " + site), std::string::npos) << out;
    }
  }
}

// A site that gives its place up is named in a Warning of its own, even
// after a refusal of its list was warned about within the minute.
TEST(ZylIntermediaryTest, ASiteGivingItsPlaceUpIsWarnedAboutAfterARefusal) {
  IntermediaryNode node;
  for (int site = 1; site <= 300; ++site) node.From(SiteAddress(site).c_str(), SiteList(site));
  SocketLines lines;
  node.From("10.7.0.1", SiteListAt("10.7.0.1", 1));  // refused: site 1 is heard from its agent's address
  for (int period = 1; period <= 2; ++period) {
    node.service->Advance(kSilentAfter.count() / 2 + 1);
    for (int site = 2; site <= 300; ++site) node.From(SiteAddress(site).c_str(), SiteList(site));
  }
  node.From(SiteAddress(301).c_str(), SiteList(301));
  node.From(SiteAddress(2).c_str(), Pdu("list op=3 src=2/2/1/0"));  // gives its place up
  const std::string out = lines.TakeOfThisThread();
  EXPECT_NE(out.find("Warning: the list of site 1 from 10.7.0.1 is refused: it did not come from the address the site "
                     "is heard from"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Warning: site 1, not heard for more than 11 s, gives its place to site 301"), std::string::npos)
      << out;
  EXPECT_NE(out.find("Warning: the list of site 2 is refused and the site gives its place up"), std::string::npos) << out;
  EXPECT_EQ(node.manager->FindSiteRecord(1u << 15), nullptr);
  EXPECT_EQ(node.manager->FindSiteRecord(2u << 15), nullptr);
}

// A row or list carrying the intermediary's own id changes nothing, from any
// address; only the echo of the node's own sends, from its own address, is
// not warned about.
TEST(ZylIntermediaryTest, ARowOrListCarryingTheNodesOwnIdChangesNothing) {
  IntermediaryNode node;
  node.From("10.0.0.3", Pdu("row id=0/3/1/0 type=1 base=51000"));
  ASSERT_EQ(node.StatusOf(Id("0/3/1/0")), 1u);
  const Bytes before = EncodeUnit(node.manager->FullTemplate());
  node.service->TakeSent();
  SocketLines lines;
  node.From("10.1.0.1", Pdu("row id=0/1/0/0 type=1 base=51000"));
  const std::string echo = lines.TakeOfThisThread();
  EXPECT_EQ(echo, "");
  node.From("10.9.9.9", Pdu("row id=0/1/0/0 type=1 base=51000"));
  node.From("10.9.9.9", Pdu("def a id=0/1/0/0 type=0 dynamic=1 ip=10.9.9.9 base=51000\nlist op=3 src=0/1/0/0 rows=a"));
  const std::string out = lines.TakeOfThisThread();
  EXPECT_NE(out.find("from 10.9.9.9 is refused: it carries this node's own id 512"), std::string::npos)
      << out;
  EXPECT_EQ(EncodeUnit(node.manager->FullTemplate()), before);
  EXPECT_EQ(node.StatusOf(Id("0/3/1/0")), 1u);
  EXPECT_EQ(node.manager->SiteCount(), 0u);
  EXPECT_TRUE(node.service->TakeSent().empty());
}

// A site's list may carry a row with the intermediary's own id: the list is
// taken without it (filed, forwarded, answered), with a Warning, and what
// the routing service hears of the node is its own system list alone.
TEST(ZylIntermediaryTest, ASitesListIsTakenWithoutARowCarryingTheNodesOwnId) {
  IntermediaryNode node;
  const uint16_t routingPort = node.routing.GetRoutingServicePort();
  SocketLines lines;
  node.From("10.2.0.1", Pdu("def a id=1/2/1/0 type=0 dynamic=1 ip=10.2.0.1 base=50000\n"
                            "def b id=0/1/0/0 type=1 dynamic=1 ip=10.2.0.1 base=40000\n"
                            "list op=3 src=1/2/1/0 rows=a,b"));
  const std::string out = lines.TakeOfThisThread();
  EXPECT_NE(out.find("Warning: the list of " + std::to_string(Id("1/2/1/0")) +
                     " from 10.2.0.1 carries this node's own id 512: that row is not taken"),
            std::string::npos)
      << out;
  ASSERT_NE(node.manager->FindSiteRecord(Id("1/0/0/0")), nullptr);
  for (const auto& row : node.manager->Template(TemplateId::Opcode5)->m_dptList)
    EXPECT_NE(CodecRowTraits::IdOf(*row), kPrimaryId);
  std::size_t siteLists = 0;
  for (const Sent& s : node.Take(0x7F000001, routingPort)) {
    auto list = ZylCodec::DecodeWhole<PropertyTableListPDU>(s.bytes.data(), s.bytes.size());
    ASSERT_TRUE(list);
    if (ZylCodec::ListOpcode(*list) != 3) continue;
    ++siteLists;
    ASSERT_EQ(list->m_dptList.count(), 1u);
    EXPECT_EQ(CodecRowTraits::IdOf(*list->m_dptList.at(0)), Id("1/2/1/0"));
  }
  EXPECT_EQ(siteLists, 1u);
}

// The bound holds on the update path as on the insert path: a known device
// whose new row would take the answer past it is refused (its record and
// listed row stay, and it is not answered), and answered again once it fits.
TEST(ZylIntermediaryTest, AKnownDevicesRowIsRefusedWhenTheAnswerWouldNotFit) {
  IntermediaryNode node;
  FillTheAnswer(node);
  const DeviceId known = Id(NthDevice(0).c_str());
  const auto serialOf = [](const DevicePropertyTablePDU& row) {
    return std::string(row.m_dptPayload.m_serialNumber.getValue());
  };
  node.From(AddressOf(0).c_str(), Pdu(LongRow(0, kLongSerial + 1000)));
  EXPECT_TRUE(node.Take(Ip(AddressOf(0).c_str()), 51001).empty());
  EXPECT_EQ(serialOf(*node.Listed(known)).size(), kLongSerial);
  EXPECT_EQ(serialOf(node.manager->FindDeviceRecord(known)->row()).size(), kLongSerial);
  EXPECT_LE(EncodeUnit(node.manager->FullTemplate()).size(), QasRxBuffer::kCapacity);
  node.From(AddressOf(0).c_str(), Pdu(LongRow(0)));
  const auto answers = node.Take(Ip(AddressOf(0).c_str()), 51001);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_LE(answers[0].bytes.size(), QasRxBuffer::kCapacity);
}

// In a full answer, devices silent for longer than one lost list explains
// give their room to a new device at once, long before they expire: the
// longest silent first, no more than it needs, dropped as expired devices
// are. Until then a new device is refused, and nothing changes.
TEST(ZylIntermediaryTest, SilentDevicesGiveTheirRoomToANewDevice) {
  const auto silentAfter = static_cast<uint64_t>(kSilentAfter.count());
  IntermediaryNode node;
  FillTheAnswer(node);  // devices 0 to filled - 1, heard at 0 ms
  const std::size_t knownCount = node.manager->KnownDeviceCount();
  const int filled = static_cast<int>(knownCount) - 1;  // but the intermediary
  const auto resend = [&](int first) {
    for (int n = first; n < filled; ++n) node.From(AddressOf(n).c_str(), Pdu(LongRow(n)));
  };
  const auto known = [&](int n) { return node.manager->FindDeviceRecord(Id(NthDevice(n).c_str())) != nullptr; };
  const auto listed = [&](int n) { return node.Listed(Id(NthDevice(n).c_str())) != nullptr; };
  const auto refused = [&](int n) {
    SCOPED_TRACE(n);
    node.service->TakeSent();
    node.From(AddressOf(n).c_str(), Pdu(LongRow(n)));
    EXPECT_TRUE(node.service->TakeSent().empty());
    EXPECT_FALSE(known(n) || listed(n));
    EXPECT_EQ(node.manager->KnownDeviceCount(), knownCount);
  };
  node.service->Advance(3000);
  resend(1);  // device 0 is silent from 0 ms on
  node.service->Advance(3000);
  resend(2);  // device 1 from 3,000 ms on, the others from 6,000 ms on
  node.service->Advance(silentAfter - 6000);
  refused(filled);  // device 0 silent for exactly kSilentAfter: no more
  EXPECT_TRUE(known(0) && listed(0));

  node.service->Advance(1);  // device 0 silent for longer
  node.service->TakeSent();
  node.From(AddressOf(filled).c_str(), Pdu(LongRow(filled)));
  const std::vector<Sent> sent = node.service->TakeSent();
  EXPECT_TRUE(known(filled) && listed(filled));
  EXPECT_FALSE(known(0) || listed(0));
  EXPECT_TRUE(known(1) && listed(1));
  const uint16_t routingPort = node.routing.GetRoutingServicePort();
  EXPECT_EQ(SentTo(sent, 0x7F000001, routingPort).size(), 2u);  // without device 0, then with the new one
  const auto answers = SentTo(sent, Ip(AddressOf(filled).c_str()), 51001);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_LE(answers[0].bytes.size(), QasRxBuffer::kCapacity);

  node.service->Advance(3000);  // device 1 silent for longer, the others not
  node.From(AddressOf(filled + 1).c_str(), Pdu(LongRow(filled + 1)));  // device 1 goes next
  EXPECT_TRUE(known(filled + 1));
  EXPECT_FALSE(known(1) || listed(1));
  refused(filled + 2);  // none silent long enough
}

// A device whose refresh timer runs a little late and which lost one row
// keeps its room: a new device just before its next row is refused.
TEST(ZylIntermediaryTest, OneLostRowWithThePeriodsDriftCostsNoRoom) {
  const uint64_t drifted = static_cast<uint64_t>(kRefreshPeriod.count()) * 101 / 100;
  IntermediaryNode node;
  FillTheAnswer(node);
  const int filled = static_cast<int>(node.manager->KnownDeviceCount()) - 1;
  const auto known = [&](int n) { return node.manager->FindDeviceRecord(Id(NthDevice(n).c_str())) != nullptr; };
  node.service->Advance(drifted);
  for (int n = 1; n < filled; ++n) node.From(AddressOf(n).c_str(), Pdu(LongRow(n)));  // device 0's is lost
  node.service->Advance(drifted - 1);
  node.From(AddressOf(filled).c_str(), Pdu(LongRow(filled)));
  EXPECT_FALSE(known(filled));
  node.service->Advance(1);
  node.From(AddressOf(0).c_str(), Pdu(LongRow(0)));
  EXPECT_TRUE(known(0));
  EXPECT_NE(node.Listed(Id(NthDevice(0).c_str())), nullptr);
}

// A row with more attribute records than any row carries would make every list
// that holds it one that peers refuse: refused, also from an admitted device,
// while a device from another address is answered beside it.
TEST(ZylIntermediaryTest, ARowBeyondWhatARowCarriesIsRefused) {
  IntermediaryNode node;
  const char* row = "row id=0/2/1/0 type=3 vaht=1 base=51000";
  node.From("10.6.0.1", Pdu(row));
  ASSERT_EQ(node.Take(Ip("10.6.0.1"), 51001).size(), 1u);
  auto grown = DecodeRow(Pdu(row));
  for (std::size_t n = 0; n < ZylCodec::kMaxAttributeRecordsPerRow; ++n)
    grown->m_dptPayload.m_vahtAttributes.addMember(std::make_unique<Orx::Codec::VahtAttributes>());
  node.From("10.6.0.1", EncodeUnit(*grown));
  EXPECT_TRUE(node.Take(Ip("10.6.0.1"), 51001).empty());
  node.From("10.6.0.2", Pdu("row id=0/3/1/0 type=5 base=51000"));
  const auto answers = node.Take(Ip("10.6.0.2"), 51001);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(ZylCodec::WithinBounds(*DecodeList(answers[0].bytes)));
  EXPECT_EQ(node.Listed(Id("0/2/1/0"))->m_dptPayload.m_vahtAttributes.count(), 1u);
}

// One address cannot fill the answer: the devices heard from it take at most
// a share (room for many devices behind one address), and a device from
// another address is admitted and answered during such a flood.
TEST(ZylIntermediaryTest, OneAddressCannotFillTheAnswer) {
  IntermediaryNode node;
  for (int n = 0; n < 400; ++n) node.From("10.8.0.1", Pdu("row id=" + NthDevice(n) + " type=5 base=51000"));
  std::size_t fromOne = 0, octets = 0;
  for (const auto& row : node.manager->FullTemplate().m_dptList) {
    if (CodecRowTraits::Address(*row) != Ip("10.8.0.1")) continue;
    ++fromOne;
    octets += row->EncodedSize();
  }
  EXPECT_GE(fromOne, 50u);
  EXPECT_LE(octets, QasRxBuffer::kCapacity / 4);
  node.service->TakeSent();
  node.From("10.8.0.2", Pdu("row id=0/60/1/0 type=5 base=51000"));
  EXPECT_EQ(node.Take(Ip("10.8.0.2"), 51001).size(), 1u);
  EXPECT_NE(node.Listed(Id("0/60/1/0")), nullptr);
}

// Redundancy records fill the opcode-4 list as rows do: a redundancy list
// that would take the answer past a peer's buffer is refused, and the devices
// are still answered.
TEST(ZylIntermediaryTest, ARedundancyListThatWouldOverfillTheAnswerIsRefused) {
  IntermediaryNode node;
  FillTheAnswer(node);
  PropertyTableListPDU list;
  Describe(list.m_descriptor, 4, Id("0/9/0/0"));
  for (int server = 0; server < 256; ++server) {
    auto* record = new Orx::Codec::RedundantIntermediaryInfo;
    record->m_wanIPAddress.setValue(0x0A0A0000 + server);
    record->m_wanUDPPort.setValue(50000);
    record->m_serverID.setValue(server);
    list.m_redundancyList.addMember(record);
  }
  node.From("10.9.0.9", EncodeUnit(list));
  node.From(AddressOf(0).c_str(), Pdu(LongRow(0)));
  const auto answers = node.Take(Ip(AddressOf(0).c_str()), 51001);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(DecodeList(answers[0].bytes)->m_redundancyList.count(), 0u);
}

TEST(ZylIntermediaryTest, ADeviceRowTakesTheDatagramsSourceAddress) {
  struct Case {
    const char* name;
    const char* row;
    bool listed;
    const char* address;  // as listed
    bool fullList;        // answered with the full opcode-4 list
  };
  const Case cases[] = {
      {"gateway", "row id=0/3/2/0 type=3 ip=10.9.9.9 base=51000", true, "10.0.0.50", false},
      {"wov", "row id=0/3/3/0 type=1 ip=10.9.9.9 base=51000", true, "10.0.0.50", true},
      {"bridge", "row id=0/3/4/0 type=10 ip=10.9.9.9 base=51000", true, "10.0.0.50", false},
      {"alternate intermediary", "row id=0/3/0/0 type=7 model=2 static=1 ip=10.0.0.50 base=51000", true, "10.0.0.50",
       false},
      {"other intermediary", "row id=0/3/0/0 type=7 model=2 ip=10.9.9.9 base=51000", false, "", false},
      {"repeater", "row id=0/3/5/0 type=0 ip=10.9.9.9 base=51000", false, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IntermediaryNode node;
    const Bytes row = Pdu(c.row);
    node.From("10.0.0.50", row);
    const DeviceId id = CodecRowTraits::IdOf(*DecodeRow(row));
    const auto* listed = node.Listed(id);
    ASSERT_EQ(listed != nullptr, c.listed);
    if (!c.listed) {
      EXPECT_TRUE(node.service->TakeSent().empty());
      continue;
    }
    EXPECT_EQ(CodecRowTraits::Address(*listed), Ip(c.address));
    const std::vector<Sent> answers = node.Take(Ip(c.address), 51001);
    ASSERT_EQ(answers.size(), 1u);
    auto list = DecodeList(answers[0].bytes);
    ASSERT_TRUE(list);
    // The full list holds the intermediary itself; the forwarded one only the
    // rows the system may use (the intermediary's own type 7 row too).
    EXPECT_EQ(list->m_dptList.count(),
              c.fullList ? 2u : node.manager->Template(TemplateId::Opcode4Forwarded)->m_dptList.count());
  }
}

// A device's row takes the datagram's source address, and the whole answer
// goes there: while the device refreshes from its address, its row from
// another address changes nothing and is not answered; once it is silent
// there for longer than kSilentAfter, its row from a new address moves it.
TEST(ZylIntermediaryTest, ADeviceKeepsItsAddressWhileItRefreshesFromIt) {
  IntermediaryNode node;
  const Bytes row = Pdu("row id=0/2/3/0 type=5 base=51000");
  const DeviceId id = Id("0/2/3/0");
  const auto listedAt = [&] { return node.Listed(id) == nullptr ? 0u : CodecRowTraits::Address(*node.Listed(id)); };
  node.From("10.0.6.1", row);
  ASSERT_EQ(listedAt(), Ip("10.0.6.1"));
  node.service->TakeSent();
  for (int round = 0; round < 3; ++round) {
    node.service->Advance(static_cast<uint64_t>(kRefreshPeriod.count()));
    node.From("10.0.9.9", row);
    EXPECT_EQ(listedAt(), Ip("10.0.6.1"));
    EXPECT_TRUE(node.Take(Ip("10.0.9.9"), 51001).empty());
    node.From("10.0.6.1", row);
    EXPECT_EQ(listedAt(), Ip("10.0.6.1"));
    EXPECT_EQ(node.Take(Ip("10.0.6.1"), 51001).size(), 1u);
  }
  node.service->Advance(static_cast<uint64_t>(kSilentAfter.count()) + 1);
  node.From("10.0.9.9", row);
  EXPECT_EQ(listedAt(), Ip("10.0.9.9"));
}

// An alternate intermediary's row keeps the address it names, which others
// route to: it is taken from a redundant intermediary's known address only,
// and an unknown one's only from where it names.
TEST(ZylIntermediaryTest, AnAlternatesRowIsTakenOnlyFromItsAddressOrAsAKnownIntermediary) {
  ZylLauncher launcher = Intermediary();
  launcher.redundantIntermediaries = {{3, Ip("10.9.9.9"), 51000}};
  // The row keeps the address it names, and is answered where it came from.
  struct Case {
    const char* name;
    const char* from;
    const char* row;
    const char* named;
    bool taken;
  };
  const Case cases[] = {
      {"from the address it names", "10.9.9.8", "row id=0/4/0/0 type=7 model=2 static=1 ip=10.9.9.8 base=51000",
       "10.9.9.8", true},
      {"a redundant intermediary, from its known address", "10.9.9.9",
       "row id=0/3/0/0 type=7 model=2 static=1 ip=10.9.9.9 base=51000", "10.9.9.9", true},
      {"a redundant intermediary from elsewhere", "10.0.0.1",
       "row id=0/3/0/0 type=7 model=2 static=1 ip=10.9.9.9 base=51000", "10.9.9.9", false},
      {"a redundant intermediary from elsewhere, naming it", "10.0.0.1",
       "row id=0/3/0/0 type=7 model=2 static=1 ip=10.0.0.1 base=51000", "10.0.0.1", false},
      {"naming another address", "10.0.0.1", "row id=0/4/0/0 type=7 model=2 static=1 ip=10.9.9.7 base=51000",
       "10.9.9.7", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IntermediaryNode node(launcher);
    // A primary with redundant intermediaries takes nothing new in its first
    // period, while their hand-back may come.
    node.service->Advance(5000);
    const Bytes row = Pdu(c.row);
    node.From(c.from, row);
    const auto* listed = node.Listed(CodecRowTraits::IdOf(*DecodeRow(row)));
    EXPECT_EQ(listed != nullptr, c.taken);
    if (listed != nullptr) { EXPECT_EQ(CodecRowTraits::Address(*listed), Ip(c.named)); }
    const uint16_t port = ZylPort(CodecRowTraits::BasePort(*DecodeRow(row)));
    EXPECT_EQ(node.Take(Ip(c.from), port).size(), c.taken ? 1u : 0u);
    if (std::string(c.from) != c.named) { EXPECT_TRUE(node.Take(Ip(c.named), port).empty()); }
    if (!c.taken) { EXPECT_TRUE(node.service->TakeSent().empty()); }
  }
}

// A site's list is taken only when its agent sent it: from its row's
// address, or from the repeater address its row gives; it is answered back
// there, never at an address the list only names (the one after the row's).
// From elsewhere nothing is filed, forwarded or sent.
TEST(ZylIntermediaryTest, ASitesListIsAnsweredOnlyWhenItsAgentSentIt) {
  struct Case {
    const char* name;
    uint32_t from;
    bool taken;
  };
  const uint32_t rowAddress = Ip("10.2.0.10");
  const DeviceId agent = Id("9/2/1/0");
  const Case cases[] = {
      {"from its row's address", rowAddress, true},
      {"from its repeater address", RepeaterAddress(rowAddress, agent), true},
      {"from the address after its row's", NextAddress(rowAddress), false},
      {"from another repeater's address", RepeaterAddress(rowAddress, Id("9/2/2/0")), false},
      {"from elsewhere", Ip("10.7.0.1"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IntermediaryNode node;
    node.service->Deliver(Pdu("def a id=9/2/1/0 type=0 dynamic=1 ip=10.2.0.10 base=50000\nlist op=3 src=9/2/1/0 rows=a"),
                          c.from, 40000);
    EXPECT_EQ(node.manager->FindSiteRecord(SiteBitsOf(agent)) != nullptr, c.taken);
    const std::vector<Sent> sent = node.service->TakeSent();
    EXPECT_EQ(SentTo(sent, 0x7F000001, node.routing.GetRoutingServicePort()).size(), c.taken ? 1u : 0u);
    EXPECT_EQ(SentTo(sent, c.from, 50001).size(), c.taken ? 1u : 0u);
    if (c.taken) { EXPECT_EQ(sent.size(), 2u); }
    if (!c.taken) { EXPECT_TRUE(sent.empty()); }
  }
}

// An answer many times its request's size goes only back to the address
// that asked, and there at most once per refresh period: a list whose agent
// row names an address next to another's answers its own sender, never the
// address it names. A genuine agent that sends once a period is answered
// every time.
TEST(ZylIntermediaryTest, ALargeAnswerReachesOneAddressOncePerPeriodWhateverNamesIt) {
  IntermediaryNode node;
  // Applications fill the forwarded list that answers an agent.
  const auto applications = [&] {
    for (int n = 0; n < 20; ++n)
      node.From(AddressOf(n).c_str(), Pdu("row id=" + NthDevice(n) + " type=1 base=51000 serial=" + std::string(800, 'S')));
  };
  applications();
  const uint32_t rowAddress = Ip("10.2.0.10");
  const uint32_t named = NextAddress(rowAddress);
  const auto agentList = [](int site, int peer = 1) {
    const std::string id = std::to_string(site) + "/2/" + std::to_string(peer) + "/0";
    return Pdu("def a id=" + id + " type=0 dynamic=1 ip=10.2.0.10 base=50000\nlist op=3 src=" + id + " rows=a");
  };
  // The answers the datagram brought: at its sender, and anywhere else.
  struct Answers {
    std::size_t atSender = 0, elsewhere = 0;
  };
  using Got = std::pair<std::size_t, std::size_t>;
  const auto answered = [&](uint32_t from, const Bytes& bytes) {
    node.service->TakeSent();
    node.service->Deliver(bytes, from, 40000);
    Answers got;
    for (const Sent& s : node.service->TakeSent()) {
      if (s.port != 50001) continue;
      EXPECT_GT(s.bytes.size(), bytes.size() * ReflectionBound::kAmplification);
      (s.ip == from ? got.atSender : got.elsewhere) += 1;
    }
    return Got(got.atSender, got.elsewhere);
  };
  SocketLines lines;
  const uint32_t agent = RepeaterAddress(rowAddress, Id("9/2/1/0"));
  EXPECT_EQ(answered(agent, agentList(9)), Got(1, 0));
  // Sites 10 to 38, each from the repeater address of another peer, each
  // row naming the same address: each answers its own sender, the address
  // after the one they name gets nothing.
  for (int site = 10; site <= 38; ++site) {
    const int peer = site - 8;
    const DeviceId id = Id((std::to_string(site) + "/2/" + std::to_string(peer) + "/0").c_str());
    EXPECT_EQ(answered(RepeaterAddress(rowAddress, id), agentList(site, peer)),
              Got(1, 0))
        << site;
  }
  EXPECT_TRUE(SentTo(node.service->TakeSent(), named, 50001).empty());
  EXPECT_EQ(answered(agent, agentList(9)), Got(0, 0));
  const std::string out = lines.TakeOfThisThread();
  EXPECT_NE(out.find("to one address at most once per refresh period"), std::string::npos) << out;
  for (int period = 0; period < 3; ++period) {
    node.service->Advance(static_cast<uint64_t>(kRefreshPeriod.count()) + 10);
    applications();
    EXPECT_EQ(answered(agent, agentList(9)), Got(1, 0));
  }
}

// A changed row costs one encoding of the list it is answered with: the
// answer's size is kept as rows are filed, not learnt by encoding.
TEST(ZylIntermediaryTest, AChangedRowEncodesOnlyTheListItIsAnsweredWith) {
  IntermediaryNode node;
  for (int n = 0; n < 10; ++n) node.From(AddressOf(n).c_str(), Pdu("row id=" + NthDevice(n) + " type=10 status=1 base=51000"));
  for (int seq = 1; seq <= 3; ++seq) {
    const uint64_t encodings = node.manager->SystemListEncodings();
    node.From(AddressOf(0).c_str(), Pdu("row id=" + NthDevice(0) + " type=10 status=1 base=51000 seq=" + std::to_string(seq)));
    EXPECT_EQ(node.manager->SystemListEncodings(), encodings + 1);
  }
}

// Warnings about a device and about a site are limited apart, though the
// device's id may equal the site's bits.
TEST(ZylIntermediaryTest, ADevicesWarningDoesNotSilenceItsSitesNamesake) {
  IntermediaryNode node;
  SocketLines lines;
  node.From("10.0.0.1", Pdu("row id=9/0/0/0 type=7 model=2 static=1 ip=10.9.9.7 base=51000"));
  node.From("10.7.0.1", Pdu("def a id=9/2/1/0 type=0 dynamic=0 ip=10.7.0.1 base=50000\nlist op=3 src=9/2/1/0 rows=a"));
  const std::string out = lines.TakeOfThisThread();
  EXPECT_NE(out.find("Warning: the row of alternate intermediary"), std::string::npos) << out;
  EXPECT_NE(out.find("Warning: the list of site 9 is refused: a site comes in only with its agent row"),
            std::string::npos)
      << out;
}

TEST(ZylIntermediaryTest, WovApplicationsOwnServerFirstTwoActiveHighestServerDropped) {
  IntermediaryNode node;
  const DeviceId b = Id("0/2/1/0"), c = Id("0/3/1/0"), a = Id("0/1/1/0");
  node.From("10.0.0.2", Pdu("row id=0/2/1/0 type=1 base=51000"));
  node.From("10.0.0.3", Pdu("row id=0/3/1/0 type=1 base=51000"));
  EXPECT_EQ(node.StatusOf(b), 1u);
  EXPECT_EQ(node.StatusOf(c), 1u);
  node.From("10.0.0.1", Pdu("row id=0/1/1/0 type=1 base=51000"));
  EXPECT_EQ(node.StatusOf(a), 1u);
  EXPECT_EQ(node.StatusOf(b), 1u);
  EXPECT_EQ(node.StatusOf(c), 0u);
  // A fourth on a server between them takes no place before the own server's.
  node.From("10.0.0.4", Pdu("row id=0/4/1/0 type=1 base=51000"));
  EXPECT_EQ(node.StatusOf(Id("0/4/1/0")), 0u);
  EXPECT_EQ(node.StatusOf(a), 1u);
  // The own server's one falls silent: the two lowest others take over.
  for (int period = 0; period < 3; ++period) {
    node.From("10.0.0.2", Pdu("row id=0/2/1/0 type=1 base=51000 seq=" + std::to_string(period)));
    node.From("10.0.0.3", Pdu("row id=0/3/1/0 type=1 base=51000 seq=" + std::to_string(period)));
    node.From("10.0.0.4", Pdu("row id=0/4/1/0 type=1 base=51000 seq=" + std::to_string(period)));
    node.service->Advance(5000);
  }
  EXPECT_EQ(node.Listed(a), nullptr);
  EXPECT_EQ(node.StatusOf(b), 1u);
  EXPECT_EQ(node.StatusOf(c), 1u);
}

TEST(ZylIntermediaryTest, AStandbyBeforeAndAfterItsMainIsAskedUntilItReports) {
  IntermediaryNode node;
  const uint32_t standbyIp = Ip("10.0.0.21");
  const uint32_t mainIp = Ip("10.0.0.20");
  const auto standby = [&](uint32_t status, int seq) {
    node.From("10.0.0.21", Pdu("row id=0/2/3/1 type=3 base=51000 vaht=1 status=" + std::to_string(status) +
                               " seq=" + std::to_string(seq)));
    return Activations(node.service->TakeSent());
  };
  using Acts = std::vector<std::pair<uint32_t, uint64_t>>;
  // Alone, it is queued for 0 then 1: its 0 is taken, then activation is asked
  // with every row until it reports status 1.
  EXPECT_EQ(standby(0, 1), Acts{});
  EXPECT_EQ(standby(0, 2), (Acts{{standbyIp, 0}}));
  EXPECT_EQ(standby(0, 3), (Acts{{standbyIp, 0}}));
  EXPECT_EQ(standby(1, 4), Acts{});
  EXPECT_EQ(standby(1, 5), Acts{});
  // Its main shows up: the standby is asked to go inactive until it does.
  node.From("10.0.0.20", Pdu("row id=0/2/3/0 type=3 base=51000 vaht=1 status=0"));
  EXPECT_EQ(Activations(node.service->TakeSent()), Acts{});
  EXPECT_EQ(standby(1, 6), (Acts{{standbyIp, 1}}));
  EXPECT_EQ(standby(1, 7), (Acts{{standbyIp, 1}}));
  EXPECT_EQ(standby(0, 8), Acts{});
  // The main is activated the same way, on its own address and ZYL port.
  node.From("10.0.0.20", Pdu("row id=0/2/3/0 type=3 base=51000 vaht=1 status=0 seq=1"));
  std::vector<Sent> sent = node.service->TakeSent();
  EXPECT_EQ(Activations(sent), (Acts{{mainIp, 0}}));
  for (const Sent& s : sent) {
    if (s.ip == mainIp && !Activations({s}).empty()) {
      EXPECT_EQ(s.port, 51001);
    }
  }
  node.From("10.0.0.20", Pdu("row id=0/2/3/0 type=3 base=51000 vaht=1 status=1 seq=2"));
  EXPECT_EQ(Activations(node.service->TakeSent()), Acts{});
  // The main leaves status 1: it is asked back from its next row on, its
  // standby told to stay inactive (which it is).
  node.From("10.0.0.20", Pdu("row id=0/2/3/0 type=3 base=51000 vaht=1 status=0 seq=3"));
  EXPECT_EQ(Activations(node.service->TakeSent()), Acts{});
  node.From("10.0.0.20", Pdu("row id=0/2/3/0 type=3 base=51000 vaht=1 status=0 seq=4"));
  EXPECT_EQ(Activations(node.service->TakeSent()), (Acts{{mainIp, 0}}));
  EXPECT_EQ(standby(0, 9), Acts{});
}

// A gateway that flips between status 1 and 2 for ever keeps at most one
// request of each status queued, and is still asked for the one in front.
TEST(ZylIntermediaryTest, AFlippingGatewayQueuesAtMostOneRequestOfEachStatus) {
  IntermediaryNode node;
  for (const char* id : {"0/2/3/0", "0/2/4/1"}) {  // a main, and a standby without its main
    SCOPED_TRACE(id);
    for (int seq = 0; seq < 200; ++seq)
      node.From("10.0.0.20", Pdu(std::string("row id=") + id + " type=2 vaht=1 base=51000 status=" +
                                 std::to_string(1 + seq % 2) + " seq=" + std::to_string(seq)));
    std::size_t queued = 0;
    for (const PendingItem* item = node.manager->FindDeviceRecord(Id(id))->pending(); item != nullptr;
         item = item->next.get())
      ++queued;
    EXPECT_LE(queued, 2u);
    EXPECT_FALSE(Activations(node.service->TakeSent()).empty());
  }
}

TEST(ZylIntermediaryTest, ALostMainHasItsStandbyActivated) {
  IntermediaryNode node;
  using Acts = std::vector<std::pair<uint32_t, uint64_t>>;
  node.From("10.0.0.20", Pdu("row id=0/2/3/0 type=3 base=51000 vaht=1 status=1"));
  int seq = 0;
  const auto standby = [&] {
    node.From("10.0.0.21", Pdu("row id=0/2/3/1 type=3 base=51000 vaht=1 status=0 seq=" + std::to_string(seq++)));
    return Activations(node.service->TakeSent());
  };
  EXPECT_EQ(standby(), Acts{});  // its main is listed: stays inactive, as it is
  // The main falls silent; at the third period it is dropped and its standby asked.
  for (int period = 0; period < 3; ++period) {
    EXPECT_EQ(standby(), Acts{});
    node.service->Advance(5000);
  }
  ASSERT_EQ(node.Listed(Id("0/2/3/0")), nullptr);
  EXPECT_EQ(standby(), (Acts{{Ip("10.0.0.21"), 0}}));
  EXPECT_EQ(standby(), (Acts{{Ip("10.0.0.21"), 0}}));
}

TEST(ZylIntermediaryTest, TheReplicatorOfTheLowerServerWins) {
  // Alternate intermediaries on servers 3 and 5; the intermediary is on server 1.
  IntermediaryNode node;
  node.From("10.0.0.30", Pdu("row id=0/3/0/0 type=7 model=2 static=1 ip=10.0.0.30 base=52000"));
  node.From("10.0.0.50", Pdu("row id=0/5/0/0 type=7 model=2 static=1 ip=10.0.0.50 base=52000"));
  const auto flags = [&](const char* id) {
    const auto* row = node.Listed(Id(id));
    return row == nullptr ? std::string("none")
                          : std::string(IsSelectableReplicator(*row) ? "s" : "-") + (IsActiveReplicator(*row) ? "a" : "-");
  };
  node.From("10.0.0.9", Pdu("row id=0/5/1/0 type=8 vaht=1 base=51000"));
  EXPECT_EQ(flags("0/5/1/0"), "sa");
  node.From("10.0.0.9", Pdu("row id=0/3/1/0 type=8 vaht=1 base=51000"));  // a lower server takes over
  EXPECT_EQ(flags("0/3/1/0"), "sa");
  EXPECT_EQ(flags("0/5/1/0"), "s-");
  node.From("10.0.0.9", Pdu("row id=0/5/2/0 type=9 vaht=1 base=51000"));  // a higher one waits
  EXPECT_EQ(flags("0/5/2/0"), "s-");
  // Another on the active one's server: the holder keeps the role while it refreshes.
  node.From("10.0.0.9", Pdu("row id=0/3/2/0 type=8 vaht=1 base=51000"));
  EXPECT_EQ(flags("0/3/2/0"), "s-");
  EXPECT_EQ(flags("0/3/1/0"), "sa");
}

TEST(ZylIntermediaryTest, TheReplicatorChoice) {
  // The intermediary is on server 1; an alternate intermediary sits on server 4.
  IntermediaryNode node;
  node.From("10.0.0.40", Pdu("row id=0/4/0/0 type=7 model=2 static=1 ip=10.0.0.40 base=52000"));
  struct Step {
    const char* row;
    std::vector<std::pair<const char*, std::pair<bool, bool>>> want;  // id: selectable, active
  };
  const Step steps[] = {
      // No alternate on server 3: neither flag, although no replicator is active.
      {"row id=0/3/1/0 type=8 vaht=1 base=51000", {{"0/3/1/0", {false, false}}}},
      // On the alternate's server with none active: selectable and active.
      {"row id=0/4/1/0 type=9 vaht=1 base=51000", {{"0/4/1/0", {true, true}}}},
      // On the own server: it takes over, the one on server 4 stays selectable.
      {"row id=0/1/1/0 type=8 vaht=1 base=51000", {{"0/1/1/0", {true, true}}, {"0/4/1/0", {true, false}}}},
      // Another on server 4: selectable only while the own server's is active.
      {"row id=0/4/2/0 type=8 vaht=1 base=51000", {{"0/4/2/0", {true, false}}, {"0/1/1/0", {true, true}}}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.row);
    node.From("10.0.0.9", Pdu(step.row));
    for (const auto& [id, flags] : step.want) {
      const auto* row = node.Listed(Id(id));
      ASSERT_NE(row, nullptr) << id;
      EXPECT_EQ(IsSelectableReplicator(*row), flags.first) << id;
      EXPECT_EQ(IsActiveReplicator(*row), flags.second) << id;
    }
  }
  // The active one falls silent: the lowest selectable one elsewhere takes over.
  for (int period = 0; period < 3; ++period) {
    for (const char* row : {"row id=0/4/1/0 type=9 vaht=1 base=51000", "row id=0/4/2/0 type=8 vaht=1 base=51000"})
      node.From("10.0.0.9", Pdu(std::string(row) + " seq=" + std::to_string(period)));
    node.From("10.0.0.40", Pdu("row id=0/4/0/0 type=7 model=2 static=1 ip=10.0.0.40 base=52000 seq=" + std::to_string(period)));
    node.service->Advance(5000);
  }
  EXPECT_EQ(node.Listed(Id("0/1/1/0")), nullptr);
  EXPECT_TRUE(IsActiveReplicator(*node.Listed(Id("0/4/1/0"))));
}

// A hostile sender beside genuine devices that refresh every 5 s (one of
// their refreshes lost): every 0.5 s for a minute it sends the row of a new
// device of a rank the role's order does not prefer over the holder's (an id
// of its own for each, from its own address, naming itself). The role stays
// with the genuine holder at every sample: the active replicator, the own
// server's WOV application, the alternate intermediary the answers carry.
TEST(ZylIntermediaryTest, ANewClaimantEveryHalfSecondMovesNoRoleFromAHolderThatRefreshes) {
  ZylLauncher launcher = Intermediary();
  launcher.redundantIntermediaries = {{3, Ip("10.1.0.30"), 50300}};
  struct Flood {
    const char* name;
    std::vector<std::pair<const char*, std::string>> genuine;  // from, row
    // The flood's n-th row (a new id each time).
    std::function<std::string(int)> row;
    // Whether the genuine devices hold the role now.
    std::function<bool(IntermediaryNode&)> held;
  };
  const auto vahtFlags = [](IntermediaryNode& node, const char* id) {
    const auto* row = node.Listed(Id(id));
    return row != nullptr && IsActiveReplicator(*row);
  };
  const auto nthId = [](int n, const char* server) {
    return "0/" + std::string(server) + "/" + std::to_string(2 + n % 29) + "/" + std::to_string((n / 29) % 2);
  };
  const Flood floods[] = {
      {"gateways of type 8 on the replicator's server",
       {{"10.0.0.8", "row id=0/1/1/0 type=8 vaht=1 base=51000"}},
       [&](int n) { return "row id=" + nthId(n, "1") + " type=8 vaht=1 base=51000"; },
       [&](IntermediaryNode& node) {
         if (!vahtFlags(node, "0/1/1/0")) return false;
         for (const auto& row : node.manager->FullTemplate().m_dptList)
           if (CodecRowTraits::IdOf(*row) != Id("0/1/1/0") && IsActiveReplicator(*row)) return false;
         return true;
       }},
      {"WOV applications on the intermediary's server",
       {{"10.0.0.11", "row id=0/1/1/0 type=1 base=51000"}, {"10.0.0.12", "row id=0/1/2/0 type=1 base=51000"}},
       [&](int n) { return "row id=" + nthId(n + 1, "1") + " type=1 base=51000"; },
       [](IntermediaryNode& node) {
         std::size_t active = 0;
         for (const auto& row : node.manager->FullTemplate().m_dptList)
           active += CodecRowTraits::DeviceType(*row) == 1 && CodecRowTraits::DeviceStatus(*row) == 1;
         return node.StatusOf(Id("0/1/1/0")) == 1 && node.StatusOf(Id("0/1/2/0")) == 1 && active == 2;
       }},
      {"unknown alternate intermediaries of a lower server than the configured one",
       {{"10.1.0.30", "row id=0/3/0/0 type=7 model=2 static=1 ip=10.1.0.30 base=50300"}},
       [&](int n) {
         return "row id=0/2/" + std::to_string(n % 31) + "/0 type=7 model=2 static=1 ip=10.0.0.66 base=52000";
       },
       [](IntermediaryNode& node) {
         const auto& forwarded = node.manager->Template(TemplateId::Opcode4Forwarded)->m_dptList;
         std::vector<DeviceId> alternates;
         for (const auto& row : forwarded)
           if (row->m_dptPayload.m_staticConfig.GetBit(1)) alternates.push_back(CodecRowTraits::IdOf(*row));
         return alternates == std::vector<DeviceId>{Id("0/3/0/0")};
       }},
  };
  for (const Flood& flood : floods) {
    SCOPED_TRACE(flood.name);
    IntermediaryNode node(launcher);
    node.service->Advance(5000);  // past the first period, which waits for a hand-back
    int sequence = 0;
    const auto refresh = [&] {
      for (const auto& [from, row] : flood.genuine) node.From(from, Pdu(row + " seq=" + std::to_string(sequence)));
      ++sequence;
    };
    refresh();
    ASSERT_TRUE(flood.held(node));
    for (int step = 1; step <= 120; ++step) {
      node.service->Advance(500);
      // Every 5 s, but the refresh at 20 s is lost.
      if (step % 10 == 0 && step != 40) refresh();
      node.From("10.0.0.66", Pdu(flood.row(step)));
      ASSERT_TRUE(flood.held(node)) << "at " << step * 500 << " ms";
    }
  }
}

TEST(ZylIntermediaryTest, TheLastReplicatorFallingSilentLeavesTheIntermediaryRunning) {
  IntermediaryNode node;
  node.From("10.0.0.9", Pdu("row id=0/1/1/0 type=8 vaht=1 base=51000"));
  ASSERT_TRUE(IsActiveReplicator(*node.Listed(Id("0/1/1/0"))));
  node.service->Advance(15000);
  EXPECT_EQ(node.Listed(Id("0/1/1/0")), nullptr);
  EXPECT_EQ(node.manager->FullTemplate().m_dptList.count(), 1u);
  // Still answering.
  node.service->TakeSent();
  node.From("10.0.0.10", Pdu("row id=0/2/1/0 type=10 base=51000"));
  EXPECT_EQ(node.Take(Ip("10.0.0.10"), 51001).size(), 1u);
}

TEST(ZylIntermediaryTest, ASilentDeviceOfEveryAdmittedTypeLeavesTheLists) {
  const char* const rows[] = {
      "row id=0/3/4/0 type=10 base=51000",  // a bridge
      "row id=0/3/6/0 type=6 base=51000",
      "row id=0/3/2/0 type=3 vaht=1 base=51000",
      "row id=0/3/1/0 type=1 base=51000",
  };
  for (const char* text : rows) {
    SCOPED_TRACE(text);
    IntermediaryNode node;
    const Bytes row = Pdu(text);
    const DeviceId id = CodecRowTraits::IdOf(*DecodeRow(row));
    const auto holds = [&](const PropertyTableListPDU& list) {
      for (const auto& listed : list.m_dptList)
        if (CodecRowTraits::IdOf(*listed) == id) return true;
      return false;
    };
    node.From("10.0.0.50", row);
    ASSERT_NE(node.Listed(id), nullptr);
    EXPECT_EQ(node.manager->DeviceHeardFrom(id), Ip("10.0.0.50"));
    ASSERT_TRUE(holds(*node.manager->Template(TemplateId::Opcode4Forwarded)));
    node.service->Advance(10000);
    ASSERT_NE(node.Listed(id), nullptr);
    node.service->TakeSent();
    node.service->Advance(5000);  // the second silent period
    EXPECT_EQ(node.manager->FindDeviceRecord(id), nullptr);
    EXPECT_EQ(node.Listed(id), nullptr);
    EXPECT_EQ(node.manager->DeviceHeardFrom(id), std::nullopt);
    EXPECT_FALSE(holds(*node.manager->Template(TemplateId::Opcode4Forwarded)));
    // The routing service learns the list without it, and so does every device.
    const std::vector<Sent> forwarded = node.Take(0x7F000001, node.routing.GetRoutingServicePort());
    ASSERT_FALSE(forwarded.empty());
    EXPECT_FALSE(holds(*DecodeList(forwarded.back().bytes)));
    node.From("10.0.0.60", Pdu("row id=0/4/4/0 type=10 base=52000"));
    const std::vector<Sent> answer = node.Take(Ip("10.0.0.60"), 52001);
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_FALSE(holds(*DecodeList(answer[0].bytes)));
  }
}

TEST(ZylIntermediaryTest, SearchesOverTheList) {
  PropertyTableListPDU list;
  for (const Bytes& bytes : Datagrams("row id=0/5/1/0 type=8 selectable=1\n"
                                      "row id=0/3/1/0 type=9 selectable=1\n"
                                      "row id=0/3/2/0 type=9 selectable=1 active=1\n"
                                      "row id=0/2/1/0 type=3 selectable=1\n"
                                      "row id=0/7/0/0 type=7 static=1\n"))
    list.m_dptList.addMember(DecodeRow(bytes).release());
  const auto idOf = [](const DevicePropertyTablePDU* row) { return row ? CodecRowTraits::IdOf(*row) : 0u; };
  EXPECT_TRUE(HasAlternateIntermediaryOnServer(list, 7));
  EXPECT_FALSE(HasAlternateIntermediaryOnServer(list, 5));
  EXPECT_EQ(idOf(FindPartner(list, Id("0/9/1/1"))), Id("0/5/1/0"));
  EXPECT_EQ(idOf(FindPartner(list, Id("0/9/3/0"))), 0u);
}

// Every node but a site's agent is answered with where each site's agent is,
// beside the opcode-4 list: a node that has not heard a site yet knows its
// genuine agent before another address claims it.
TEST(ZylIntermediaryTest, EveryNodeButAnAgentIsAnsweredWithTheAgentsList) {
  IntermediaryNode node;
  node.From(SiteAddress(7).c_str(), SiteList(7));
  const auto opcodes = [&](const char* ip, uint16_t port) {
    std::vector<uint64_t> got;
    for (const Sent& s : node.Take(Ip(ip), port)) got.push_back(DecodeList(s.bytes)->m_descriptor.m_opcode.getValue());
    return got;
  };
  node.service->TakeSent();
  node.From("10.0.0.10", Pdu("row id=0/5/1/0 type=10 base=51000"));
  EXPECT_EQ(opcodes("10.0.0.10", 51001), (std::vector<uint64_t>{4, 5}));
  node.From(SiteAddress(7).c_str(), SiteList(7));
  EXPECT_EQ(opcodes(SiteAddress(7).c_str(), 50001), (std::vector<uint64_t>{4}));
}

// A returning primary greets its redundant intermediaries with its list; the
// active alternate hands back: the primary learns, from the alternate's known
// address, where every device and site's agent it served speaks from, and an
// address that claimed one first is refused from then on.
TEST(ZylIntermediaryTest, AHandBackTellsTheReturningPrimaryWhereEveryDeviceAndSiteIs) {
  ZylLauncher alternateLauncher = Intermediary(true, 2);
  alternateLauncher.ip = Ip("10.1.0.2");
  IntermediaryNode alternate(alternateLauncher);
  const DeviceId alternateId = alternate.manager->GetLocalId();
  // Standby, it files no site but hears each agent.
  alternate.From(SiteAddress(7).c_str(), SiteList(7));
  EXPECT_EQ(alternate.manager->SiteCount(), 0u);
  EXPECT_EQ(alternate.manager->SiteHeardFrom(7u << 15), Ip(SiteAddress(7).c_str()));
  alternate.service->Advance(15000);
  alternate.From("127.0.0.1", Pdu("notify src=" + std::to_string(alternateId) + " id=" + std::to_string(alternateId) +
                                  " type=1 action=2"));
  alternate.From(SiteAddress(7).c_str(), SiteList(7));
  alternate.From("10.0.0.10", Pdu("row id=0/5/1/0 type=10 base=51000"));
  ASSERT_EQ(alternate.manager->SiteCount(), 1u);
  alternate.service->TakeSent();

  // The primary returns, knowing the alternate at 10.1.0.2; an address claims
  // the site and the bridge first.
  ZylLauncher primaryLauncher = Intermediary();
  primaryLauncher.redundantIntermediaries = {{2, Ip("10.1.0.2"), kBase}};
  Node primary(primaryLauncher);
  ASSERT_EQ(primary.manager->Start(), 1);
  const auto greeting = SentTo(primary.service->TakeSent(), Ip("10.1.0.2"), kBase + 1);
  ASSERT_EQ(greeting.size(), 1u);
  EXPECT_EQ(DecodeList(greeting[0].bytes)->m_descriptor.m_opcode.getValue(), 4u);
  const auto from = [&](const char* ip, const Bytes& bytes) { primary.service->Deliver(bytes, Ip(ip), 40000); };
  const DeviceId primaryId = primary.manager->GetLocalId();
  from("127.0.0.1", Pdu("notify src=" + std::to_string(primaryId) + " id=" + std::to_string(primaryId) +
                        " type=1 action=2"));
  // Until the hand-back comes (or a period has passed) nothing new is taken,
  // quietly: the first address to reach a returning primary is no holder by that.
  SocketLines lines;
  from("10.9.9.9", SiteListAt("10.9.9.9", 7));
  from("10.9.9.9", Pdu("row id=0/5/1/0 type=10 base=51000"));
  EXPECT_EQ(lines.TakeOfThisThread().find("Warning"), std::string::npos);
  EXPECT_EQ(primary.manager->SiteHeardFrom(7u << 15), std::nullopt);
  EXPECT_TRUE(SentTo(primary.service->TakeSent(), Ip("10.9.9.9"), 50001).empty());

  // The greeting reaches the alternate: it steps down and hands back.
  alternate.service->Deliver(greeting[0].bytes, Ip("10.1.0.100"), 40000);
  const std::vector<Sent> handBack = alternate.Take(Ip("10.1.0.100"), 50101);
  ASSERT_EQ(handBack.size(), 2u);
  const auto full = DecodeList(handBack[0].bytes);
  EXPECT_EQ(full->m_descriptor.m_opcode.getValue(), 4u);
  EXPECT_EQ(full->m_redundancyList.count(), 0u);  // whom the primary follows is its own to say
  EXPECT_EQ(DecodeList(handBack[1].bytes)->m_descriptor.m_opcode.getValue(), 5u);
  for (const Sent& s : handBack) primary.service->Deliver(s.bytes, Ip("10.1.0.2"), 40000);

  // From now on the site and the bridge are their genuine speakers'.
  EXPECT_EQ(primary.manager->SiteHeardFrom(7u << 15), Ip(SiteAddress(7).c_str()));
  EXPECT_EQ(primary.manager->DeviceHeardFrom(Id("0/5/1/0")), Ip("10.0.0.10"));
  primary.service->TakeSent();
  from("10.9.9.9", SiteListAt("10.9.9.9", 7));
  from("10.9.9.9", Pdu("row id=0/5/1/0 type=10 base=51000"));
  EXPECT_TRUE(SentTo(primary.service->TakeSent(), Ip("10.9.9.9"), 50001).empty());
  from(SiteAddress(7).c_str(), SiteList(7));
  EXPECT_EQ(SentTo(primary.service->TakeSent(), Ip(SiteAddress(7).c_str()), 50001).size(), 1u);
  EXPECT_EQ(primary.manager->SitePlaceHeldFrom(7u << 15), Ip(SiteAddress(7).c_str()));
}

TEST(ZylIntermediaryTest, TheAlternateTakesOverAtTheThirdSilentPeriodAndStepsDown) {
  ZylLauncher launcher = Intermediary(true, 2);
  launcher.redundantIntermediaries = {{1, Ip("10.1.0.50"), 50500}, {3, Ip("10.1.0.60"), 50600}};
  IntermediaryNode node(launcher);
  const DeviceId local = node.manager->GetLocalId();
  const auto active = [&] {
    auto row = node.manager->LocalRowCopy();
    return CodecRowTraits::DeviceStatus(*row) == 1 && row->m_dptPayload.m_dynamicConfig.GetBit(0);
  };
  node.service->Advance(5000);
  // It reports to the intermediary and to the lower redundant one, masked.
  std::vector<Sent> sent = node.service->TakeSent();
  ASSERT_EQ(SentTo(sent, Ip("10.1.0.100"), 50101).size(), 1u);
  ASSERT_EQ(SentTo(sent, Ip("10.1.0.50"), 50501).size(), 1u);
  EXPECT_TRUE(SentTo(sent, Ip("10.1.0.60"), 50601).empty());
  EXPECT_EQ(CodecRowTraits::DeviceStatus(*DecodeRow(SentTo(sent, Ip("10.1.0.50"), 50501)[0].bytes)), 0u);
  // A list carrying its own id is no sign of another intermediary.
  node.From("10.1.0.1", Pdu("list op=4 src=" + std::to_string(local)));
  node.service->Advance(5000);
  EXPECT_FALSE(active());
  node.service->Advance(5000);
  ASSERT_TRUE(active());
  EXPECT_EQ(node.manager->CurrentModuleType(), kModuleAlternateInterm);
  // Active, it still reports masked, and asks for the trunk-controller role.
  node.service->TakeSent();
  node.service->Advance(5000);
  sent = node.service->TakeSent();
  EXPECT_EQ(CodecRowTraits::DeviceStatus(*DecodeRow(SentTo(sent, Ip("10.1.0.100"), 50101).at(0).bytes)), 0u);
  auto tc = SentTo(sent, 0x7F000001, kBase + 3);
  ASSERT_EQ(tc.size(), 1u);
  EXPECT_EQ(ZylCodec::DecodeWhole<RoleAssignmentPDU>(tc[0].bytes.data(), tc[0].bytes.size())->m_rolePayload.m_action.getValue(),
            0u);
  // Given the role, it takes device rows as the intermediary does.
  node.From("127.0.0.1", Pdu("notify src=" + std::to_string(local) + " id=" + std::to_string(local) + " type=1 action=2"));
  node.From("10.0.0.10", Pdu("row id=0/5/1/0 type=10 base=51000"));
  EXPECT_NE(node.Listed(Id("0/5/1/0")), nullptr);

  // The primary's id from an address of no intermediary it follows: it serves on.
  node.From("10.1.0.5", Pdu("list op=4 src=" + std::to_string(kPrimaryId)));
  EXPECT_TRUE(active());
  EXPECT_NE(node.Listed(Id("0/5/1/0")), nullptr);
  // The primary's list: it steps down, releases the role and forgets the devices.
  node.service->TakeSent();
  node.From("10.1.0.100", Pdu("list op=4 src=" + std::to_string(kPrimaryId)));
  EXPECT_FALSE(active());
  EXPECT_EQ(node.Listed(Id("0/5/1/0")), nullptr);
  ASSERT_EQ(node.manager->FullTemplate().m_dptList.count(), 1u);
  EXPECT_EQ(node.manager->FindDeviceRecord(Id("0/5/1/0")), nullptr);
  tc = node.Take(0x7F000001, kBase + 3);
  ASSERT_EQ(tc.size(), 1u);
  EXPECT_EQ(ZylCodec::DecodeWhole<RoleAssignmentPDU>(tc[0].bytes.data(), tc[0].bytes.size())->m_rolePayload.m_action.getValue(),
            1u);
  // Standby again: device rows are ignored, and the count starts over.
  node.From("10.0.0.10", Pdu("row id=0/5/1/0 type=10 base=51000"));
  EXPECT_EQ(node.Listed(Id("0/5/1/0")), nullptr);
  node.service->Advance(10000);
  EXPECT_FALSE(active());
  node.service->Advance(5000);
  EXPECT_TRUE(active());
}

TEST(ZylIntermediaryTest, AStandbyAlternateAnswersOnlyKnownAlternates) {
  ZylLauncher launcher = Intermediary(true, 2);
  launcher.redundantIntermediaries = {{3, Ip("10.1.0.60"), 50600}};
  IntermediaryNode node(launcher);
  // Not in the redundancy table: ignored.
  node.From("10.1.0.70", Pdu("row id=0/4/0/0 type=7 model=2 static=1 ip=10.1.0.70 base=50700"));
  EXPECT_TRUE(node.service->TakeSent().empty());
  // Known: answered with the full list on its ZYL port.
  node.From("10.1.0.60", Pdu("row id=0/3/0/0 type=7 model=2 static=1 ip=10.1.0.60 base=50600"));
  const std::vector<Sent> sent = node.Take(Ip("10.1.0.60"), 50601);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(DecodeList(sent[0].bytes)->m_dptList.count(), 1u);
  // Other rows are ignored while standing by.
  node.From("10.0.0.10", Pdu("row id=0/5/1/0 type=10 base=51000"));
  EXPECT_TRUE(node.service->TakeSent().empty());
}

// An active alternate stands down only for another intermediary's list: a
// list from a site's source leaves it serving its devices.
TEST(ZylIntermediaryTest, AnActiveAlternateStaysOnAListOfNoIntermediary) {
  IntermediaryNode node(Intermediary(true, 2));
  const std::string local = std::to_string(node.manager->GetLocalId());
  node.service->Advance(15000);
  node.From("127.0.0.1", Pdu("notify src=" + local + " id=" + local + " type=1 action=2"));
  node.From("10.0.0.10", Pdu("row id=0/5/1/0 type=10 base=51000"));
  ASSERT_NE(node.Listed(Id("0/5/1/0")), nullptr);
  node.From("10.9.0.9", Pdu("list op=4 src=9/1/0/0"));
  EXPECT_NE(node.Listed(Id("0/5/1/0")), nullptr);
  EXPECT_EQ(CodecRowTraits::DeviceStatus(*node.manager->LocalRowCopy()), 1u);
  node.service->TakeSent();
  node.From("10.0.0.10", Pdu("row id=0/5/1/0 type=10 base=51000 seq=1"));
  EXPECT_EQ(node.Take(Ip("10.0.0.10"), 51001).size(), 1u);
  node.From("10.1.0.100", Pdu("list op=4 src=" + std::to_string(kPrimaryId)));
  EXPECT_EQ(node.Listed(Id("0/5/1/0")), nullptr);
  EXPECT_EQ(CodecRowTraits::DeviceStatus(*node.manager->LocalRowCopy()), 0u);
}

TEST(ZylIntermediaryTest, WithoutTheTrunkControllerRoleItAsksEveryPeriodAndTakesNothing) {
  IntermediaryNode node;
  const std::string local = std::to_string(kPrimaryId);
  node.From("127.0.0.1", Pdu("notify src=" + local + " id=" + local + " type=1 action=3"));
  for (int period = 0; period < 3; ++period) {
    node.service->Advance(5000);
    const std::vector<Sent> asks = node.Take(0x7F000001, kBase + 3);
    ASSERT_EQ(asks.size(), 1u);
    auto pdu = ZylCodec::DecodeWhole<RoleAssignmentPDU>(asks[0].bytes.data(), asks[0].bytes.size());
    ASSERT_TRUE(pdu);
    EXPECT_EQ(pdu->m_rolePayload.m_roleType.getValue(), 1u);
    EXPECT_EQ(pdu->m_rolePayload.m_action.getValue(), 0u);
    EXPECT_FALSE(pdu->m_rolePayload.m_options.GetBit(0));
    EXPECT_EQ(pdu->m_descriptor.m_srcUniqueID.getValue(), kPrimaryId);
  }
  node.From("10.0.0.10", Pdu("row id=0/5/1/0 type=10 base=51000"));
  node.From("10.2.0.1", Pdu("def a id=1/2/1/0 dynamic=1 ip=10.2.0.1 base=50000\nlist op=3 src=1/2/1/0 rows=a"));
  EXPECT_TRUE(node.service->TakeSent().empty());
  EXPECT_EQ(node.Listed(Id("0/5/1/0")), nullptr);
  EXPECT_EQ(node.manager->Template(TemplateId::Opcode5)->m_dptList.count(), 0u);
  // Given the role: no more asking, and rows are taken.
  node.From("127.0.0.1", Pdu("notify src=" + local + " id=" + local + " type=1 action=2"));
  node.service->Advance(5000);
  EXPECT_TRUE(node.Take(0x7F000001, kBase + 3).empty());
  node.From("10.0.0.10", Pdu("row id=0/5/1/0 type=10 base=51000"));
  EXPECT_NE(node.Listed(Id("0/5/1/0")), nullptr);
}

// Every answer to a row is the list as it stands at that moment, though the
// encoding is kept between changes: after each step a known device's row is
// answered with octets equal to a fresh encoding of its list.
TEST(ZylIntermediaryTest, AnswersCarryTheListAsItStandsAfterEveryChange) {
  IntermediaryNode node;
  const uint32_t bridgeIp = Ip("10.3.0.1"), otherBridgeIp = Ip("10.3.0.2"), wovIp = Ip("10.3.0.3");
  const auto row = [](DeviceId id, uint32_t type, uint32_t ip, uint64_t version) {
    std::unique_ptr<DevicePropertyTablePDU> pdu(MakeRow(id, type, ip, kBase));
    pdu->m_dptPayload.m_deviceVersion.setValue(version);
    return EncodeUnit(*pdu);
  };
  const Bytes bridge = row(MakeDeviceId(1, 2, 1, 0), 10, bridgeIp, 1);
  const Bytes wov = row(MakeDeviceId(0, 2, 2, 0), 1, wovIp, 1);
  PropertyTableListPDU redundancy;
  Describe(redundancy.m_descriptor, 4, MakeDeviceId(0, 3, 0, 1));
  auto* info = new Orx::Codec::RedundantIntermediaryInfo;
  info->m_wanIPAddress.setValue(Ip("10.1.0.3"));
  info->m_wanUDPPort.setValue(kBase);
  info->m_serverID.setValue(3);
  redundancy.m_redundancyList.addMember(info);

  struct Step {
    const char* name;
    std::function<void()> change;
  };
  const std::vector<Step> steps = {
      {"first row", [] {}},
      {"unchanged row", [&] { node.From("10.3.0.1", bridge); }},
      {"another device listed", [&] { node.From("10.3.0.2", row(MakeDeviceId(2, 2, 1, 0), 10, otherBridgeIp, 1)); }},
      {"that device changed", [&] { node.From("10.3.0.2", row(MakeDeviceId(2, 2, 1, 0), 10, otherBridgeIp, 2)); }},
      {"a second application placed", [&] { node.From("10.3.0.4", row(MakeDeviceId(0, 4, 2, 0), 1, Ip("10.3.0.4"), 1)); }},
      {"redundant intermediaries taken", [&] { node.From("10.1.0.100", EncodeUnit(redundancy)); }},
      {"the silent device expired", [&] {
         for (int period = 0; period < 3; ++period) {
           node.From("10.3.0.1", bridge);
           node.From("10.3.0.3", wov);
           node.service->Advance(5000);
         }
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    node.service->TakeSent();
    node.From("10.3.0.1", bridge);
    std::vector<Sent> answer = node.Take(bridgeIp, ZylPort(kBase));
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].bytes, EncodeUnit(*node.manager->Template(TemplateId::Opcode4Forwarded)));
    node.From("10.3.0.3", wov);
    answer = node.Take(wovIp, ZylPort(kBase));
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].bytes, EncodeUnit(*node.manager->Template(TemplateId::Opcode4Full)));
  }
  EXPECT_EQ(node.manager->FindDeviceRecord(MakeDeviceId(2, 2, 1, 0)), nullptr);
  EXPECT_EQ(node.manager->Template(TemplateId::Opcode4Full)->m_redundancyList.count(), 1u);
}

// The row of a device that changed nothing is answered from the list's kept
// encoding: placing the applications and choosing the replicator read the
// list, and change a listed row only where a value differs.
TEST(ZylIntermediaryTest, AnUnchangedRowIsAnsweredWithoutEncodingTheListAgain) {
  struct Case {
    const char* name;
    std::vector<const char*> listed;  // rows from 10.0.0.<n>, n = 1, 2, ...
    const char* row;                  // from 10.0.0.9
    TemplateId answer;
  };
  const std::vector<const char*> applications = {"row id=0/2/1/0 type=1 base=51000",
                                                 "row id=0/3/1/0 type=1 base=51000",
                                                 "row id=0/4/1/0 type=1 base=51000"};
  const Case cases[] = {
      {"an application on the own server", applications, "row id=0/1/1/0 type=1 base=51000", TemplateId::Opcode4Full},
      {"an application left inactive", applications, "row id=0/5/1/0 type=1 base=51000", TemplateId::Opcode4Full},
      {"the replicator on the own server",
       {"row id=0/4/0/0 type=7 model=2 static=1 ip=10.0.0.1 base=52000", "row id=0/4/1/0 type=9 vaht=1 base=51000"},
       "row id=0/1/1/0 type=8 vaht=1 base=51000",
       TemplateId::Opcode4Forwarded},
      {"a gateway on a server without an alternate",
       {"row id=0/1/1/0 type=8 vaht=1 base=51000"},
       "row id=0/3/1/0 type=9 vaht=1 base=51000",
       TemplateId::Opcode4Forwarded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IntermediaryNode node;
    int n = 0;
    for (const char* row : c.listed) node.From(("10.0.0." + std::to_string(++n)).c_str(), Pdu(row));
    // Filed, then settled: its first filing may move the rows it is placed among.
    for (int settle = 0; settle < 2; ++settle) node.From("10.0.0.9", Pdu(c.row));
    node.service->TakeSent();
    const uint64_t encodings = node.manager->SystemListEncodings();
    const Bytes listed = EncodeUnit(node.manager->FullTemplate());
    node.From("10.0.0.9", Pdu(c.row));
    EXPECT_EQ(node.manager->SystemListEncodings(), encodings);
    EXPECT_EQ(EncodeUnit(node.manager->FullTemplate()), listed);
    std::vector<Sent> answer = node.Take(Ip("10.0.0.9"), 51001);
    std::erase_if(answer, [](const Sent& s) { return DecodeList(s.bytes) == nullptr; });  // a gateway's activation
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].bytes, EncodeUnit(*node.manager->Template(c.answer)));
    // A changed row is filed, and the list encoded again.
    node.From("10.0.0.9", Pdu(std::string(c.row) + " seq=1"));
    EXPECT_GT(node.manager->SystemListEncodings(), encodings);
  }
}

}  // namespace
}  // namespace zyl_test
