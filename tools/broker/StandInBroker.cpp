#include "tools/broker/StandInBroker.h"

#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "foundation/SharedBuffer.h"
#include "messages/MessageCodec.h"
#include "messages/MessageType.h"
#include "messages/concrete/AckMessage.h"
#include "messages/concrete/ManagerPresenceInfo.h"
#include "messages/concrete/SystemInfo.h"
#include "messages/concrete/OrxMessage.h"
#include "messages/interfaces/Service.h"
#include "tools/broker/BusRequests.h"

namespace M = Orx::Message::Messages;
using boost::asio::ip::udp;

namespace {

std::vector<uint8_t> Bytes(const boost::uuids::uuid& id) { return std::vector<uint8_t>(id.begin(), id.end()); }

std::string IdText(const M::UuidPtr& id) { return id ? boost::uuids::to_string(*id) : "-"; }

udp::endpoint ResolveUnicast(boost::asio::io_context& io, const BusSettings& settings) {
  udp::resolver resolver(io);
  for (const auto& entry : resolver.resolve(udp::v4(), settings.unicastAddress, std::to_string(settings.unicastPort))) {
    return entry.endpoint();
  }
  throw std::runtime_error("no IPv4 address for " + settings.unicastAddress);
}

uint32_t ParseNumber(const std::string& text, uint32_t max, const std::string& whole) {
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos ||
      std::stoull(text) > max) {
    throw std::invalid_argument("not ADDRESS:PORT:SYSTEM: " + whole);
  }
  return static_cast<uint32_t>(std::stoull(text));
}

}  // namespace

Intermediary ParseIntermediary(const std::string& text) {
  const std::size_t first = text.find(':');
  const std::size_t second = first == std::string::npos ? first : text.find(':', first + 1);
  if (second == std::string::npos) throw std::invalid_argument("not ADDRESS:PORT:SYSTEM: " + text);
  boost::system::error_code ec;
  const boost::asio::ip::address_v4 address = boost::asio::ip::make_address_v4(text.substr(0, first), ec);
  if (ec) throw std::invalid_argument("not an IPv4 address in " + text);
  Intermediary result;
  result.address = address.to_uint();
  result.port = static_cast<uint16_t>(ParseNumber(text.substr(first + 1, second - first - 1), 65535, text));
  result.systemId = ParseNumber(text.substr(second + 1), 0xFFFFFFFFu, text);
  return result;
}

StandInBroker::StandInBroker(const BusSettings& settings, Options options)
    : settings_(settings),
      options_(options),
      brokerId_(boost::uuids::random_generator()()),
      socket_(io_),
      multicastSocket_(io_),
      multicastGroup_(boost::asio::ip::make_address(settings.multicastAddress)),
      pingTimer_(io_),
      endTimer_(io_) {
  const udp::endpoint local = ResolveUnicast(io_, settings_);
  socket_.open(udp::v4());
  socket_.bind(local);
  multicastSocket_.open(udp::v4());
  // The copies are for this host only: a time-to-live of 0 keeps them off
  // every network, and loopback hands them to the local subscribers.
  multicastSocket_.set_option(boost::asio::ip::multicast::hops(0));
  multicastSocket_.set_option(boost::asio::ip::multicast::enable_loopback(true));
  if (local.address().is_loopback()) {
    // Without a route for the group (a host with only loopback) the send
    // would fail; leaving by the loopback interface needs none.
    multicastSocket_.set_option(boost::asio::ip::multicast::outbound_interface(local.address().to_v4()));
  }
}

StandInBroker::~StandInBroker() = default;

void StandInBroker::Run() {
  ReceiveNext();
  ArmPingTimer();
  io_.run();
}

void StandInBroker::Stop() { io_.stop(); }

std::string StandInBroker::FormatLine(const Passed& passed) {
  return passed.typeName + " source=" + passed.source + " target=" + passed.target + " " + passed.route;
}

std::vector<boost::uuids::uuid> StandInBroker::RegisteredServices() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<boost::uuids::uuid> ids;
  for (const auto& [id, registration] : registrations_) ids.push_back(id);
  return ids;
}

void StandInBroker::ReceiveNext() {
  socket_.async_receive_from(boost::asio::buffer(receiveBuffer_), sender_,
                             [this](const boost::system::error_code& ec, size_t size) {
                               if (ec == boost::asio::error::operation_aborted) return;
                               // A datagram sent to a service that has ended comes back as an
                               // error on the next receive (ICMP port unreachable); that is
                               // no reason to stop.
                               if (!ec) OnDatagram(size);
                               ReceiveNext();
                             });
}

