#pragma once
// Call endpoints set up as the factory and the session set them up, on a
// virtual clock, with a manager that records what is sent and a list of the
// signals they raise.

#include <boost/signals2/connection.hpp>

#include <memory>
#include <string>
#include <vector>

#include "CallFixtures.h"
#include "FakeConnectionManager.h"
#include "FakeScheduler.h"
#include "LogCapture.h"
#include "streaming/CallEndpoint.h"

class EndpointHarness {
 public:
  LogCapture log;
  std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
  std::shared_ptr<FakeConnectionManager> manager = std::make_shared<FakeConnectionManager>();
  // "keyup", "unkey", "idle:true", "idle:false" and "packet", in order.
  std::vector<std::string> events;

  template <class Endpoint>
  std::shared_ptr<Endpoint> Make(Orx::Message::Messages::EnumCallType type,
                                 std::shared_ptr<Orx::Streaming::ICallSystemInfo> info) {
    auto endpoint = std::make_shared<Endpoint>();
    endpoint->SetCallType(type);
    endpoint->SetConnectionManager(manager);
    endpoint->SetScheduler(scheduler);
    endpoint->SetHangTime(0xFFFF);
    endpoint->SetCallInfo(std::move(info));
    endpoint->Initialize();
    connections_.emplace_back(endpoint->ConnectPacketReceived([this](SharedBuffer) { events.push_back("packet"); }));
    connections_.emplace_back(endpoint->ConnectKeyup(
        [this](std::shared_ptr<Orx::Streaming::CallEndpoint>, SharedBuffer) { events.push_back("keyup"); }));
    connections_.emplace_back(
        endpoint->ConnectUnkey([this](std::shared_ptr<Orx::Streaming::CallEndpoint>) { events.push_back("unkey"); }));
    connections_.emplace_back(
        endpoint->ConnectIdleChange([this](std::shared_ptr<Orx::Streaming::CallEndpoint>, bool idle) {
          events.push_back(idle ? "idle:true" : "idle:false");
        }));
    return endpoint;
  }

  // The events since the last call, joined by blanks.
  std::string TakeEvents() {
    std::string text;
    for (const std::string& e : events) text += (text.empty() ? "" : " ") + e;
    events.clear();
    return text;
  }

 private:
  std::vector<boost::signals2::scoped_connection> connections_;
};
