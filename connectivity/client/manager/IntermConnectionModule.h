#pragma once
// The intermediary's connection modules. The primary intermediary serves a
// whole system: it admits the agent lists of up to 300 sites and the own rows
// of applications and gateways, decides which of them are active (WOV
// placement, the replicator gateway, main and standby pairs) and answers each
// device with the opcode-4 list it keeps. The alternate intermediary reports
// to the intermediaries and takes over when no intermediary's list has been
// heard for three refresh periods.
//
// Both run on the manager's service thread under "ZYLMut" and stay for the
// manager's life.

#include <chrono>
#include <cstdint>

#include "connectivity/client/manager/RoleHolders.h"
#include "connectivity/client/manager/SiteAdmission.h"
#include "connectivity/client/manager/ZylManager.h"
#include "connectivity/client/socket/WarningLimiter.h"

namespace Orx::Zyl {

// A requested device status, queued on the device's record until the device
// reports it.
struct StatusRequest final : PendingItem {
  explicit StatusRequest(uint32_t wanted) : status(wanted) {}
  uint32_t status;
};

class IntermConnectionModule : public NetworkConnectionModule {
 public:
  explicit IntermConnectionModule(ZylManagerImpl& manager) : IntermConnectionModule(manager, kModuleInterm, true) {}

  void Announce() override;
  uint32_t EvaluateDeviceStatus() override;
  void OnDevicePropertyTable(const Row& row, uint32_t ip, uint16_t port) override;
  void OnPropertyTableList(List& list, uint32_t ip, uint16_t port) override;
  // Takes no part in the list, but the redundant intermediaries that another
  // intermediary's list names are taken.
  void OnRedundancyList(const List& list) override { m_lastAccepted = IsIntermediaryList(list); }
  void OnRoleNotification(uint32_t role, uint32_t action) override;
  uint32_t OnAlarmStatus(const Codec::AlarmStatusPDU&) override { return m_type; }
  void OnPeerLost(const Row& row) override;
  // Every site the manager drops (expired or given up) leaves its place here.
  void AnnounceRemoval(const Row& row) override;
  std::optional<uint32_t> SitePlaceHeldFrom(DeviceId siteBits) const override { return m_sites.HolderOf(siteBits); }
  std::optional<DeviceId> CarriedAlternate() override;

  // After a record's update changed the device's status.
  virtual void OnDeviceTransition(DeviceEntry& record, StatusTransition code);
  virtual uint32_t MaxDevices() const { return SiteAdmission::kPlaces; }
  void RequestTcRole(bool assign);

  bool HoldsTcRole() const { return m_holdsTc; }

 protected:
  IntermConnectionModule(ZylManagerImpl& manager, uint32_t type, bool holdsTc);
  // After the manager forgot every site and device.
  void ForgetDevices() {
    m_sites.Clear();
    m_replicator.Clear();
    m_applications.Clear();
    m_alternates.Clear();
  }

 private:
  // Whether the admission lets a site's list in, and what it gives up when it
  // does. A refusal is warned about; nothing changes.
  bool Takes(const SiteAdmission::Decision& decision, DeviceId key, uint32_t ip);
  long long SilentSeconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(m_sites.SilentAfter()).count();
  }
  // The row's status, and the listed rows' whose place the row took or that
  // took a lost one's, as the applications' holders say.
  void PlaceApplication(Row& row);
  void MarkApplications(const RoleHolders::Change& change, DeviceId except);
  // The row's replicator flags, and the listed rows' likewise.
  void SelectReplicator(Row& row);
  void MarkReplicators(const RoleHolders::Change& change, DeviceId except);
  // An alternate intermediary's row was taken; true when the carried one changed.
  bool HearAlternate(const Row& row);
  // Listed rows are changed only where a value differs: an unchanged device's
  // row then leaves the list, and its kept encoding, as they are.
  void SetListedStatus(const Row& listed, uint32_t status);
  // The row of the full opcode-4 list with the id, or null.
  const Row* ListedRow(DeviceId id) const;
  void SetListedReplicatorFlags(const Row& listed, bool selectable, bool active);
  void QueueInitialActivation(DeviceEntry& record, const Row& row);
  void WorkActivationQueue(DeviceEntry& record, const Row& row);
  // The record of a device's listed partner, when it is recorded too.
  DeviceEntry* RecordedPartner(DeviceId id);
  uint32_t LocalServer() const { return ServerIdOf(m_manager.GetLocalId()); }

  // WOV applications placed active at once: the one on the intermediary's
  // own server first, then one per server in server order.
  static constexpr uint8_t kActiveApplications = 2;

  bool m_holdsTc;
  SiteAdmission m_sites;
  // The roles the intermediary hands out: the active replicator gateway, the
  // active WOV applications (one per server but its own) and the alternate
  // intermediary its forwarded list carries.
  RoleHolders m_replicator;
  RoleHolders m_applications;
  RoleHolders m_alternates;
  WarningLimiter m_warnings;
};

class AlternateIntermConnectionModule final : public IntermConnectionModule {
 public:
  explicit AlternateIntermConnectionModule(ZylManagerImpl& manager)
      : IntermConnectionModule(manager, kModuleAlternateInterm, false) {}

  void Announce() override;
  uint32_t EvaluateDeviceStatus() override;
  void OnRedundancyList(const List& list) override;
  void OnDevicePropertyTable(const Row& row, uint32_t ip, uint16_t port) override;
  void OnPropertyTableList(List& list, uint32_t ip, uint16_t port) override;

  bool IsActive() const { return m_active; }

 private:
  bool m_active = false;
  uint32_t m_silentPeriods = 0;
};

}  // namespace Orx::Zyl
