#pragma once
// The connectivity manager: the network side of one context. It owns the
// local device's row, the list templates it sends for its role, the devices
// it has heard from, a socket service of its own ("ZYL", on base port + 1) and
// one connection module that carries the behaviour of its role.
//
// All network and timer work runs on the ZYL service thread; "ZYLMut" is held
// there for every datagram and every expiry, and on the caller's thread around
// every change of the local row, so the row is never changed while encoded.
// Callbacks 4 and 5 are fired after the lock is released.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "connectivity/client/manager/AnswerPolicy.h"
#include "connectivity/client/manager/FiledList.h"
#include "connectivity/client/manager/ReflectionBound.h"
#include "connectivity/client/manager/ZylLauncher.h"
#include "connectivity/client/manager/ZylManagerTypes.h"
#include "connectivity/client/routing/CallbackRegistry.h"
#include "connectivity/client/routing/RedundancyTable.h"
#include "connectivity/client/routing/SpeakerCheck.h"
#include "connectivity/client/routing/Silence.h"
#include "connectivity/client/routing/ZylUnits.h"
#include "connectivity/client/socket/QasMutex.h"
#include "connectivity/client/socket/Service.h"
#include "connectivity/client/socket/WarningLimiter.h"

namespace Orx::Zyl {

class NetworkConnectionModule;
class ZYLRoleAssignmentSM;
class ZYLSiteTCAssignmentSM;

class ZylManagerImpl final : public QASInterface, public QASUDPCb {
 public:
  using Row = Codec::DevicePropertyTablePDU;
  using List = Codec::PropertyTableListPDU;

  ZylManagerImpl(const ZylLauncher& launcher, RoutingServiceImpl& routing, ZylManagerOptions options = {});
  ~ZylManagerImpl() override;
  ZylManagerImpl(const ZylManagerImpl&) = delete;
  ZylManagerImpl& operator=(const ZylManagerImpl&) = delete;

  // 1 when started now; 0 when started before, or, with an Error line, when
  // a launcher value cannot work (a port plan past 65535, an own row too long
  // to send), the routing service does not receive, or the socket, the
  // module or the refresh timer could not be made (then nothing stays open).
  int Start();
  // Stops the timers and ends the service thread; nothing before Start.
  void Stop();

  // Owner interface of the socket service (service thread).
  void OnDatagram(QasRxBuffer* buffer) override;
  void OnTimer(QASTimer* timer) override;

  // The exported interface (caller's thread).
  bool RegisterCallback(uint32_t id, ZylCallback function, void* userData);
  bool UnregisterCallback(uint32_t id);
  void UpdateVahtClientList(const uint8_t* data, std::size_t length);
  bool SendVuzConnectionRequest(DeviceId destination, uint16_t port);
  // Role confirmation: type 2 sets, type 3 clears the role's bit (option 0);
  // role 7 is then sent to every intermediary at once.
  void ConfirmRole(uint32_t type, uint32_t role);
  enum class Attribute {
    DataGwTunnelStatus,
    DataGwRadioIdRegStatus,
    OrxOperationalStatus,
    KyxConnectionStatus,
    JovConnectionStatus,
    KyxAuthFailure,
    QzConnectionStatus,
  };
  void SetLocalAttribute(Attribute attribute, bool value);

  // For the modules (service thread) and tests.
  DeviceId GetLocalId() const { return m_localId; }
  LocalKind GetLocalKind() const { return m_localKind; }
  uint32_t CurrentModuleType() const { return m_moduleType; }
  // A copy of the local row, taken under the lock.
  std::unique_ptr<Row> LocalRowCopy();
  std::vector<uint8_t> EncodeLocalRow();
  const List* Template(TemplateId which) const;
  bool IsStarted() const { return m_started; }
  // True on the service thread, where events 4 and 5 are fired.
  bool IsOnServiceThread() const { return m_service != nullptr && m_service->isServiceThread(); }

