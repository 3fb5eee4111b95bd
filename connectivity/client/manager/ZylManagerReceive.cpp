// The manager's receive side: each datagram dispatched to the module of its
// role, and the modules of the application roles.

#include "connectivity/client/manager/ZylManager.h"

#include <algorithm>

#include "connectivity/client/manager/OwnRowSources.h"
#include "connectivity/client/manager/ZylManagerHelpers.h"
#include "connectivity/client/socket/SocketLog.h"

namespace Orx::Zyl {

using namespace ManagerHelpers;

// ---------------------------------------------------------------- receive

void ZylManagerImpl::OnDatagram(QasRxBuffer* buffer) {
  if (buffer == nullptr || buffer->data == nullptr) return;
  {
    QasLock lock(m_mutex);
    if (m_module != nullptr) {
      m_requestOctets = buffer->length;
      Dispatch(buffer->data, buffer->length, buffer->srcAddr, buffer->srcPort);
      m_requestOctets = 0;
    }
  }
  FirePending();
}

void ZylManagerImpl::FirePending() {
  std::vector<PendingEvent> events;
  {
    QasLock lock(m_mutex);
    events.swap(m_pendingEvents);
  }
  for (const PendingEvent& event : events) {
    if (event.id == ZYL_EVENT_ROLE_ASSIGNMENT) {
      const ZylRoleAssignmentEvent record{event.a, event.b};
      m_callbacks.Fire(event.id, &record);
    } else {
      const ZylVuzResponseEvent record{event.a, event.b};
      m_callbacks.Fire(event.id, &record);
    }
  }
}

void ZylManagerImpl::Dispatch(const uint8_t* data, std::size_t length, uint32_t ip, uint16_t port) {
  using Kind = SpeakerCheck::Kind;
  uint32_t opcode = 0;
  DeviceId source = 0;
  if (!ZylCodec::DecodeDescriptor(data, length, opcode, source)) return;
  const std::optional<Kind> kind = SpeakerCheck::KindOf(opcode);
  if (!kind) return;
  // Every handler below gets only what the node's SpeakerCheck let in: who a
  // datagram speaks for is asked once, here, by the datagram's kind, before
  // anything changes. One case per kind: a kind without one does not build.
  switch (*kind) {
    case Kind::kRow:
      if (auto row = ZylCodec::DecodeWhole<Row>(data, length)) {
        const SpeakerCheck::Claim claim = RowClaim(*row);
        if (!Admits(claim, ip, port)) return;
        // A known redundant intermediary's row from its known address pins its id there.
        if (claim.alternate) m_speakers.HeardDevice(claim, ip, Now());
        // Filed or answered, it would make every list that carries it one that peers refuse.
        if (!ZylCodec::RowWithinBounds(*row)) {
          if (m_warnings.Due(source))
            SocketLog("Warning: the row of device %u is refused: more attribute records than a row can carry", source);
          return;
        }
        m_module->OnDevicePropertyTable(*row, ip, port);
      }
      return;
    case Kind::kSiteList:
    case Kind::kSystemList:
    case Kind::kAgentsList:
    case Kind::kSiteRoleList: {
      auto list = ZylCodec::DecodeWhole<List>(data, length);
      if (list == nullptr) return;
      if (!Admits(ListClaim(*list, *kind), ip, port)) return;
      if (!ZylCodec::WithinBounds(*list)) {
        // Written out again it might not fit a datagram: it could not be forwarded.
        if (m_warnings.Due(source))
          SocketLog("Warning: the opcode-%u list of %u cannot be forwarded: more rows, attribute records or "
                    "octets than a list can carry; refused",
                    opcode, source);
        return;
      }
      OnPropertyTableList(std::move(list), ip, port);
      return;
    }
    case Kind::kRoleAssignment:
      if (auto pdu = ZylCodec::DecodeWhole<Codec::RoleAssignmentPDU>(data, length)) {
        const auto id = static_cast<DeviceId>(pdu->m_descriptor.m_srcUniqueID.getValue());
        if (Admits({Kind::kRoleAssignment, id}, ip, port) && m_module->AcceptsAssignmentFrom(id))
          m_pendingEvents.push_back({ZYL_EVENT_ROLE_ASSIGNMENT, static_cast<uint32_t>(pdu->m_rolePayload.m_roleType.getValue()),
                                     static_cast<uint32_t>(pdu->m_rolePayload.m_action.getValue())});
      }
      return;
    case Kind::kRoleNotification:
      if (auto pdu = ZylCodec::DecodeWhole<Codec::RoleNotificationPDU>(data, length)) {
        const auto& n = pdu->m_notifyPayload;
        if (n.m_quintuplet.getValue() != m_localId) return;
        // The node's roles are its own radio functions' to report, from this host.
        if (!Admits({Kind::kRoleNotification, m_localId}, ip, port)) return;
        const auto role = static_cast<uint32_t>(n.m_roleType.getValue());
        const auto action = static_cast<uint32_t>(n.m_action.getValue());
        const uint32_t option = n.m_options.GetBit(kOptionSiteTrunking) ? 1 : 0;
        if (action == kNoteHeld || action == kNoteReleased) {
          if (action == kNoteHeld)
            SetRoleBit(role, option);
          else
            ClearRoleBit(role, option);
          m_module->OnRoleNotification(role, action);
        }
        if (m_localKind == LocalKind::Repeater) RouteRoleNotification(*pdu);
      }
      return;
    case Kind::kVuzResponse:
      if (auto pdu = ZylCodec::DecodeWhole<Codec::VUZConnectionResponsePDU>(data, length)) {
        const auto id = static_cast<DeviceId>(pdu->m_descriptor.m_srcUniqueID.getValue());
        // It answers a request sent where the routing service puts the device's Vuz service.
        SpeakerCheck::Claim claim{Kind::kVuzResponse, id};
        uint16_t vuzPort = 0;
        m_routing.GetVuzAddress(id, claim.known, vuzPort);
        if (!Admits(claim, ip, port)) return;
        m_pendingEvents.push_back({ZYL_EVENT_VUZ_CONNECTION_RESPONSE, id,
                                   static_cast<uint32_t>(pdu->m_payload.m_responseCode.getValue())});
      }
      return;
    case Kind::kClientList:
      if (m_localKind == LocalKind::Wov) {
        // A gateway's list comes from where the intermediary's list puts the gateway.
        SpeakerCheck::Claim claim{Kind::kClientList, source};
        if (const Row* gateway = FindListed(m_systemList.Unit(), source)) claim.known = CodecRowTraits::Address(*gateway);
        if (Admits(claim, ip, port))
          SendTo(m_options.selfAddress, m_routingPort, std::vector<uint8_t>(data, data + length));
      }
      return;
    case Kind::kAlarm:
      if (auto pdu = ZylCodec::DecodeWhole<Codec::AlarmStatusPDU>(data, length)) {
        if (pdu->m_descriptor.m_srcUniqueID.getValue() != m_localId) return;
        if (!Admits({Kind::kAlarm, m_localId}, ip, port)) return;
        SetConnectionType(m_module->OnAlarmStatus(*pdu));
      }
      return;
    case Kind::kVuzRequest:
      // This node sends requests; it serves none.
      return;
  }
}

SpeakerCheck::Claim ZylManagerImpl::RowClaim(const Row& row) {
  SpeakerCheck::Claim claim{SpeakerCheck::Kind::kRow, IdOf(row)};
  claim.Name(CodecRowTraits::Address(row), IdOf(row));
  claim.alternate = StaticBit(row, kStaticAlternateIntermediary);
  return claim;
}

SpeakerCheck::Claim ZylManagerImpl::ListClaim(const List& list, SpeakerCheck::Kind kind) {
  return SpeakerCheck::ListClaim<CodecRowTraits>(list, kind, ZylCodec::ListSource(list));
}

bool ZylManagerImpl::Admits(const SpeakerCheck::Claim& claim, uint32_t ip, uint16_t port) {
  const SpeakerCheck::Decision decision = m_speakers.MaySpeak(claim, SpeakerCheck::Port::kZyl, ip, port, Now());
  if (decision.Taken()) return true;
  if (!decision.Quiet() && m_warnings.Due(WarningKey::Speaker(ip)))
    m_speakers.WarnOfRefusal(claim, decision, ip, SpeakerCheck::Port::kZyl);
  return false;
}

void ZylManagerImpl::HeardSite(const List& list, uint32_t from) {
  m_speakers.HeardSiteList<CodecRowTraits>(list, ListClaim(list, SpeakerCheck::Kind::kSiteList), from, Now());
}

void ZylManagerImpl::ForgetSiteSpeaker(DeviceId siteBits) { m_speakers.ForgetSite(siteBits); }

void ZylManagerImpl::OnPropertyTableList(std::unique_ptr<List> list, uint32_t ip, uint16_t port) {
  const uint32_t opcode = ZylCodec::ListOpcode(*list);
  const uint64_t version = list->m_descriptor.m_version.getValue();
  m_module->ResetLastAccepted();
  if (opcode == Codec::Opcode::kPropertyTableList3 && m_localKind == LocalKind::Repeater) {
    if (version == 0) return;
    CheckListSource(*list);
  } else if (opcode == Codec::Opcode::kPropertyTableList9) {
    CheckListSource(*list);
  }
  // The module in place now, switched by the list's source if at all, is the
  // one that uses the list.
  LeaveOutOwnRow(*list, ip);
  switch (opcode) {
    case Codec::Opcode::kPropertyTableList3:
      m_module->OnPropertyTableList(*list, ip, port);
      break;
    case Codec::Opcode::kPropertyTableList4:
      // The module checks the source first: the redundant intermediaries of a
      // list it refuses would otherwise become this node's destinations.
      m_module->OnRedundancyList(*list);
      if (!m_module->LastListAccepted()) break;
      // Its intermediary's list says where each device it lists speaks from.
      TrustList(*list, opcode, ip);
      if (version != 0)
        TakeRedundancyList(*list);
      else
        TakeLegacyRedundancy(*list);
      FollowIntermediaryAt(ip, port, ZylCodec::ListSource(*list));
      break;
    case Codec::Opcode::kPropertyTableList5:
      // An intermediary's list of the sites' agents (the door took it only
      // from one the node follows) says where each site speaks from.
      TrustList(*list, opcode, ip);
      m_module->OnListOpcode5(*list);
      break;
    case Codec::Opcode::kPropertyTableList9:
      m_module->OnListOpcode9(*list);
      break;
    default:
      return;
  }
  // Only a list the module took from an accepted source becomes the template.
  if (opcode == Codec::Opcode::kPropertyTableList4 && (m_moduleType == kModuleAgent || m_moduleType == kModuleApplication) && m_module->LastListAccepted()) {
    m_systemList.Adopt(std::move(list));
  }
}

void ZylManagerImpl::TrustList(const List& list, uint32_t opcode, uint32_t ip) {
  SpeakerCheck::Displaced displaced;
  m_speakers.Trust<CodecRowTraits>(list, opcode, ZylCodec::ListSource(list), ip, Now(), &displaced);
  if (displaced.Empty()) return;
  // What the displaced address sent stands in the tables: it goes, and the
  // genuine speaker's next list or row files it again.
  for (const SpeakerCheck::Moved& moved : displaced.sites) {
    const DeviceId site = moved.id;
    if (m_warnings.Due(WarningKey::Site(site)))
      SocketLog("Warning: site %u was heard from %s, where the list of intermediary %u does not put it (its agent's "
                "address is %s): what that address sent is dropped",
                SiteIdOf(site), DottedAddress(moved.heardAt).c_str(), ZylCodec::ListSource(list),
                DottedAddress(moved.listedAt).c_str());
    if (FindSiteRecord(site) != nullptr) {
      GiveUpSite(site, false);
    } else {
      List empty;
      SetDescriptor(empty.m_descriptor, 0, Codec::Opcode::kPropertyTableList3, site, kVersion);
      SendListToRoutingService(empty);
    }
  }
  for (const SpeakerCheck::Moved& moved : displaced.devices) {
    const DeviceId device = moved.id;
    const auto found = m_known.find(device);
    if (found == m_known.end()) continue;
    if (m_warnings.Due(WarningKey::DeviceGivesBack(device)))
      SocketLog("Warning: device %u was heard from %s, where the list of intermediary %u does not put it (%s): its "
                "row from there is dropped",
                device, DottedAddress(moved.heardAt).c_str(), ZylCodec::ListSource(list),
                DottedAddress(moved.listedAt).c_str());
    const std::unique_ptr<DeviceEntry> entry = std::move(found->second);
    m_known.erase(found);
    DropDevice(entry->row(), false);
  }
  if (!displaced.devices.empty() && IsIntermediaryModule(m_moduleType)) {
    RebuildForwardedAgentList();
    ForwardListToRoutingService(ListKind::System);
  }
}

void ZylManagerImpl::LeaveOutOwnRow(List& list, uint32_t ip) {
  using Say = OwnRowSources::Say;
  const Say say = OwnRowSources::Of(m_moduleType, ZylCodec::ListOpcode(list));
  if (say == Say::kYes) return;
  // An intermediary's id passed the door only from an intermediary the node follows.
  if (say == Say::kFromItsIntermediary && SiteIdOf(ZylCodec::ListSource(list)) == 0) return;
  const std::size_t erased = list.m_dptList.EraseIf([&](const Row& row) { return IdOf(row) == m_localId; });
  if (erased != 0 && m_warnings.Due(WarningKey::OwnId(ip)))
    SocketLog("Warning: the list of %u from %s carries this node's own id %u: that row is not taken",
              ZylCodec::ListSource(list), DottedAddress(ip).c_str(), m_localId);
}

void ZylManagerImpl::CheckListSource(const List& list) {
  const DeviceId source = ZylCodec::ListSource(list);
  if (source == m_localId || !IsSameSite(source)) return;
  if (m_moduleType == kModuleUnknown) {
    SetConnectionType(kModulePeer);
    return;
  }
  if (m_moduleType != kModuleAgent) return;
  // Two agents of one site: the one the election would not choose steps down,
  // and only for an agent's own list (the door let it in from where the
  // site's address plan puts that agent). Any same-site list would otherwise
  // hand the site to whoever sends one.
  const Row* theirs = FindListed(list, source);
  if (theirs == nullptr || !DynamicBit(*theirs, kRoleAgent)) return;
  if (NetworkConnectionModule::ElectionWinner({&m_local, theirs}) != theirs) return;
  ClearRoleBit(kRoleTypeAgent, 0);
  SetConnectionType(kModuleUnknown);
}

// ---------------------------------------------------------------- modules

void NetworkConnectionModule::OnPropertyTableList(List& list, uint32_t ip, uint16_t) {
  // A site's list speaks for its own site's devices only.
  const DeviceId source = ZylCodec::ListSource(list);
  const std::size_t leftOut = SpeakerCheck::LeaveOutOtherSites<CodecRowTraits>(list, source);
  if (leftOut != 0 && m_manager.WarningDue(WarningKey::Speaker(ip))) SpeakerCheck::WarnOfOtherSites(source, ip, leftOut);
  TakeAgentRows(list, ip);
  m_manager.HeardSite(list, ip);
  // The list goes on under its own source.
  m_manager.SendListToRoutingService(list);
}

void NetworkConnectionModule::TakeAgentRows(List& list, uint32_t from,
                                            const std::function<AgentRowFate(const Row& row, DeviceId site)>& fate,
                                            std::size_t* leftOut) {
  const uint32_t missLimit =
      list.m_descriptor.m_version.getValue() != 0 ? MissLimit::kSite : MissLimit::kVersion0Site;
  std::vector<std::size_t> notTaken;
  for (std::size_t index = 0; index < list.m_dptList.count(); ++index) {
    const auto& row = list.m_dptList.at(index);
    if (!DynamicBit(*row, kRoleAgent)) continue;
    // One agent row per site, filed under the site bits.
    const DeviceId key = SiteBitsOf(IdOf(*row));
    const AgentRowFate taken = fate ? fate(*row, key) : AgentRowFate::kFiled;
    if (taken == AgentRowFate::kLeftOut) {
      notTaken.push_back(index);
      continue;
    }
    if (taken == AgentRowFate::kPassed) continue;
    std::unique_ptr<Row> keyed = CodecRowTraits::Copy(*row);
    keyed->m_descriptor.m_srcUniqueID.setValue(key);
    bool changed = true;
    if (DeviceEntry* record = m_manager.FindSiteRecord(key))
      changed = record->Update(*keyed) != kRowUnchanged;
    else
      m_manager.AddSiteRecord(*keyed, missLimit);
    if (changed) {
      m_manager.RemoveRow(ListKind::Agents, *keyed);
      m_manager.AddRow(ListKind::Agents, *keyed);
    }
  }
  // An agent row of a site that has no place goes no further than a refused
  // site's list does: the routing service must not hold more sites than are filed.
  for (auto it = notTaken.rbegin(); it != notTaken.rend(); ++it) list.m_dptList.erase(*it);
  if (leftOut != nullptr) *leftOut = notTaken.size();
}

uint32_t NetworkConnectionModule::OnAlarmStatus(const Codec::AlarmStatusPDU& pdu) {
  uint32_t type = m_type;
  switch (pdu.m_payload.m_repeaterState.getValue()) {
    case 0:
      m_manager.SetLocalDeviceStatus(true);
      type = kModuleUnknown;
      break;
    case 7:
      m_manager.SetLocalDeviceStatus(true);
      break;
    case 6:
      m_manager.SetLocalDeviceStatusValue(kStatusDegraded);
      break;
    case 1:
      m_manager.SetLocalDeviceStatus(false);
      type = kModuleRedundancy;
      break;
    case 5:
      m_manager.SetLocalDeviceStatusValue(kStatusStandby);
      type = kModuleRedundancy;
      break;
    default:
      break;
  }
  m_manager.RefreshLocalRow(ListKind::Site);
  return type;
}

void NetworkConnectionModule::AnnounceRemoval(const Row& row) {
  std::unique_ptr<Row> keyed = CodecRowTraits::Copy(row);
  keyed->m_descriptor.m_srcUniqueID.setValue(SiteBitsOf(IdOf(row)));
  m_manager.RemoveRow(ListKind::Agents, *keyed);
  List empty;
  SetDescriptor(empty.m_descriptor, 0, Codec::Opcode::kPropertyTableList3, IdOf(row), kVersion);
  m_manager.SendListToRoutingService(empty);
}

bool NetworkConnectionModule::OnListFromSource(const List& list) {
  const DeviceId source = ZylCodec::ListSource(list);
  const uint32_t server = ServerIdOf(source);
  bool accepted = false;
  if (SiteIdOf(source) != 0) {
    accepted = false;
  } else if (RedundancyBitOf(source) == 1) {
    if (m_chosen) {
      if (server == m_chosenServer) {
        accepted = true;
      } else if (server < m_chosenServer) {
        m_chosenServer = server;
        accepted = true;
      }
    } else if (m_chosenServer == 0 && !m_primarySeen) {
      m_chosenServer = server;
      m_chosen = true;
      accepted = true;
    }
  } else {
    m_chosen = false;
    m_primarySeen = true;
    m_chosenServer = 0;
    if (!m_sendsDropped) m_manager.DropPendingSends();
    m_sendsDropped = true;
    accepted = true;
  }
  m_lastAccepted = accepted;
  return accepted;
}

bool NetworkConnectionModule::AcceptsAssignmentFrom(DeviceId id) const {
  const uint32_t server = ServerIdOf(id);
  if (server == 0) return false;
  if (m_chosen) return server == m_chosenServer;
  return RedundancyBitOf(id) == 0;
}

void GenericAppConnectionModule::Announce() {
  m_manager.SendLocalTableToIntermediary();
  if (m_count >= 2 || m_chosen) {
    m_manager.QueueLocalTableToRedundantIntermediaries();
    m_primarySeen = false;
    m_sendsDropped = false;
    if (m_count >= 2 && m_chosen) {
      m_chosenServer = 0;
      m_chosen = false;
    }
  }
  m_manager.ExpireDevices();
}

void GenericAppConnectionModule::ForgetListWhenSilent() {
  m_manager.ClearRows(ListKind::System, false);
  m_manager.ForwardListToRoutingService(ListKind::System);
  m_listSeen = false;
}

uint32_t GenericAppConnectionModule::EvaluateDeviceStatus() {
  if (m_count != m_limit)
    ++m_count;
  else if (m_listSeen)
    ForgetListWhenSilent();
  return m_type;
}

void GenericAppConnectionModule::OnRedundancyList(const List& list) {
  if (!OnListFromSource(list)) return;
  m_listSeen = true;
  m_count = 0;
  m_manager.SendListToRoutingService(list);
}

void GenericAppConnectionModule::OnListOpcode5(const List& list) { m_manager.SendListToRoutingService(list); }

void VAHTAppModule::UpdateClientList(const uint8_t* data, std::size_t length) {
  QasLock lock(m_clientMutex);
  m_pending.assign(data, data + length);
  m_hasPending = true;
}

uint32_t VAHTAppModule::EvaluateDeviceStatus() {
  if (m_count != m_limit) {
    ++m_count;
    {
      QasLock lock(m_clientMutex);
      if (m_hasPending) {
        m_current = m_pending;
        m_hasCurrent = true;
        m_hasPending = false;
      }
    }
    if (m_hasCurrent) {
      const List* full = m_manager.Template(TemplateId::Opcode4Full);
      for (const auto& row : full->m_dptList)
        if (TypeOf(*row) == kTypeWovApplication)
          m_manager.SendTo(CodecRowTraits::Address(*row), ZylPort(CodecRowTraits::BasePort(*row)), m_current);
    }
  } else if (m_listSeen) {
    if (TypeOf(*m_manager.LocalRowCopy()) != kTypeGateway9) m_manager.SendDeviceActivation(m_manager.GetLocalId(), false);
    ForgetListWhenSilent();
  }
  return m_type;
}

}  // namespace Orx::Zyl
