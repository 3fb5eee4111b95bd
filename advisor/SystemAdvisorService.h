#pragma once
// The one bus service of OrxSystemAdvisor: registers as "system_advisor",
// waits for the radio system's information (a ManagerPresenceInfo carrying
// TarvixSystemInfo, addressed to the advisor), then starts one zylapi
// connectivity context with the bridge's parameters and turns each status
// event of the bridge into one update call on it.
//
// HandleMessage and every call into zylapi run on the "Service Thread", so
// the service's state needs no lock. The zylapi callbacks run on zylapi's
// threads and only write their line to standard output.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "advisor/SystemAdvisorImpl.h"
#include "framework/BaseService.h"

namespace Orx::Advisor {

class SystemAdvisorService : public BaseService, public std::enable_shared_from_this<SystemAdvisorService> {
 public:
  static constexpr int kServiceType = 7;
  // Between two starts of a context whose start failed (its port taken).
  static constexpr int64_t kStartRetryMs = 5000;

  // The reader of the gateway file; the gateway's own file by default.
  explicit SystemAdvisorService(std::unique_ptr<AdvisorConfigPaths> gatewayReader = nullptr);
  ~SystemAdvisorService() override;

  const std::string& GetServiceName() const override;
  int GetServiceType() const override { return kServiceType; }
  // System, Event, in the order of the registration.
  std::vector<int> GetCategories() const override { return {9, 11}; }
  // The connectivity client starts on the system information, not here.
  void Start() override {}
  void HandleMessage(const MessagePtr& message) override;

  bool IsZylInitialized() const { return zylInitialized_; }
  // The context's start succeeded.
  bool IsZylStarted() const { return zylStarted_; }
  int64_t LastEventStamp() const { return lastEventStamp_; }

  // The process's connectivity context: null until the start (and when its
  // creation failed).
  static ZylContext* Context();
  // Deletes the process's context, waiting for zylapi's threads; for the end
  // of main (before static destruction) and for tests. Safe to call twice.
  static void DeleteContext();

 private:
  void CopySystemInfo(const MessagePtr& message);
  void StartIfReady();
  void StartConnectivity();
  // Starts the context, or schedules the next try when it cannot start.
  void StartContext();
  void ForwardStatusEvent(const MessagePtr& message);

  bool zylInitialized_ = false;
  bool zylStarted_ = false;
  int startAttempts_ = 0;
  int64_t lastEventStamp_ = 0;
  // The newest status per event type seen before the context started, sent
  // right after it did.
  std::map<uint32_t, bool> statusBeforeStart_;
  std::unique_ptr<SystemAdvisorImpl> impl_;
};

}  // namespace Orx::Advisor