  // Local row.
  void SetRoleBit(uint32_t role, uint32_t option);
  void ClearRoleBit(uint32_t role, uint32_t option);
  void SetLocalDeviceStatus(bool on);
  // Any status (degraded, standby), as a repeater's alarm reports it.
  void SetLocalDeviceStatusValue(uint32_t status);
  void RefreshOwnRecord();

  // Templates.
  void AddRow(ListKind kind, const Row& row);
  void RemoveRow(ListKind kind, const Row& row);
  void ClearRows(ListKind kind, bool keepLocal);
  void RefreshLocalRow(ListKind kind);
  void RebuildForwardedAgentList();

  // Whether the kind's AnswerPolicy files the device's row, heard from the
  // address, in the site or system list: asked before anything changes; a
  // refusal is warned about; silent devices that give room are dropped.
  bool AdmitsRow(ListKind kind, const Row& row, uint32_t from);

  // Known devices.
  void AddDeviceRecord(const Row& row, uint32_t missLimit);
  DeviceEntry* FindDeviceRecord(DeviceId id);
  // Known sites: an agent row kept under its site bits (the row's id is the
  // key). Their own map: a device whose id holds only a site's bits must not
  // pass for that site, nor a site's row overwrite that device.
  DeviceEntry& AddSiteRecord(const Row& row, uint32_t missLimit);
  DeviceEntry* FindSiteRecord(DeviceId siteBits);
  std::size_t SiteCount() const { return m_sites.size(); }
  // The address a site speaks from, as the node's SpeakerCheck remembers it.
  std::optional<uint32_t> SiteHeardFrom(DeviceId siteBits) const;
  std::optional<uint32_t> DeviceHeardFrom(DeviceId id) const { return m_speakers.SpeaksFrom(id); }
  // The address whose share of the intermediary's places the site's place counts against.
  std::optional<uint32_t> SitePlaceHeldFrom(DeviceId siteBits) const;
  // A site's own list from the address was taken: the address, and the plan
  // its agent row gives, speak for the site.
  void HeardSite(const List& list, uint32_t from);
  // The site's own address gave its place up: another address may speak for it at once.
  void ForgetSiteSpeaker(DeviceId siteBits);
  // A device's row from the address was taken (a standby's, which files nothing).
  void HeardDevice(DeviceId id, uint32_t from) { m_speakers.HeardDevice(id, from, Now()); }
  // Forgets the site as if it had expired; nothing for a site not filed.
  // (forgetSpeaker false: the door keeps where the site speaks from, as a
  // trusted list has just put it.)
  void GiveUpSite(DeviceId siteBits, bool forgetSpeaker = true);
  // When a site or device of this context's refresh period counts as silent.
  std::chrono::milliseconds SilentAfter() const { return Zyl::SilentAfter(std::chrono::milliseconds(m_options.refreshMs)); }
  std::chrono::steady_clock::time_point Now() const {
    return m_options.clock ? m_options.clock() : std::chrono::steady_clock::now();
  }
  bool ExpireDevices();
  // Forgets every remote device and site (forgetSpeakers false: the door
  // keeps where each site speaks from, to fall silent as ever: an alternate
  // that steps down still knows the sites it served).
  void ClearDeviceRecords(bool forgetSpeakers = true);
  std::size_t KnownDeviceCount() const { return m_known.size(); }

  // Redundancy.
  RedundancyTable& Redundancy() { return m_redundancy; }
  bool IsSameSite(DeviceId id) const { return SiteBitsOf(id) == SiteBitsOf(m_localId); }
  void TakeRedundancyList(const List& list);
  void TakeLegacyRedundancy(const List& list);

