#pragma once
// The modules of a repeater (a device of type 0), the only ones the manager
// replaces while it runs: a repeater starts unknown (or in redundancy when it
// is the standby half of a pair), becomes its site's agent or a peer of the
// agent, and falls back when its site or the intermediary falls silent.
// Like every module they run on the manager's service thread only.

#include <cstdint>

#include "connectivity/client/manager/ZylManager.h"

namespace Orx::Zyl {

// Does not yet know its place: collects its site's rows and decides every
// third refresh period whether it is the agent.
class UnknownConnectionModule final : public NetworkConnectionModule {
 public:
  explicit UnknownConnectionModule(ZylManagerImpl& manager);
  void Announce() override;
  uint32_t EvaluateDeviceStatus() override;
  void OnDevicePropertyTable(const Row& row, uint32_t ip, uint16_t port) override;
  void OnPropertyTableList(List&, uint32_t, uint16_t) override {}

 private:
  bool IsLowestOfSite() const;
};

// A repeater of a site that has an agent: takes its roles from the agent's lists.
class PeerConnectionModule final : public NetworkConnectionModule {
 public:
  explicit PeerConnectionModule(ZylManagerImpl& manager);
  void Announce() override;
  uint32_t EvaluateDeviceStatus() override;
  void OnDevicePropertyTable(const Row&, uint32_t, uint16_t) override {}
  void OnPropertyTableList(List& list, uint32_t ip, uint16_t port) override;
  void OnRedundancyList(const List& list) override;
  void OnListOpcode9(const List& list) override;
};

// The standby half of a redundant pair: forwards its site's lists, and only
// an alarm moves it elsewhere.
class RedundancyConnectionModule final : public NetworkConnectionModule {
 public:
  explicit RedundancyConnectionModule(ZylManagerImpl& manager);
  void Announce() override;
  uint32_t EvaluateDeviceStatus() override { return m_type; }
  void OnDevicePropertyTable(const Row&, uint32_t, uint16_t) override {}
  void OnPropertyTableList(List& list, uint32_t ip, uint16_t port) override;
  void OnRedundancyList(const List& list) override;
};

// The repeater that speaks for its site: hands out the site's roles, relays
// the intermediary's lists to the site and the site's list to the intermediary.
class AgentConnectionModule final : public NetworkConnectionModule {
 public:
  enum AgentState : uint32_t { kStarting = 0, kSiteTrunking = 1, kSystemTrunking = 2 };

  explicit AgentConnectionModule(ZylManagerImpl& manager);
  void Announce() override;
  uint32_t EvaluateDeviceStatus() override;
  void OnDevicePropertyTable(const Row& row, uint32_t ip, uint16_t port) override;
  void OnPropertyTableList(List&, uint32_t, uint16_t) override {}
  void OnRedundancyList(const List& list) override;
  void OnRoleNotification(uint32_t role, uint32_t action) override;

  uint32_t State() const { return m_agentState; }

 private:
  void ReleaseRoles(const Row& row);
  void AssignSiteRoles(List& list9);
  void SelectSiteTrunkController(List& list9);

  DeviceId m_localId;
  uint32_t m_agentState = kStarting;
};

}  // namespace Orx::Zyl
