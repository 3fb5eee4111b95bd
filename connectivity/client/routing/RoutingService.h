#pragma once
// The routing service: the half of a context that listens to the system-wide
// view of the radio network. On its own socket service ("RtSrv", base port +
// 4) it receives device property table lists (opcodes 3, 4, 5) and the
// connected-client lists of gateway devices (opcode 8), keeps them in the
// device table and the connected-client store, fires the caller's callbacks
// for what changed, and answers identity, address and port questions. It
// never sends.
//
// Threads: OnDatagram runs on the "RtSrv" thread from construction on; the
// queries on the callers' threads and the manager's. The table ("PtlMut")
// and the store ("CclMut") lock themselves, never both at once; callbacks
// run with neither held.
//
// Written against a description of the protocol's data units (Codec):
//   using TableTraits (see DeviceTable.h), ClientList;
//   static bool DecodeDescriptor(const uint8_t*, std::size_t, uint32_t& opcode, DeviceId& source);
//   static std::unique_ptr<TableTraits::List> DecodeTableList(const uint8_t*, std::size_t);
//   static bool WithinBounds(const TableTraits::List&);      what a real network's list carries
//   static constexpr std::size_t kMaxRowsPerList;           rows WithinBounds lets a list carry
//   static uint32_t ListOpcode(const TableTraits::List&);  DeviceId ListSource(const TableTraits::List&);
//   static std::unique_ptr<ClientList> DecodeClientList(const uint8_t*, std::size_t);
//   static std::vector<uint8_t> EncodeClientList(const ClientList&);

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "connectivity/client/routing/CallbackRegistry.h"
#include "connectivity/client/routing/DeviceId.h"
#include "connectivity/client/routing/DeviceTable.h"
#include "connectivity/client/routing/RedundancyTable.h"
#include "connectivity/client/routing/Silence.h"
#include "connectivity/client/routing/SpeakerCheck.h"
#include "connectivity/client/socket/SocketLog.h"
#include "connectivity/client/socket/QasWinService.h"
#include "connectivity/client/socket/WarningLimiter.h"

namespace Orx::Zyl {

// Opcodes of the lists the routing service takes.
constexpr uint32_t kOpcodeSiteList = 3;
constexpr uint32_t kOpcodeSystemList = 4;
constexpr uint32_t kOpcodeList5 = 5;  // received, changes nothing
constexpr uint32_t kOpcodeClientList = 8;

// The last connected-client list of every gateway device that sent one, as
// received: its decoded form is many times its size. Lists come from any
// source on the network, so at most kMaxSources are kept; a new source beyond
// that drops the list updated longest ago.
template <class Codec>
class BasicConnectedClientStore {
 public:
  using ClientList = typename Codec::ClientList;
  static constexpr std::size_t kMaxSources = 1024;

  BasicConnectedClientStore() { m_mutex.create("CclMut"); }

  // Keeps the list (and its encoding) as the source's; true when it differs
  // from the stored one (compared by encoding, so differently written equal
  // values are equal). A source's list dropped to make room is named in evicted.
  bool Replace(DeviceId source, const ClientList& list, const uint8_t* data, std::size_t length,
               std::optional<DeviceId>* evicted = nullptr) {
    QasLock lock(m_mutex);
    auto stored = m_lists.find(source);
    if (stored != m_lists.end()) {
      const auto held = Codec::DecodeClientList(stored->second.bytes.data(), stored->second.bytes.size());
      if (held != nullptr && Codec::EncodeClientList(*held) == Codec::EncodeClientList(list)) {
        stored->second.updated = ++m_updates;
        return false;
      }
    } else if (m_lists.size() >= kMaxSources) {
      auto oldest = m_lists.begin();
      for (auto it = m_lists.begin(); it != m_lists.end(); ++it)
        if (it->second.updated < oldest->second.updated) oldest = it;
      if (evicted != nullptr) *evicted = oldest->first;
      m_lists.erase(oldest);
    }
    Stored& entry = m_lists[source];
    entry.bytes.assign(data, data + length);
    entry.updated = ++m_updates;
    return true;
  }

  template <class Visit>
  void WithList(DeviceId source, Visit visit) {
    QasLock lock(m_mutex);
    const auto stored = m_lists.find(source);
    const std::unique_ptr<ClientList> list =
        stored != m_lists.end() ? Codec::DecodeClientList(stored->second.bytes.data(), stored->second.bytes.size())
                                : nullptr;
    visit(list.get());
  }