  // Sends.
  // True when the socket took the datagram; false before a start, after a
  // failed one, or when the socket refused it.
  bool SendTo(uint32_t ip, uint16_t port, const std::vector<uint8_t>& bytes);
  // The local row as an alternate intermediary reports it to intermediaries:
  // without its active-intermediary and trunk-controller bits, status 0.
  std::vector<uint8_t> EncodeMaskedLocalRow();
  // The local row, or the site list, to the intermediary the node was
  // started with and, when another one's system list was taken last, to that
  // one as well: at a failover the node reaches the active alternate every
  // period from its first answer on.
  void SendLocalTableToIntermediary();
  void SendListToIntermediary();
  // An intermediary's own lists to its peers: at its start (not handBack),
  // its forwarded list to each redundant intermediary, so an active
  // alternate hands back at once; at a hand-back, the alternate's full and
  // agents lists to the intermediary it was started with, so the returning
  // intermediary knows every device and site before any claimer speaks.
  void SendListsToRedundantIntermediaries(bool handBack);
  // An agent or application took a system list that came from the address
  // and port: the intermediary there is the one it follows.
  void FollowIntermediaryAt(uint32_t ip, uint16_t port, DeviceId source);
  void BroadcastLocalTable();
  void BroadcastList(const List& list);
  void SendListToRoutingService(const List& list);
  // A site list of the node's own site, as its agent sent it, with the
  // node's own row as the node has it where the list leaves it out: a
  // repeater of the site keeps its row in its own view whoever its agent is.
  void SendSiteListToRoutingService(const List& list);
  // The opcode-3 list (site) or the forwarded opcode-4 list (system); nothing for the agents' list.
  void ForwardListToRoutingService(ListKind kind);
  void QueueLocalTableToRedundantIntermediaries();
  void QueueListToRedundantIntermediaries();
  void DropPendingSends();
  void SendDeviceActivation(DeviceId id, bool assign);
  void SendLocalTableToAllIntermediaries();
  std::size_t SendQueueSize() const { return m_sendQueue.size(); }

  // For the intermediary modules: the full opcode-4 list, to read and search.
  // Its kept encoding stays: the row of an unchanged device must not cost an
  // encoding of the whole list.
  const List& FullTemplate() const { return m_systemList.Unit(); }
  // A row of the full opcode-4 list, as a search of FullTemplate() found it,
  // to change: the list's kept encoding is forgotten. Null for a row the list
  // does not hold.
  Row* FullTemplateRowForUpdate(const Row& listed);
  // How often an opcode-4 list was encoded, for the tests and the bench.
  uint64_t SystemListEncodings() const { return m_systemList.Encodings() + m_forwardedList.Encodings(); }
  // Octets of the full opcode-4 list as sent, from its kept encoding.
  std::size_t FullListOctets() { return m_systemList.Encoded().size(); }
  // The lists as objects, for the tests: what each has filed and counts.
  const FiledList& SiteList() const { return m_siteList; }
  const FiledList& SystemList() const { return m_systemList; }
  // The full opcode-4 list (device types 1 and 5) or the forwarded one to ip
  // on base + 1; only from an intermediary module, and only to the address
  // the datagram it answers came from.
  void SendRedundancyListTo(uint32_t ip, uint16_t basePort, uint32_t deviceType);
  // The masked local row to every redundant intermediary of a lower server.
  void SendLocalTableToLowerIntermediaries();

  void SetConnectionType(uint32_t type);
  // Whether a Warning about the key is due now (the manager's limiter).
  bool WarningDue(uint64_t key) { return m_warnings.Due(key); }

  // Repeaters: the assignment state machines (null on other paths).
  void EvaluateLocalRoles(const List* list);
  void RouteRoleNotification(const Codec::RoleNotificationPDU& pdu);
  void SendGuxAssignment(const Row* row, bool site, uint8_t timeslot, bool assign);
  void SendPovAssignment(const Row* row, bool site, bool assign);
  void SendTcAssignment(bool assign, bool site);
  // What a row asks of the agent: a version-0 row that names an address (the
  // door took it only from where it names) has its device's roles released
  // where the site's address plan puts the device's role functions. A row
  // naming no address asks for nothing.
  enum class ReleaseAsk : uint8_t { kNone, kReleases };
  static ReleaseAsk ReleaseAskOf(const Row& row);
  // Whether a taken version-0 row's releases may go now: at most once a
  // refresh period to one address, however often the row comes (warned).
  bool ReleaseDue(const Row& row, uint32_t from);
  // The site list to every application of the system list the node follows,
  // and to one that list has left out for less than SilentAfter(): at a
  // failover the alternate's first lists name an application only once it has
  // heard from it, and the site's pushes must not pause meanwhile.
  void SendListToApplications();
  List* TemplateForUpdate(TemplateId which);
  const ZYLRoleAssignmentSM* RoleMachine(int timeslot) const;
  const ZYLSiteTCAssignmentSM* SiteMachine() const { return m_siteMachine.get(); }

