#pragma once
// Stand-ins shared by the transport and proxy tests: a service, a scheduler
// that runs handed-over work at once, messages of any type, and a capture of
// the log records.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/uuid/uuid.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/LogLevel.h"
#include "foundation/Logger.h"
#include "foundation/SharedBuffer.h"
#include "foundation/TreeConfig.h"
#include "framework/IServe.h"
#include "framework/ITransportPlugin.h"
#include "framework/Proxy.h"
#include "messages/concrete/OrxMessage.h"

namespace transport_test {

namespace Messages = Orx::Message::Messages;
using MessagePtr = std::shared_ptr<Messages::IOrxMessage>;

// A message of any type with no fields of its own; the category follows the
// type only as far as the tests need.
class TestMessage : public Messages::Concrete::OrxMessage {
 public:
  explicit TestMessage(Messages::MessageType type) : type_(type) {}
  Messages::MessageType GetType() const override { return type_; }
  Messages::CategoryType GetCategoryType() const override { return Messages::CategoryType_Service; }
  Messages::Category GetCategory() const override { return Messages::CAT_SERVICE; }

 private:
  Messages::MessageType type_;
};

boost::uuids::uuid RandomId();
std::vector<uint8_t> Bytes(const boost::uuids::uuid& id);

// Records what reaches it; every other slot does nothing.
class FakeService : public IServe {
 public:
  explicit FakeService(std::vector<int> categories = {});

  const boost::uuids::uuid& GetServiceId() const override { return id_; }
  const std::string& GetServiceName() const override { return name_; }
  int GetServiceType() const override { return 7; }
  void Launch() override {}
  void Start() override {}
  void Wait() override {}
  bool Stop(bool) override { return true; }
  bool IsStopping() const override { return false; }
  void SetBridgeId(uint32_t) override {}
  void SetConfig(std::shared_ptr<Orx::Common::TreeConfig>) override {}
  void HandleMessage(const MessagePtr& message) override;
  void SetSendFunction(SendFunction) override {}
  void SetMessagePriorities(IMessagePriorityMap&) override {}
  void SetScheduler(std::shared_ptr<IPriorityScheduler>) override {}
  void OnMessageDropped(State, const MessagePtr&) override {}
  void SetRegistrationState(RegistrationState) override {}
  void RegistrationStateChanged(RegistrationState) override {}
  std::vector<int> GetCategories() const override { return categories_; }

  std::vector<MessagePtr> Received();
  // Waits up to two seconds for at least `count` messages.
  bool WaitForCount(std::size_t count);

 private:
  boost::uuids::uuid id_;
  std::string name_ = "fake_service";
  std::vector<int> categories_;
  std::mutex mutex_;
  std::vector<MessagePtr> received_;
};

// Runs RunNowOrSchedule work at once with the state the test chooses; the
// other operations are not used by the code under test.
class ImmediateScheduler : public IPriorityScheduler {
 public:
  bool IsCurrentThread() const override { return true; }
  TaskPtr RunNowOrSchedule(TaskCallback callback) override;
  TaskPtr Schedule(int, int64_t, TaskCallback) override { return nullptr; }
  TaskPtr ScheduleNow(TaskCallback) override { return nullptr; }
  TaskPtr SchedulePeriodic(int, int64_t, TaskCallback) override { return nullptr; }
  TaskPtr SchedulePeriodicNow(int, int64_t, TaskCallback) override { return nullptr; }
  std::vector<TaskPtr> FindTasks(const TaskPredicate&) override { return {}; }
  void Run() override {}
  void Stop() override {}

  std::atomic<State> stateToPass{State::Normal};
  std::atomic<int> handedOver{0};
};

// Keeps the logger alive and collects the records it writes.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  struct Record {
    LogLevel level;
    std::string message;
  };
  std::vector<Record> Records();
  // Records whose message starts with the prefix.
  std::vector<Record> Matching(const std::string& prefix);

 private:
  Logger::ScopedHolder holder_;
  std::mutex mutex_;
  std::vector<Record> records_;
  boost::signals2::scoped_connection connection_;
};

// A log message from `source` whose text tags it.
MessagePtr MakeLogMessage(const std::string& text, const boost::uuids::uuid& source, uint32_t bridgeId = 0);
// The text of a log message, "" for any other message.
std::string TextOf(const MessagePtr& message);
SharedBuffer Encode(const MessagePtr& message);

// A plain UDP socket standing in for the broker or another peer.
class Peer {
 public:
  using udp = boost::asio::ip::udp;
  explicit Peer(const udp::endpoint& local);
  ~Peer();
  udp::endpoint Local() const;
  void SendTo(const udp::endpoint& to, const void* data, std::size_t size);
  void SendTo(const udp::endpoint& to, const SharedBuffer& bytes);
  struct Datagram {
    std::vector<uint8_t> bytes;
    udp::endpoint from;
  };
  // The next datagram within two seconds, or nothing.
  std::optional<Datagram> Receive();
  udp::socket& Socket() { return socket_; }

 private:
  boost::asio::io_context io_;
  udp::socket socket_;
};

// A proxy, a service and one transport wired as the launcher wires them: the
// receive handler forwards to the proxy while it exists, the transport is
// started and handed to the proxy, and the proxy is started.
struct Rig {
  explicit Rig(ITransportPlugin& plugin, std::shared_ptr<Orx::Common::TreeConfig> config,
               std::vector<int> categories = {});
  std::shared_ptr<FakeService> service;
  std::shared_ptr<ImmediateScheduler> scheduler;
  std::shared_ptr<Proxy> proxy;
  ITransportPtr transport;
};

// A "Transports" node with the given keys.
std::shared_ptr<Orx::Common::TreeConfig> MakeConfig(const std::vector<std::pair<std::string, std::string>>& keys);

// Any attribute's presence, and a text attribute's value ("" when absent or not text).
bool HasAttribute(const MessagePtr& message, const char* key);
std::string TextAttribute(const MessagePtr& message, const char* key);

}  // namespace transport_test
