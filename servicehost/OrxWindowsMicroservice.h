#pragma once
// The service host's own bus service. Its accepted registration shows that
// the broker is up; the web server's answer to its service-information query
// shows that the web server is up. It sends the shutdown request when the
// host stops, and a Shutdown message never ends the host's process.
//
// Threads: Start and HandleMessage run on the service thread; PollWebServer
// on the MicroserviceThread; SendShutdownRequest on the ServiceThread. The
// two flags they share are atomic.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "framework/BaseService.h"

namespace Orx::Service::WindowsService {

class OrxWindowsMicroservice : public BaseService, public std::enable_shared_from_this<OrxWindowsMicroservice> {
 public:
  static constexpr int kServiceType = 8;

  OrxWindowsMicroservice();
  ~OrxWindowsMicroservice() override;

  const std::string& GetServiceName() const override { return name; }
  int GetServiceType() const override { return kServiceType; }
  void Start() override;
  void SetConfig(std::shared_ptr<Orx::Common::TreeConfig> config) override;
  void HandleMessage(const MessagePtr& message) override;
  std::vector<int> GetCategories() const override { return {9}; }
  bool ShouldExitOnShutdown() override { return false; }

  void OnConfigChanged(const std::string& key, const boost::any& value);
  void Send(const OutgoingPtr& message);
  // One query a call from the accepted registration until the web server's
  // first answer; true once it answered.
  bool PollWebServer();
  void SendShutdownRequest();
  void HandleServiceInfoResponse(const MessagePtr& message);

  bool IsRegistered() const { return registered.load(); }
  bool IsWebServerRunning() const { return webServerRunning.load(); }

 private:
  const std::string name = "orx_windows_service";
  boost::signals2::scoped_connection configConnection;
  std::atomic<bool> webServerRunning{false};
  std::atomic<bool> registered{false};
};

}  // namespace Orx::Service::WindowsService