 private:
  struct QueuedDestination {
    uint8_t server;
    uint32_t ip;
    uint16_t basePort;
  };
  // An address and a ZYL port.
  struct Destination {
    uint32_t ip = 0;
    uint16_t port = 0;
    bool operator==(const Destination&) const = default;
  };
  // An application the site's pushes go to, and since when the system list
  // has left it out (none: it lists it).
  struct PushDestination {
    Destination at;
    std::optional<std::chrono::steady_clock::time_point> leftOutSince;
  };
  struct PendingEvent {
    uint32_t id;
    uint32_t a;
    uint32_t b;
  };

  FiledList& ListOf(ListKind kind);
  void BuildLocalTable(const ZylLauncher& launcher);
  void LoadRedundantIntermediaries(const ZylLauncher& launcher);
  // What makes the launcher's values unusable, naming the value; empty when nothing.
  std::string LauncherFault(const ZylLauncher& launcher) const;
  void FillRedundancyList(List& list);
  // The opcode-4 lists as sent, encoded once per change: an intermediary
  // answers every row it receives with one of them, and at hundreds of
  // listed devices an encoding per row was most of its time.
  const std::vector<uint8_t>& EncodedList4(bool forwarded) {
    return forwarded ? m_forwardedList.Encoded() : m_systemList.Encoded();
  }
  std::unique_ptr<NetworkConnectionModule> MakeModule();
  // Undoes a start that failed once its module was made.
  void ReleaseService();
  std::unique_ptr<NetworkConnectionModule> MakeRepeaterModule();
  std::unique_ptr<NetworkConnectionModule> MakeSwitchedModule(uint32_t type);
  void SendRoleAssignment(uint32_t ip, uint16_t port, uint32_t roleType, bool assign, bool site);
  void StopMachineTimers();
  bool OnMachineTimer(QASTimer* timer);
  void StartTimer(uint32_t kind);
  void StopTimer(uint32_t kind);
  void Refresh();
  // Takes a site record's row out of the lists, and tells whom its role must.
  void DropSite(const Row& row, bool forgetSpeaker = true);
  // Takes an expired or given-up device's row out of the lists it was filed
  // in, and tells an intermediary module of the lost device.
  void DropDevice(const Row& row, bool forgetSpeaker = true);
  // Takes out the records that expire at this tick, in id order.
  std::vector<std::unique_ptr<DeviceEntry>> TakeExpired(std::map<DeviceId, std::unique_ptr<DeviceEntry>>& records,
                                                        bool keepLocal);
  void SendNextQueued(bool localTable);
  // The bytes to the intermediary the node was started with and the one it follows.
  void SendToIntermediaries(const std::vector<uint8_t>& bytes);
  void QueueAll();
  void Broadcast(const std::vector<uint8_t>& bytes);
  void Dispatch(const uint8_t* data, std::size_t length, uint32_t ip, uint16_t port);
  // What a received row claims: its id, and the address it names.
  static SpeakerCheck::Claim RowClaim(const Row& row);
  static SpeakerCheck::Claim ListClaim(const List& list, SpeakerCheck::Kind kind);
  // Whether the node's SpeakerCheck lets the datagram's claim in; a refusal
  // is warned about once a minute per address (an echo of the node's own
  // datagrams is not).
  bool Admits(const SpeakerCheck::Claim& claim, uint32_t ip, uint16_t port);
  void OnPropertyTableList(std::unique_ptr<List> list, uint32_t ip, uint16_t port);
  // The list of an intermediary the node follows says where devices and
  // sites speak from; what it moves from another address is dropped.
  void TrustList(const List& list, uint32_t opcode, uint32_t ip);
  // A same-site list's source: a repeater of the site that has not found its
  // place becomes a peer; an agent steps down for an agent the election
  // would choose over it.
  void CheckListSource(const List& list);
  // Drops the node's own row from a list whose source does not say what it
  // holds (OwnRowSources), with a Warning, before the module uses the list.
  void LeaveOutOwnRow(List& list, uint32_t ip);
  void FirePending();