void StandInBroker::OnDatagram(size_t size) {
  const SharedBuffer buffer = CopyToSharedBuffer(receiveBuffer_.data(), size);
  MessagePtr message;
  try {
    message = M::MessageCodec::Decode(buffer);
  } catch (const std::exception&) {
    message.reset();
  }
  Passed passed;
  if (!message) {
    passed = {"corrupt(" + std::to_string(size) + " bytes)", sender_.address().to_string(), "-", "dropped"};
  } else {
    passed.typeName = M::MessageTypeName(message->GetType());
    passed.source = IdText(message->GetSourceId());
    passed.target = IdText(message->GetTargetId());
    Route(message, receiveBuffer_.data(), size, passed);
  }
  std::printf("%s\n", FormatLine(passed).c_str());
  std::fflush(stdout);
  if (observer_) observer_(passed, message);
}

void StandInBroker::Route(const MessagePtr& message, const uint8_t* data, size_t size, Passed& passed) {
  const M::UuidPtr source = message->GetSourceId();
  const M::UuidPtr target = message->GetTargetId();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (source) {
      if (auto it = registrations_.find(*source); it != registrations_.end()) {
        it->second.lastHeard = std::chrono::steady_clock::now();
      }
    }
  }
  if (message->GetType() == M::ORX_REGISTER) {
    passed.route = "broker";
    if (!options_.registerDumpFolder.empty()) {
      std::ofstream dump(options_.registerDumpFolder /
                             ("register-" + std::to_string(++registersDumped_) + ".bin"),
                         std::ios::binary);
      dump.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    if (source) HandleRegister(message, *source, passed);
    return;
  }
  if (message->GetType() == M::ORX_SHUTDOWNREQUEST) {
    passed.route = "broker";
    HandleShutdownRequest();
    return;
  }
  if (!target || target->is_nil()) {
    const uint16_t port = settings_.MulticastPort(static_cast<uint32_t>(message->GetCategory()));
    boost::system::error_code ec;
    multicastSocket_.send_to(boost::asio::buffer(data, size), udp::endpoint(multicastGroup_, port), 0, ec);
    passed.route = ec ? "multicast " + std::to_string(port) + " failed: " + ec.message()
                      : "multicast " + std::to_string(port);
    return;
  }
  if (*target == brokerId_) {
    passed.route = "broker";
    return;
  }
  udp::endpoint to;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = registrations_.find(*target);
    if (it == registrations_.end()) {
      passed.route = "dropped";
      return;
    }
    to = it->second.endpoint;
  }
  boost::system::error_code ec;
  socket_.send_to(boost::asio::buffer(data, size), to, 0, ec);
  passed.route = ec ? "unicast failed: " + ec.message() : "unicast";
}

void StandInBroker::HandleRegister(const MessagePtr& message, const boost::uuids::uuid& source, Passed& passed) {
  auto reg = std::dynamic_pointer_cast<M::Interfaces::Service::IRegister>(message);
  if (options_.acceptRegisters) {
    std::lock_guard<std::mutex> lock(mutex_);
    Registration& entry = registrations_[source];
    entry.endpoint = sender_;
    entry.bridgeId = message->GetBridgeId();
    entry.name = reg ? reg->GetServiceName() : "";
    entry.lastHeard = std::chrono::steady_clock::now();
  }
  auto ack = std::make_shared<M::Concrete::Ack::AckMessage>();
  ack->Success = options_.acceptRegisters;
  ack->FailureReason = options_.acceptRegisters ? M::FailureReasons_NO_FAILURE : M::FailureReasons_REQUEST_REJECTED;
  ack->Response = true;
  ack->TransactionId = message->GetTransactionId();
  ack->BridgeId = message->GetBridgeId();
  ack->Source = Bytes(brokerId_);
  ack->Target = Bytes(source);
  if (acksLost_ < options_.lostAcks) {
    ++acksLost_;
    passed.route = "broker, acknowledgement lost";
  } else {
    // From the socket the Register came in on: the service expects the
    // answer from the broker's unicast address.
    SendEncoded(ack, sender_);
  }
  if (options_.acceptRegisters) SendManagerPresence(source);
}