  std::size_t Size() {
    QasLock lock(m_mutex);
    return m_lists.size();
  }

 private:
  struct Stored {
    std::vector<uint8_t> bytes;
    uint64_t updated = 0;
  };
  QasMutex m_mutex;
  std::map<DeviceId, Stored> m_lists;
  uint64_t m_updates = 0;
};

template <class Codec>
class BasicRoutingService final : public QASInterface {
 public:
  using TableTraits = typename Codec::TableTraits;
  using Row = typename TableTraits::Row;
  using Table = BasicDeviceTable<TableTraits>;

  // siteId is kept as given; the local id holds its low 10 bits, and every
  // local-site answer uses the id's fields. Without bindPort the socket is
  // not opened and nothing is received. clock tells when a list came; null
  // reads the steady clock. ownAddress: the node's own IPv4, besides the
  // loopback address the one a datagram carrying the node's own id may come from.
  BasicRoutingService(uint16_t basePort, uint32_t siteId, uint32_t serverId, uint32_t peerId,
                      uint32_t intermediaryAddress, uint16_t intermediaryPort, uint32_t redundancyBit,
                      bool applicationPortOn, std::function<Service*(QASInterface*)> serviceFactory = {},
                      bool bindPort = true, std::function<typename Table::Clock::time_point()> clock = {},
                      uint32_t ownAddress = 0)
      // A source holds one list: its share is what one list may carry.
      : m_table(SiteIdOf(MakeDeviceId(siteId, serverId, peerId, redundancyBit)), Table::kSharedRows,
                Codec::kMaxRowsPerList),
        m_intermediaryAddress(intermediaryAddress),
        m_intermediaryZylPort(ZylPort(intermediaryPort)),
        m_basePort(basePort),
        m_localId(MakeDeviceId(siteId, serverId, peerId, redundancyBit)),
        m_applicationPortOn(applicationPortOn),
        m_serviceFactory(std::move(serviceFactory)),
        m_bindPort(bindPort),
        m_clock(std::move(clock)),
        m_ownAddress(ownAddress),
        m_speakers(m_localId, ownAddress, ZylPort(basePort), intermediaryAddress, m_redundancy, kSilentAfter) {
    // Everything OnDatagram uses exists before the socket thread starts.
    Open();
  }
  ~BasicRoutingService() override { Close(); }
  BasicRoutingService(const BasicRoutingService&) = delete;
  BasicRoutingService& operator=(const BasicRoutingService&) = delete;

  // Binds the socket and starts its thread, anew unless both already run;
  // true when lists can arrive. Not on the socket thread.
  bool Open() {
    if (m_listening) return true;
    Close();
    // A made service (a test's or a fuzzer's) is made anew each time.
    if (m_serviceFactory) {
      m_service = m_serviceFactory(this);
    } else {
      m_ownService = QasWinService::Create(this);
      m_service = m_ownService;
    }
    m_stopped = false;
    const bool ready = m_service->init();
    const bool bound = m_bindPort && m_service->openUDP(RoutingServicePort(m_basePort));
    const bool running = m_service->startService("RtSrv");
    m_listening = ready && bound && running;
    return m_listening;
  }

  // Ends the socket thread and closes the socket: nothing more is received
  // and no callback is called until Open. Safe to repeat; not on the socket thread.
  void Close() {
    if (m_service == nullptr) return;
    Stop();
    m_service->destroy();
    m_service = nullptr;
    m_ownService = nullptr;
    m_listening = false;
  }

  // Ends the socket thread; safe to repeat.
  void Stop() {
    if (m_stopped || m_service == nullptr) return;
    m_stopped = true;
    m_service->stopService();
    m_service->waitService();
  }

  DeviceId GetLocalDeviceId() const { return m_localId; }
  uint32_t GetSiteId() const { return SiteIdOf(m_localId); }
  uint32_t GetPeerId() const { return PeerIdOf(m_localId); }
  uint16_t GetRoutingServicePort() const { return RoutingServicePort(m_basePort); }
  uint16_t GetLocalServicePort(uint32_t kind) const { return ServicePort(kind, m_basePort); }
  uint16_t GetApplicationPort() const { return m_applicationPortOn ? ApplicationPort(m_basePort) : 0; }
  void GetIntermediaryAddress(uint32_t& address, uint16_t& port) const {
    address = m_intermediaryAddress;
    port = m_intermediaryZylPort;
  }
  // True on the "RtSrv" thread, where events 1, 2, 3 and 6 are fired.
  bool IsOnServiceThread() const { return m_service != nullptr && m_service->isServiceThread(); }
  // True when the socket was bound and its thread runs: lists can arrive.
  bool IsListening() const { return m_listening; }
  // The port the socket is bound to (tests let the system pick it).
  uint16_t BoundPort() const { return m_ownService != nullptr ? m_ownService->boundPort() : 0; }