  ZylManagerOptions m_options;
  RoutingServiceImpl& m_routing;
  std::string m_launcherFault;  // refuses every start when set
  LocalKind m_localKind = LocalKind::None;
  Service* m_service = nullptr;
  QASTimer* m_refreshTimer = nullptr;
  QASTimer* m_queueTimer = nullptr;
  QasMutex m_mutex;
  bool m_started = false;
  bool m_running = false;
  std::unique_ptr<NetworkConnectionModule> m_module;
  CallbackRegistry m_callbacks;
  uint32_t m_moduleType = kModuleUnknown;
  DeviceId m_localId = 0;
  uint16_t m_basePort = 0;
  uint16_t m_zylPort = 0;
  uint16_t m_routingPort = 0;
  uint32_t m_intermediaryIp = 0;
  uint16_t m_intermediaryZylPort = 0;
  // The intermediary whose system list the node took last (at first the one it was started with).
  Destination m_followed;
  std::map<DeviceId, PushDestination> m_pushDestinations;
  Row m_local;
  std::map<DeviceId, std::unique_ptr<DeviceEntry>> m_known;
  std::map<DeviceId, std::unique_ptr<DeviceEntry>> m_sites;  // by site bits
  WarningLimiter m_warnings;  // refused input and sends, under "ZYLMut"
  ReflectionBound m_answers;  // weighs each answer against m_requestOctets, the datagram dispatched
  ReflectionBound m_releases;  // role releases, by the address they go to
  std::size_t m_requestOctets = 0;
  // The context's, kept by its routing service: the routing port asks the same.
  RedundancyTable& m_redundancy;
  SpeakerCheck& m_speakers;
  std::vector<QueuedDestination> m_sendQueue;
  std::size_t m_queueBatch = 1;  // destinations per send-queue tick
  // The lists the manager sends: the site list (opcode 3, with its opcode-9
  // unit), the system list (the full opcode 4; an agent's or application's
  // is the intermediary's, adopted), the forwarded system list derived from
  // it, and the agents' list (opcode 5, one agent row per site).
  FiledList m_siteList, m_systemList, m_forwardedList, m_agentsList;
  std::vector<PendingEvent> m_pendingEvents;  // fired after the lock is released
  std::unique_ptr<ZYLRoleAssignmentSM> m_roleMachines[2];
  std::unique_ptr<ZYLSiteTCAssignmentSM> m_siteMachine;
};

// The behaviour of one role. Runs on the manager's service thread.
class NetworkConnectionModule {
 public:
  using Row = ZylManagerImpl::Row;
  using List = ZylManagerImpl::List;

  NetworkConnectionModule(ZylManagerImpl& manager, uint32_t type, uint8_t limit)
      : m_manager(manager), m_type(type), m_limit(limit) {}
  virtual ~NetworkConnectionModule() = default;

  virtual void Announce() = 0;
  virtual uint32_t EvaluateDeviceStatus() = 0;
  virtual void OnDevicePropertyTable(const Row& row, uint32_t ip, uint16_t port) = 0;
  virtual void OnPropertyTableList(List& list, uint32_t ip, uint16_t port);
  virtual void OnRedundancyList(const List& list) {}
  virtual void OnListOpcode5(const List& list) {}
  virtual void OnListOpcode9(const List& list) {}
  virtual void OnRoleNotification(uint32_t role, uint32_t action) {}
  virtual uint32_t OnAlarmStatus(const Codec::AlarmStatusPDU& pdu);
  virtual void OnPeerLost(const Row& row) {}
  virtual void AnnounceRemoval(const Row& row);
  virtual void UpdateClientList(const uint8_t* data, std::size_t length) {}
  // The address whose share a site's place counts against (intermediaries; none elsewhere).
  virtual std::optional<uint32_t> SitePlaceHeldFrom(DeviceId siteBits) const { return std::nullopt; }
  // The alternate intermediary whose row the forwarded list carries (0:
  // none), where the module decides it (intermediaries); nullopt elsewhere.
  virtual std::optional<DeviceId> CarriedAlternate() { return std::nullopt; }