void StandInBroker::SendManagerPresence(const boost::uuids::uuid& service) {
  if (!options_.intermediary) return;
  auto tarvix = std::make_shared<M::Concrete::System::TarvixSystemInfo>();
  tarvix->IntermediaryIp = options_.intermediary->address;
  tarvix->IntermediaryPort = options_.intermediary->port;
  tarvix->SystemId = options_.intermediary->systemId;
  auto system = std::make_shared<M::Concrete::Call::SystemInfo>();
  system->SystemId = options_.intermediary->systemId;
  auto presence = std::make_shared<M::Concrete::Presence::ManagerPresenceInfo>();
  presence->SystemInfo = system;
  presence->TarvixSystemInfo = tarvix;
  SendToService(service, presence);
}

bool StandInBroker::SendToService(const boost::uuids::uuid& service, const std::shared_ptr<M::IOrxMessage>& message) {
  auto outgoing = std::dynamic_pointer_cast<M::Concrete::OrxMessage>(message);
  if (!outgoing) return false;
  udp::endpoint to;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = registrations_.find(service);
    if (it == registrations_.end()) return false;
    to = it->second.endpoint;
    outgoing->BridgeId = it->second.bridgeId;
  }
  outgoing->Source = Bytes(brokerId_);
  outgoing->Target = Bytes(service);
  boost::asio::post(io_, [this, outgoing, to] {
    if (outgoing->TransactionId == 0) outgoing->TransactionId = ++transactionCounter_;
    SendEncoded(outgoing, to);
  });
  return true;
}

void StandInBroker::SendEncoded(const std::shared_ptr<M::IOrxMessage>& message, const udp::endpoint& to) {
  const SharedBuffer bytes = M::MessageCodec::Encode(*message);
  boost::system::error_code ec;
  socket_.send_to(boost::asio::buffer(GetBufferData(bytes), GetBufferSize(bytes)), to, 0, ec);
}

void StandInBroker::HandleShutdownRequest() {
  std::vector<std::pair<boost::uuids::uuid, Registration>> targets;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    targets.assign(registrations_.begin(), registrations_.end());
  }
  for (const auto& [id, registration] : targets) {
    auto shutdown = std::make_shared<BusRequests::Shutdown>();
    shutdown->ExitProcess = true;
    shutdown->Source = Bytes(brokerId_);
    shutdown->Target = Bytes(id);
    shutdown->BridgeId = registration.bridgeId;
    shutdown->TransactionId = ++transactionCounter_;
    SendEncoded(shutdown, registration.endpoint);
    std::printf("Shutdown source=%s target=%s unicast %s\n", boost::uuids::to_string(brokerId_).c_str(),
                boost::uuids::to_string(id).c_str(), registration.name.c_str());
  }
  std::fflush(stdout);
  endTimer_.expires_after(options_.shutdownEndDelay);
  endTimer_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) io_.stop();
  });
}

void StandInBroker::ArmPingTimer() {
  pingTimer_.expires_after(options_.pingPeriod);
  pingTimer_.async_wait([this](const boost::system::error_code& ec) {
    if (ec) return;
    PingAll();
    ArmPingTimer();
  });
}

void StandInBroker::PingAll() {
  std::vector<std::pair<boost::uuids::uuid, Registration>> targets;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    for (auto it = registrations_.begin(); it != registrations_.end();) {
      if (now - it->second.lastHeard > options_.forgetAfter) {
        it = registrations_.erase(it);
      } else {
        targets.emplace_back(it->first, it->second);
        ++it;
      }
    }
  }
  for (const auto& [id, registration] : targets) {
    auto ping = std::make_shared<BusRequests::Ping>();
    ping->Source = Bytes(brokerId_);
    ping->Target = Bytes(id);
    ping->BridgeId = registration.bridgeId;
    ping->TransactionId = ++transactionCounter_;
    SendEncoded(ping, registration.endpoint);
  }
}

int RunStandInBroker(const std::function<std::wstring()>& settingsPath, const std::string& intermediary,
                     StandInBroker::Options options, const char* programName) {
  try {
    if (!intermediary.empty()) options.intermediary = ParseIntermediary(intermediary);
    const BusSettings settings = LoadBusSettings(settingsPath());
    StandInBroker broker(settings, options);
    std::printf("orx_broker listening on %s:%u, multicast %s from port %u\n", settings.unicastAddress.c_str(),
                static_cast<unsigned>(broker.LocalEndpoint().port()), settings.multicastAddress.c_str(),
                static_cast<unsigned>(settings.multicastStartingPort));
    std::fflush(stdout);
    broker.Run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", programName, e.what());
    return 1;
  }
  return 0;
}