  // Where the device's ZYL service is.
  bool GetManagerAddress(DeviceId id, bool localShortcut, uint32_t& address, uint16_t& port) {
    if (id == m_localId && localShortcut) {
      address = LoopbackAddress();
      port = ZylPort(m_basePort);
      return true;
    }
    uint16_t base = 0;
    if (m_table.GetAddress(kSystemSource, id, address, base)) {
      port = ZylPort(base);
      return true;
    }
    if (m_table.GetAddress(SiteIdOf(id), id, address, base)) {
      address = RepeaterAddress(address, id);
      port = ZylPort(base);
      return true;
    }
    address = 0;
    port = 0;
    return false;
  }

  // Where the device's Vuz connection service is: its own site's table only.
  bool GetVuzAddress(DeviceId id, uint32_t& address, uint16_t& port) {
    uint16_t base = 0;
    if (!m_table.GetAddress(SiteIdOf(id), id, address, base)) {
      address = 0;
      port = 0;
      return false;
    }
    address = RepeaterAddress(address, id);
    port = VuzPort(base);
    return true;
  }

  DeviceId GetTcDeviceId() {
    DeviceId id = 0;
    if (m_table.FindLastWithDynamicBit(GetSiteId(), kRoleSiteTc, id)) return id;
    m_table.FindLastWithDynamicBit(kSystemSource, kRoleSystemTc, id);
    return id;
  }

  // Never the loopback address, even for the local device.
  bool GetTcRoutingInfo(uint32_t& address, uint16_t& port) {
    DeviceId id = 0;
    uint16_t base = 0;
    if (m_table.FindLastWithDynamicBit(kSystemSource, kRoleSystemTc, id) &&
        m_table.GetAddress(kSystemSource, id, address, base)) {
      port = TcPort(base);
      return true;
    }
    if (m_table.FindLastWithDynamicBit(GetSiteId(), kRoleSiteTc, id) &&
        m_table.GetAddress(GetSiteId(), id, address, base)) {
      address = SiteControllerAddress(address);
      port = TcPort(base);
      return true;
    }
    address = 0;
    port = 0;
    return false;
  }

  // A copy of the device's row: its site's table first, then the system table.
  std::unique_ptr<Row> FindDeviceRow(DeviceId id) {
    if (auto row = m_table.FindRowCopy(SiteIdOf(id), id)) return row;
    return m_table.FindRowCopy(kSystemSource, id);
  }

  DevicePorts GetDevicePorts(DeviceId id) {
    const std::unique_ptr<Row> row = FindDeviceRow(id);
    return row != nullptr ? DevicePortsOfRow(*row) : DevicePorts{};
  }
  // From a row the caller already holds, so that row and ports come from one lookup.
  static DevicePorts DevicePortsOfRow(const Row& row) {
    uint32_t roles = 0;
    for (uint32_t bit : {kRoleSystemTc, kRoleSiteTc, kRolePov, kRoleGuxSlot1, kRoleGuxSlot2}) {
      if (TableTraits::DynamicBit(row, bit)) roles |= 1u << bit;
    }
    return DevicePortsOf(TableTraits::DeviceType(row), TableTraits::BasePort(row), roles);
  }

  void CollectDeviceIds(std::vector<DeviceId>& ids) { m_table.CollectIds(ids); }

  bool RegisterCallback(uint32_t id, ZylCallback function, void* userData) {
    return m_callbacks.Register(id, function, userData);
  }
  bool UnregisterCallback(uint32_t id) { return m_callbacks.Unregister(id); }

  Table& table() { return m_table; }
  BasicConnectedClientStore<Codec>& clients() { return m_clients; }
  // The context's redundant intermediaries, which its manager takes from the
  // launcher and from the lists of the intermediaries it follows.
  RedundancyTable& Redundancy() { return m_redundancy; }
  // Who may speak for which id, asked at this port and at the manager's.
  SpeakerCheck& Speakers() { return m_speakers; }