  uint32_t GetType() const { return m_type; }
  bool OnListFromSource(const List& list);
  bool AcceptsAssignmentFrom(DeviceId id) const;
  // The pov candidate among the opcode-3 rows: preferred and active first, else the lowest id.
  const Row* SelectPovCandidate() const;
  // The same among the rows given.
  static const Row* PovCandidateAmong(const std::vector<const Row*>& rows);
  // The lowest id among the rows of repeaters that cannot be intermediaries, the active ones first.
  static const Row* LowestOfSiteAmong(const std::vector<const Row*>& rows);
  // Whom the election of a site's agent chooses among the rows: the pov
  // candidate, unless there is none but an intermediary-capable repeater;
  // then the lowest id.
  static const Row* ElectionWinner(const std::vector<const Row*>& rows);
  // Whether the last opcode-4 list was accepted: only then does the manager
  // take its redundant intermediaries, or (agent, application) adopt it.
  bool LastListAccepted() const { return m_lastAccepted; }
  void ResetLastAccepted() { m_lastAccepted = false; }

 protected:
  // An agent row of a list: filed as its site's record (heard from the list's address), passed, or left out.
  enum class AgentRowFate : uint8_t { kFiled, kPassed, kLeftOut };
  // Takes each agent row of a site's list as `fate` says for it and its site
  // bits (all filed without one), a filed one as its site's record and its
  // one row in the opcode-5 list; leftOut: those left out.
  void TakeAgentRows(List& list, uint32_t from,
                     const std::function<AgentRowFate(const Row& row, DeviceId site)>& fate = {},
                     std::size_t* leftOut = nullptr);
  // An intermediary's lists carry its id with the site field cleared.
  static bool IsIntermediaryList(const List& list) { return SiteIdOf(ZylCodec::ListSource(list)) == 0; }
  std::vector<const Row*> SiteRows() const;

  ZylManagerImpl& m_manager;
  uint32_t m_type;
  uint8_t m_count = 0;
  uint8_t m_limit;
  bool m_chosen = false;
  bool m_primarySeen = false;
  bool m_sendsDropped = false;
  uint32_t m_chosenServer = 0;
  bool m_lastAccepted = false;
};

class GenericAppConnectionModule : public NetworkConnectionModule {
 public:
  explicit GenericAppConnectionModule(ZylManagerImpl& manager)
      : NetworkConnectionModule(manager, kModuleApplication, ModuleLimit::kApplication) {}
  void Announce() override;
  uint32_t EvaluateDeviceStatus() override;
  void OnDevicePropertyTable(const Row&, uint32_t, uint16_t) override {}
  void OnRedundancyList(const List& list) override;
  void OnListOpcode5(const List& list) override;
  uint32_t OnAlarmStatus(const Codec::AlarmStatusPDU&) override { return m_type; }

 protected:
  // At the fifth silent period: forget the intermediary's list (once).
  void ForgetListWhenSilent();
  bool m_listSeen = false;
};

class WOVAppModule final : public GenericAppConnectionModule {
 public:
  using GenericAppConnectionModule::GenericAppConnectionModule;
};

class VAHTAppModule final : public GenericAppConnectionModule {
 public:
  explicit VAHTAppModule(ZylManagerImpl& manager) : GenericAppConnectionModule(manager) { m_clientMutex.create("VahtAppMut"); }
  uint32_t EvaluateDeviceStatus() override;
  void UpdateClientList(const uint8_t* data, std::size_t length) override;

 private:
  QasMutex m_clientMutex;
  std::vector<uint8_t> m_current;
  bool m_hasCurrent = false;
  std::vector<uint8_t> m_pending;
  bool m_hasPending = false;
};

}  // namespace Orx::Zyl
