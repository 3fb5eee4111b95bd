// The manager's repeater side: the module switches of a repeater, the
// assignment state machines' inputs, and the role assignments it sends.

#include "connectivity/client/manager/RepeaterConnectionModules.h"
#include "connectivity/client/manager/ZylAssignmentSM.h"
#include "connectivity/client/manager/ZylManager.h"
#include "connectivity/client/manager/ZylManagerHelpers.h"
#include "connectivity/client/socket/SocketLog.h"

namespace Orx::Zyl {

using namespace ManagerHelpers;

namespace {

constexpr uint32_t kMachinePeriodMs = 1000;

bool IsApplicationListed(uint32_t type) {
  return type == kTypeWovApplication || type == kTypeDevice5 || IsGatewayType(type);
}

}  // namespace

std::unique_ptr<NetworkConnectionModule> ZylManagerImpl::MakeRepeaterModule() {
  if (RedundancyBitOf(m_localId) == 1 && CodecRowTraits::DeviceStatus(m_local) == kStatusInactive)
    return std::make_unique<RedundancyConnectionModule>(*this);
  m_roleMachines[0] = std::make_unique<ZYLRoleAssignmentSM>(*this, m_service, kMachinePeriodMs, 1);
  m_roleMachines[1] = std::make_unique<ZYLRoleAssignmentSM>(*this, m_service, kMachinePeriodMs, 2);
  m_siteMachine = std::make_unique<ZYLSiteTCAssignmentSM>(*this, m_service, kMachinePeriodMs);
  return std::make_unique<UnknownConnectionModule>(*this);
}

std::unique_ptr<NetworkConnectionModule> ZylManagerImpl::MakeSwitchedModule(uint32_t type) {
  switch (type) {
    case kModuleUnknown: {
      ClearRows(ListKind::System, false);
      List empty;
      empty.m_descriptor.m_opcode.setValue(Codec::Opcode::kPropertyTableList4);
      SendListToRoutingService(empty);
      return std::make_unique<UnknownConnectionModule>(*this);
    }
    case kModulePeer:
      return std::make_unique<PeerConnectionModule>(*this);
    case kModuleAgent: {
      auto agent = std::make_unique<AgentConnectionModule>(*this);
      SetRoleBit(kRoleTypeAgent, 0);
      RefreshLocalRow(ListKind::Site);
      ForwardListToRoutingService(ListKind::Site);
      return agent;
    }
    case kModuleRedundancy:
      return std::make_unique<RedundancyConnectionModule>(*this);
    default:
      return nullptr;
  }
}

void ZylManagerImpl::SetConnectionType(uint32_t type) {
  if (type == m_moduleType) return;
  // Only a repeater's roles switch, and only among these four; a manager is
  // never left without a module.
  if (m_localKind != LocalKind::Repeater || m_module == nullptr) return;
  if (type != kModuleUnknown && type != kModulePeer && type != kModuleAgent && type != kModuleRedundancy) return;
  if (m_module->GetType() == kModuleAgent) ClearRoleBit(kRoleTypeAgent, 0);
  m_module.reset();
  m_module = MakeSwitchedModule(type);
  m_moduleType = type;
}

const ZYLRoleAssignmentSM* ZylManagerImpl::RoleMachine(int timeslot) const {
  return timeslot == 1 || timeslot == 2 ? m_roleMachines[timeslot - 1].get() : nullptr;
}

void ZylManagerImpl::StopMachineTimers() {
  for (auto& machine : m_roleMachines)
    if (machine) machine->StopTimer();
  if (m_siteMachine) m_siteMachine->StopTimer();
}

bool ZylManagerImpl::OnMachineTimer(QASTimer* timer) {
  ZYLAssignmentSMBase* machines[] = {m_roleMachines[0].get(), m_roleMachines[1].get(), m_siteMachine.get()};
  for (ZYLAssignmentSMBase* machine : machines) {
    if (machine != nullptr && machine->Holds(timer)) {
      machine->OnTimer(timer);
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------- machine inputs

void ZylManagerImpl::EvaluateLocalRoles(const List* list) {
  const List& roles = list != nullptr ? *list : *m_siteList.Mirror();
  for (const auto& row : roles.m_dptList) {
    if (IdOf(*row) != m_localId) continue;
    const auto& bits = row->m_dptPayload.m_dynamicConfig;
    uint32_t mask = 0;
    for (int bit = 0; bit < kDynamicRoleBits; ++bit)
      if (bits.GetBit(bit)) mask |= 1u << bit;
    // Timeslot 1, then 2, then the site machine: a peer's function sees them in that order.
    for (auto& machine : m_roleMachines)
      if (machine) machine->OnEvent(kSmEventRoleMask, mask);
    if (m_siteMachine) m_siteMachine->OnEvent(kSmEventSiteTcWanted, bits.GetBit(kRoleSiteTc) ? 1 : 0);
    return;
  }
}

void ZylManagerImpl::RouteRoleNotification(const Codec::RoleNotificationPDU& pdu) {
  const auto& n = pdu.m_notifyPayload;
  const auto role = static_cast<uint32_t>(n.m_roleType.getValue());
  const auto action = static_cast<uint32_t>(n.m_action.getValue());
  const uint32_t option = n.m_options.GetBit(kOptionSiteTrunking) ? 1 : 0;
  ZYLAssignmentSMBase* machine = nullptr;
  if (role == kRoleTypePov || role == kRoleTypeGuxSlot1)
    machine = m_roleMachines[0].get();
  else if (role == kRoleTypeGuxSlot2)
    machine = m_roleMachines[1].get();
  if (machine != nullptr) {
    machine->OnEvent(kSmEventRoleNote, role, option, action);
  } else if (role == kRoleTypeTc && option == 1 && m_siteMachine) {
    m_siteMachine->OnEvent(kSmEventSiteTcNote, action);
  }
}

// ---------------------------------------------------------------- role assignments

void ZylManagerImpl::SendRoleAssignment(uint32_t ip, uint16_t port, uint32_t roleType, bool assign, bool site) {
  Codec::RoleAssignmentPDU pdu;
  Codec::SetDescriptor(pdu.m_descriptor, 1, Codec::Opcode::kRoleAssignment, m_localId, Codec::kProtocolVersion);
  pdu.m_rolePayload.m_action.setValue(assign ? kAssign : kRelease);
  pdu.m_rolePayload.m_roleType.setValue(roleType);
  pdu.m_rolePayload.m_options.Allocate(1);
  if (site) pdu.m_rolePayload.m_options.SetBit(kOptionSiteTrunking);
  SendTo(ip, port, CodecRowTraits::EncodeUnit(pdu));
}

namespace {

// Where a device's role functions listen: the local ones on loopback, a
// repeater of the site where the site's address plan puts it (the repeater
// address of the site's address, the node's own, and its id). Not one
// derived from the address its row names: the door lets a row of the site in
// from the plan's addresses, naming the one it came from, so a row that
// names its repeater address would send its releases to the address derived
// from that once more, where nothing listens.
uint32_t RoleFunctionAddress(const Row& device, const Row& local) {
  const DeviceId id = IdOf(device);
  return id == IdOf(local) ? LoopbackAddress() : RepeaterAddress(CodecRowTraits::Address(local), id);
}

}  // namespace

void ZylManagerImpl::SendGuxAssignment(const Row* row, bool site, uint8_t timeslot, bool assign) {
  const Row& device = row != nullptr ? *row : m_local;
  const uint16_t base = CodecRowTraits::BasePort(device);
  SendRoleAssignment(RoleFunctionAddress(device, m_local), timeslot == 1 ? GuxSlot1Port(base) : GuxSlot2Port(base),
                     timeslot == 1 ? kRoleTypeGuxSlot1 : kRoleTypeGuxSlot2, assign, site);
}

void ZylManagerImpl::SendPovAssignment(const Row* row, bool site, bool assign) {
  const Row& device = row != nullptr ? *row : m_local;
  SendRoleAssignment(RoleFunctionAddress(device, m_local), PovPort(CodecRowTraits::BasePort(device)), kRoleTypePov,
                     assign, site);
}

ZylManagerImpl::ReleaseAsk ZylManagerImpl::ReleaseAskOf(const Row& row) {
  return row.m_descriptor.m_version.getValue() == 0 && CodecRowTraits::Address(row) != 0 ? ReleaseAsk::kReleases
                                                                                          : ReleaseAsk::kNone;
}

bool ZylManagerImpl::ReleaseDue(const Row& row, uint32_t from) {
  const uint32_t to = RoleFunctionAddress(row, m_local);
  if (m_releases.AllowsAny(to, Now())) return true;
  if (m_warnings.Due(WarningKey::ReleaseRefused(from)))
    SocketLog("Warning: the roles of device %u are not released again: releases go to %s at most once per "
              "refresh period",
              IdOf(row), DottedAddress(to).c_str());
  return false;
}

void ZylManagerImpl::SendTcAssignment(bool assign, bool site) {
  SendRoleAssignment(LoopbackAddress(), TcPort(CodecRowTraits::BasePort(m_local)), kRoleTypeTc, assign, site);
}

void ZylManagerImpl::SendListToApplications() {
  // Where the system list of the intermediary this node follows puts each
  // application: a list the routing port took never decides where it goes.
  const auto now = Now();
  for (auto& [id, destination] : m_pushDestinations)
    if (!destination.leftOutSince) destination.leftOutSince = now;
  for (const auto& row : m_systemList.Unit().m_dptList) {
    const DeviceId id = IdOf(*row);
    if (id == m_localId || !IsApplicationListed(CodecRowTraits::DeviceType(*row))) continue;
    const uint32_t ip = CodecRowTraits::Address(*row);
    const uint16_t port = ZylPort(CodecRowTraits::BasePort(*row));
    if (ip == 0 || port == 0) continue;
    m_pushDestinations[id] = {{ip, port}, std::nullopt};
  }
  // An application the list left out keeps its pushes for SilentAfter(), as
  // a silent claim keeps its address: a failover's new list names it only
  // once the new intermediary has heard it, and one lost row must not cost it
  // the site's list (whose address it would then take from anyone).
  std::vector<uint8_t> bytes;
  for (auto it = m_pushDestinations.begin(); it != m_pushDestinations.end();) {
    if (it->second.leftOutSince && now - *it->second.leftOutSince > SilentAfter()) {
      it = m_pushDestinations.erase(it);
      continue;
    }
    if (bytes.empty()) bytes = m_siteList.Encoded();
    SendTo(it->second.at.ip, it->second.at.port, bytes);
    ++it;
  }
}

}  // namespace Orx::Zyl