  // On the "RtSrv" thread.
  void OnDatagram(QasRxBuffer* buffer) override {
    if (buffer == nullptr) return;
    uint32_t opcode = 0;
    DeviceId source = 0;
    if (!Codec::DecodeDescriptor(buffer->data, buffer->length, opcode, source)) return;
    const uint32_t from = buffer->srcAddr;
    if (opcode == kOpcodeSiteList || opcode == kOpcodeSystemList || opcode == kOpcodeList5) {
      // The whole unit is decoded afresh and applied by its own descriptor.
      auto list = Codec::DecodeTableList(buffer->data, buffer->length);
      if (list != nullptr && !Codec::WithinBounds(*list)) {
        if (m_warnings.Due(source))
          SocketLog("Warning: the opcode-%u list of %u is refused: more rows, attribute records or octets than a "
                    "list can carry",
                    opcode, source);
        return;
      }
      if (list == nullptr || !Admits(ListClaim(*list, opcode), from, buffer->srcPort)) return;
      if (!m_speakers.FromThisNodesManager(from, buffer->srcPort)) LeaveOutOtherSites(*list, from);
      ApplyTableList(*list, from, buffer->srcPort);
    } else if (opcode == kOpcodeClientList) {
      auto list = Codec::DecodeClientList(buffer->data, buffer->length);
      if (list == nullptr) return;
      // A gateway's list comes from the address the system list gives it.
      SpeakerCheck::Claim claim{SpeakerCheck::Kind::kClientList, source};
      uint16_t base = 0;
      m_table.GetAddress(kSystemSource, source, claim.known, base);
      if (!Admits(claim, from, buffer->srcPort)) return;
      std::optional<DeviceId> evicted;
      const bool changed = m_clients.Replace(source, *list, buffer->data, buffer->length, &evicted);
      if (evicted && m_warnings.Due(source)) {
        SocketLog("Warning: client lists from more than %zu gateways: the list of %u, updated longest ago, "
                  "was dropped for that of %u",
                  BasicConnectedClientStore<Codec>::kMaxSources, *evicted, source);
      }
      if (changed) {
        const ZylClientListEvent event{source, buffer->data, buffer->length};
        m_callbacks.Fire(ZYL_EVENT_CLIENT_LIST_CHANGED, &event);
      }
    }
  }
  void OnTimer(QASTimer*) override {}

 private:
  static SpeakerCheck::Claim ListClaim(const typename TableTraits::List& list, uint32_t opcode) {
    return SpeakerCheck::ListClaim<TableTraits>(list, *SpeakerCheck::KindOf(opcode), Codec::ListSource(list));
  }

  // Lists from other nodes pass the check the manager's port does; a
  // refusal changes nothing, with a Warning at most once a minute per address.
  bool Admits(const SpeakerCheck::Claim& claim, uint32_t from, uint16_t port) {
    const SpeakerCheck::Decision decision =
        m_speakers.MaySpeak(claim, SpeakerCheck::Port::kRouting, from, port, Now());
    if (decision.Taken()) return true;
    if (!decision.Quiet() && m_warnings.Due(WarningKey::Speaker(from)))
      m_speakers.WarnOfRefusal(claim, decision, from, SpeakerCheck::Port::kRouting);
    return false;
  }

  // Another node's site list speaks for its own site's devices only: rows of
  // other ids would stand in this node's view under a site they are not of.
  void LeaveOutOtherSites(typename TableTraits::List& list, uint32_t from) {
    const DeviceId source = Codec::ListSource(list);
    const std::size_t leftOut = SpeakerCheck::LeaveOutOtherSites<TableTraits>(list, source);
    if (leftOut != 0 && m_warnings.Due(WarningKey::Speaker(from))) SpeakerCheck::WarnOfOtherSites(source, from, leftOut);
  }

  typename Table::Clock::time_point Now() const { return m_clock ? m_clock() : Table::Clock::now(); }

  // Another node's list may carry this node's row (a system list does), but
  // only the node's own manager says what that row holds.
  std::optional<DeviceId> PinnedOwnRow(const typename TableTraits::List& list, uint32_t from, uint16_t port) {
    if (m_speakers.FromThisNodesManager(from, port)) return std::nullopt;
    for (std::size_t i = 0; i < TableTraits::RowCount(list); ++i) {
      if (TableTraits::IdOf(TableTraits::RowAt(list, i)) != m_localId) continue;
      if (m_warnings.Due(WarningKey::OwnId(from)))
        SocketLog("Warning: the list of %u from %s carries this node's own id %u: that row is not taken",
                  Codec::ListSource(list), DottedAddress(from).c_str(), m_localId);
      break;
    }
    return m_localId;
  }

