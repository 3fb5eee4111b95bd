#include "tests/framework/TransportTestSupport.h"

#include <boost/asio/buffer.hpp>

#include <chrono>
#include <random>
#include <thread>

#include "framework/BaseTransport.h"
#include "framework/BindWeak.h"
#include "messages/concrete/LogMessage.h"

namespace transport_test {

boost::uuids::uuid RandomId() {
  // Not Boost's generator: on Windows it needs the bcrypt library, which the
  // tests do not otherwise link.
  static std::mutex mutex;
  // All calls share one engine, seeded once, so the mutex serialises use from concurrent tests.
  static std::mt19937_64 generate{std::random_device{}()};
  std::lock_guard<std::mutex> lock(mutex);
  boost::uuids::uuid id{};
  // Each of the 16 bytes takes the low 8 bits of one 64-bit draw, and no version or variant bits
  // are set.
  for (auto& byte : id) byte = static_cast<uint8_t>(generate());
  return id;
}

std::vector<uint8_t> Bytes(const boost::uuids::uuid& id) { return std::vector<uint8_t>(id.begin(), id.end()); }

FakeService::FakeService(std::vector<int> categories) : id_(RandomId()), categories_(std::move(categories)) {}

void FakeService::HandleMessage(const MessagePtr& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  received_.push_back(message);
}

std::vector<MessagePtr> FakeService::Received() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy taken under the lock, so callers can iterate while the transport's thread keeps
  // appending.
  return received_;
}

bool FakeService::WaitForCount(std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < deadline) {
    if (Received().size() >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // A last check after the deadline, so a message that arrives during the final sleep still
  // counts.
  return Received().size() >= count;
}

TaskPtr ImmediateScheduler::RunNowOrSchedule(TaskCallback callback) {
  ++handedOver;
  // Runs the callback synchronously on the caller's thread with the state the test chose, and
  // counts the hand-over. The null return means there is no task handle.
  callback(stateToPass.load(), nullptr);
  return nullptr;
}

LogCapture::LogCapture() {
  // Appends under the mutex because the sink and the readers of records_ can be on different
  // threads.
  connection_ = Logger::Helper::ConnectRecordSink([this](LogLevel level, const boost::posix_time::ptime&, uint64_t,
                                                         const std::string&, const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back(Record{level, message});
  });
}

LogCapture::~LogCapture() {
  // Drains before disconnecting, so records still queued reach the sink while this object is
  // whole.
  Logger::Helper::Drain();
  connection_.disconnect();
}

std::vector<LogCapture::Record> LogCapture::Records() {
  // Drains first, so lines logged just before the call are included.
  Logger::Helper::Drain();
  std::lock_guard<std::mutex> lock(mutex_);
  return records_;
}

std::vector<LogCapture::Record> LogCapture::Matching(const std::string& prefix) {
  std::vector<Record> found;
  for (const Record& record : Records()) {
    // rfind at position 0 matches only a prefix: "Listening" matches "Listening for UDP multicast"
    // but not "Not Listening".
    if (record.message.rfind(prefix, 0) == 0) found.push_back(record);
  }
  return found;
}

MessagePtr MakeLogMessage(const std::string& text, const boost::uuids::uuid& source, uint32_t bridgeId) {
  auto message = std::make_shared<Messages::Concrete::Logging::LogMessage>();
  message->Text = text;
  message->Source = Bytes(source);
  message->BridgeId = bridgeId;
  return message;
}

std::string TextOf(const MessagePtr& message) {
  auto log = std::dynamic_pointer_cast<Messages::Interfaces::Logging::ILogMessage>(message);
  // Any message that is not a log message gives "" instead of throwing.
  return log ? log->GetText() : "";
}

// Uses the transport's own encoder, so byte comparisons in the tests match what a transport sends.
SharedBuffer Encode(const MessagePtr& message) { return BaseTransport::EncodeMessage(message); }

Peer::Peer(const udp::endpoint& local) : socket_(io_) {
  socket_.open(local.protocol());
  socket_.bind(local);
  // The socket is non-blocking so Receive can poll against a deadline instead of waiting forever.
  socket_.non_blocking(true);
}

Peer::~Peer() {
  // Close errors are ignored so the destructor cannot throw.
  boost::system::error_code ignored;
  socket_.close(ignored);
}

Peer::udp::endpoint Peer::Local() const { return socket_.local_endpoint(); }

void Peer::SendTo(const udp::endpoint& to, const void* data, std::size_t size) {
  socket_.send_to(boost::asio::buffer(data, size), to);
}

void Peer::SendTo(const udp::endpoint& to, const SharedBuffer& bytes) {
  SendTo(to, GetBufferData(bytes), GetBufferSize(bytes));
}

std::optional<Peer::Datagram> Peer::Receive() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  // 65536 bytes covers any UDP payload, so no datagram is truncated.
  std::vector<uint8_t> buffer(65536);
  while (std::chrono::steady_clock::now() < deadline) {
    udp::endpoint from;
    boost::system::error_code ec;
    const std::size_t size = socket_.receive_from(boost::asio::buffer(buffer), from, 0, ec);
    // Any error, including would_block when nothing has arrived, is retried after 2 ms until the
    // deadline.
    if (!ec) {
      // Shrinks to the received size before the buffer is copied into the Datagram.
      buffer.resize(size);
      return Datagram{buffer, from};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return std::nullopt;
}

Rig::Rig(ITransportPlugin& plugin, std::shared_ptr<Orx::Common::TreeConfig> config, std::vector<int> categories)
    : service(std::make_shared<FakeService>(std::move(categories))),
      scheduler(std::make_shared<ImmediateScheduler>()),
      proxy(std::make_shared<Proxy>()) {
  proxy->SetService(service);
  proxy->SetScheduler(scheduler);
  transport = plugin.Create(proxy, service);
  transport->ConnectReceiveHandler(
      BindWeak(proxy, [](Proxy& p, const MessagePtr& message) { p.OnMessageReceived(message); }));
  // The config is set before Start, the same order the Start-failure tests use.
  transport->SetConfig(std::move(config));
  transport->Start();
  proxy->AddTransport(transport);
  proxy->Start();
}

std::shared_ptr<Orx::Common::TreeConfig> MakeConfig(const std::vector<std::pair<std::string, std::string>>& keys) {
  auto config = std::make_shared<Orx::Common::TreeConfig>();
  // Every value is stored as a string, port numbers included.
  for (const auto& [key, value] : keys) config->Set<std::string>(key, value);
  return config;
}

bool HasAttribute(const MessagePtr& message, const char* key) { return message->Attributes.count(key) != 0; }

std::string TextAttribute(const MessagePtr& message, const char* key) {
  auto found = message->Attributes.find(key);
  if (found == message->Attributes.end()) return "";
  // The pointer form of any_cast returns null instead of throwing when the attribute holds another
  // type, which gives "".
  const std::string* text = boost::any_cast<std::string>(&found->second);
  return text ? *text : "";
}

}  // namespace transport_test
