#pragma once
// A small broker of our own for running the services on one machine: the
// system's real broker is a separate Java process. It accepts every Register
// from the unicast socket it received it on, pings every registered service,
// delivers a message addressed to a registered service by unicast and sends
// a message addressed to nobody to the multicast group on its category's
// port, with a time-to-live of 0 and loopback on so that it never leaves the
// host. It prints one line per message it passes. A ShutdownRequest makes it
// shut every registered service down and end shortly after.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/uuid/uuid.hpp>

#include <array>
#include <chrono>
#include <filesystem>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "messages/IOrxMessage.h"
#include "tools/broker/BusSettings.h"

// The radio network's intermediary and the radio system's id.
struct Intermediary {
  uint32_t address = 0;  // IPv4 address as a number
  uint16_t port = 0;
  uint32_t systemId = 0;
};
// "ADDRESS:PORT:SYSTEM" (dotted IPv4 address); malformed text is thrown as
// std::invalid_argument.
Intermediary ParseIntermediary(const std::string& text);

class StandInBroker {
 public:
  using MessagePtr = std::shared_ptr<Orx::Message::Messages::IOrxMessage>;

  struct Options {
    std::chrono::milliseconds pingPeriod{3000};
    // A registered service that has sent nothing for this long is forgotten,
    // so that a service that ended is no longer pinged.
    std::chrono::milliseconds forgetAfter{20000};
    bool acceptRegisters = true;
    // The acknowledgements of this many first Registers are lost on their
    // way: the services are registered and pinged all the same.
    int lostAcks = 0;
    // After a ShutdownRequest: every registered service is told to shut down
    // and end its process, and the broker ends this long after.
    std::chrono::milliseconds shutdownEndDelay{1000};
    // Given: every service accepted gets one ManagerPresenceInfo naming it.
    std::optional<Intermediary> intermediary;
    // Not empty: every Register received is also written there as it came,
    // "register-<n>.bin" from 1, for a reader of the raw message.
    std::filesystem::path registerDumpFolder;
  };

  // One line of the broker's output, for the program and for tests.
  struct Passed {
    std::string typeName;
    std::string source;  // the service id, "-" when the message carries none
    std::string target;  // "-" when addressed to nobody
    // "unicast", "multicast <port>", "broker", "broker, acknowledgement
    // lost" (a Register whose answer is kept back, see Options), "dropped"
    std::string route;
  };
  using Observer = std::function<void(const Passed&, const MessagePtr&)>;

  // Binds the unicast port; a failure (port in use, bad address) is thrown.
  StandInBroker(const BusSettings& settings, Options options);
  explicit StandInBroker(const BusSettings& settings) : StandInBroker(settings, Options{}) {}
  ~StandInBroker();
  StandInBroker(const StandInBroker&) = delete;
  StandInBroker& operator=(const StandInBroker&) = delete;

  // Called on the broker's thread for every message received, after it has
  // been passed on. Set before Run.
  void SetObserver(Observer observer) { observer_ = std::move(observer); }

  // Runs until Stop; Stop may come from any thread and before Run.
  void Run();
  void Stop();

  // Sends a message to a registered service as the broker (stamped with the
  // broker's id and the service's bridge id); false for an unknown service.
  // Any thread.
  bool SendToService(const boost::uuids::uuid& service, const std::shared_ptr<Orx::Message::Messages::IOrxMessage>& message);

  const boost::uuids::uuid& GetBrokerId() const { return brokerId_; }
  boost::asio::ip::udp::endpoint LocalEndpoint() const { return socket_.local_endpoint(); }
  std::vector<boost::uuids::uuid> RegisteredServices() const;

  static std::string FormatLine(const Passed& passed);

 private:
  struct Registration {
    boost::asio::ip::udp::endpoint endpoint;
    uint32_t bridgeId = 0;
    std::string name;
    std::chrono::steady_clock::time_point lastHeard;
  };

  void ReceiveNext();
  void OnDatagram(size_t size);
  void HandleRegister(const MessagePtr& message, const boost::uuids::uuid& source, Passed& passed);
  void Route(const MessagePtr& message, const uint8_t* data, size_t size, Passed& passed);
  void HandleShutdownRequest();
  void SendManagerPresence(const boost::uuids::uuid& service);
  void ArmPingTimer();
  void PingAll();
  void SendEncoded(const std::shared_ptr<Orx::Message::Messages::IOrxMessage>& message,
                   const boost::asio::ip::udp::endpoint& to);

  const BusSettings settings_;
  const Options options_;
  boost::uuids::uuid brokerId_{};
  boost::asio::io_context io_;
  boost::asio::ip::udp::socket socket_;
  boost::asio::ip::udp::socket multicastSocket_;
  boost::asio::ip::address multicastGroup_;
  boost::asio::steady_timer pingTimer_;
  boost::asio::steady_timer endTimer_;
  std::array<uint8_t, 65536> receiveBuffer_{};
  boost::asio::ip::udp::endpoint sender_;
  uint32_t transactionCounter_ = 0;
  uint32_t registersDumped_ = 0;
  int acksLost_ = 0;
  mutable std::mutex mutex_;  // guards registrations_ for SendToService and RegisteredServices
  std::map<boost::uuids::uuid, Registration> registrations_;
  Observer observer_;
};

// A broker program's body: reads the bus from the settings file that
// `settingsPath` names (asked inside, so that its failures are reported too),
// takes the intermediary text when not empty, prints the listening line and
// runs until the broker ends. 0 then; 1 after a line on standard error
// starting with `programName`.
int RunStandInBroker(const std::function<std::wstring()>& settingsPath, const std::string& intermediary,
                     StandInBroker::Options options, const char* programName);