  void ApplyTableList(const typename TableTraits::List& list, uint32_t from, uint16_t port) {
    const uint32_t opcode = Codec::ListOpcode(list);
    uint32_t source = 0;
    if (opcode == kOpcodeSiteList) {
      source = SiteIdOf(Codec::ListSource(list));
    } else if (opcode == kOpcodeSystemList) {
      source = kSystemSource;
    } else {
      return;
    }
    TableUpdateResult result;
    const auto now = Now();
    m_table.UpdateFromSource(source, list, result, now, PinnedOwnRow(list, from, port));
    // A site's list taken from another node: that address speaks for the site.
    if (opcode == kOpcodeSiteList && !result.refused && !result.beyondShare &&
        !m_speakers.FromThisNodesManager(from, port))
      m_speakers.template HeardSiteList<TableTraits>(list, ListClaim(list, opcode), from, now);
    if (result.beyondShare && m_warnings.Due(WarningKey::Site(source))) {
      SocketLog("Warning: the opcode-%u list of %u is refused: more than the %zu rows one source may hold", opcode,
                Codec::ListSource(list), Codec::kMaxRowsPerList);
    } else if (result.refused && m_warnings.Due(WarningKey::Site(source))) {
      SocketLog("Warning: the opcode-%u list of %u is refused: its %zu rows (%zu held now) do not fit in the %zu rows "
                "the sites share, %zu of them held, and no other site was silent for more than %g s",
                opcode, Codec::ListSource(list), result.listRows, result.sourceRows, Table::kSharedRows,
                result.sharedRows, std::chrono::duration<double>(kSilentAfter).count());
    }
    // A key of its own: a refusal of the same site within the minute does not hide the give-back.
    for (uint32_t given : result.givenBack) {
      if (m_warnings.Due(WarningKey::SourceGivesBack(given)))
        SocketLog("Warning: the rows of site %u are given back to the opcode-%u list of %u, which needs them", given,
                  opcode, Codec::ListSource(list));
    }
    if (!result.changed) return;
    // The table's lock is released by now.
    const std::pair<const std::vector<DeviceId>*, uint32_t> changes[] = {
        {&result.added, 0}, {&result.removed, 1}, {&result.changedIds, 2}};
    for (const auto& [ids, change] : changes) {
      for (DeviceId id : *ids) {
        const ZylDeviceStatusEvent event{id, change};
        m_callbacks.Fire(ZYL_EVENT_DEVICE_STATUS_CHANGED, &event);
      }
    }
    const std::pair<DeviceId, uint32_t> controllers[] = {
        {result.newTrunkController, 0}, {result.previousTrunkController, 1}, {result.changedTrunkController, 2}};
    for (const auto& [id, change] : controllers) {
      if (id == 0) continue;
      const ZylTcStatusEvent event{id, change};
      m_callbacks.Fire(ZYL_EVENT_TC_STATUS_CHANGED, &event);
    }
    if (!result.destinations.empty()) {
      ZylFeskDestinationsEvent event{result.destinations[0].address, result.destinations[0].port, 0, 0};
      if (result.destinations.size() > 1) {
        event.second_address = result.destinations[1].address;
        event.second_port = result.destinations[1].port;
      }
      m_callbacks.Fire(ZYL_EVENT_FESK_DESTINATIONS_CHANGED, &event);
    }
  }

  Table m_table;
  BasicConnectedClientStore<Codec> m_clients;
  CallbackRegistry m_callbacks;
  WarningLimiter m_warnings;  // used on the "RtSrv" thread only
  const uint32_t m_intermediaryAddress;
  const uint16_t m_intermediaryZylPort;
  const uint16_t m_basePort;
  const DeviceId m_localId;
  const bool m_applicationPortOn;
  const std::function<Service*(QASInterface*)> m_serviceFactory;
  const bool m_bindPort;
  const std::function<typename Table::Clock::time_point()> m_clock;
  const uint32_t m_ownAddress;
  RedundancyTable m_redundancy;
  SpeakerCheck m_speakers;
  bool m_stopped = false;
  bool m_listening = false;
  Service* m_service = nullptr;
  QasWinService* m_ownService = nullptr;
};

}  // namespace Orx::Zyl
