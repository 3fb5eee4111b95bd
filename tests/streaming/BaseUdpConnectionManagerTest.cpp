// The connection managers on real UDP sockets over loopback: received
// datagrams reach their endpoint on the service thread, sending goes out from
// the side's own port with the endpoint's RTP counters, and a manager can be
// destroyed while datagrams keep arriving.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "CallFixtures.h"
#include "LogCapture.h"
#include "SystemConfig.h"
#include "TestPackets.h"
#include "foundation/IoServiceHelper.h"
#include "foundation/UdpSocket.h"
#include "framework/PriorityScheduler.h"
#include "streaming/JovCallEndpoint.h"
#include "streaming/JovConnectionManager.h"
#include "streaming/KyxCallEndpoint.h"
#include "streaming/KyxConnectionManager.h"

using namespace Orx::Streaming;
using namespace Orx::Message::Messages;
using boost::asio::ip::udp;
using Orx::Sockets::UdpSocket;

namespace {

constexpr auto kWaitLimit = std::chrono::seconds(10);
const udp::endpoint kLoopback(boost::asio::ip::address_v4::loopback(), 0);

udp::endpoint LoopbackPort(unsigned short port) { return udp::endpoint(kLoopback.address(), port); }

// A real scheduler on its own "service thread" that remembers the priority of
// every task scheduled on it.
class ServiceThread : public IPriorityScheduler {
 public:
  // Returns once the loop runs: a Stop that came before it would not end it.
  ServiceThread() : thread_([this] { inner_->Run(); }) {
    std::promise<void> running;
    inner_->ScheduleNow([&running](State, const TaskPtr&) { running.set_value(); });
    running.get_future().wait();
  }
  ~ServiceThread() override {
    inner_->Stop();
    thread_.join();
  }
  // Waits until every task queued so far has run.
  void Drain() {
    auto done = std::make_shared<std::promise<void>>();
    inner_->Schedule(2, 0, [done](State, const TaskPtr&) { done->set_value(); });
    done->get_future().wait_for(kWaitLimit);
  }
  std::vector<int> Priorities() {
    std::lock_guard<std::mutex> lock(mutex_);
    return priorities_;
  }
  std::thread::id Id() const { return thread_.get_id(); }

  bool IsCurrentThread() const override { return inner_->IsCurrentThread(); }
  TaskPtr RunNowOrSchedule(TaskCallback callback) override { return inner_->RunNowOrSchedule(std::move(callback)); }
  TaskPtr Schedule(int priority, int64_t delayMs, TaskCallback callback) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      priorities_.push_back(priority);
    }
    return inner_->Schedule(priority, delayMs, std::move(callback));
  }
  TaskPtr ScheduleNow(TaskCallback callback) override { return inner_->ScheduleNow(std::move(callback)); }
  TaskPtr SchedulePeriodic(int priority, int64_t periodMs, TaskCallback callback) override {
    return inner_->SchedulePeriodic(priority, periodMs, std::move(callback));
  }
  TaskPtr SchedulePeriodicNow(int priority, int64_t periodMs, TaskCallback callback) override {
    return inner_->SchedulePeriodicNow(priority, periodMs, std::move(callback));
  }
  std::vector<TaskPtr> FindTasks(const TaskPredicate& predicate) override { return inner_->FindTasks(predicate); }
  void Run() override {}
  void Stop() override {}

 private:
  std::shared_ptr<PriorityScheduler> inner_ = std::make_shared<PriorityScheduler>();
  std::mutex mutex_;
  std::vector<int> priorities_;
  std::thread thread_;
};

// The packets an endpoint was handed, and whether always on the service thread.
class Mailbox {
 public:
  virtual ~Mailbox() = default;
  void Put(std::vector<uint8_t> bytes, bool onServiceThread) {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.push_back(std::move(bytes));
    onServiceThread_ = onServiceThread_ && onServiceThread;
    arrived_.notify_all();
  }
  std::vector<std::vector<uint8_t>> WaitFor(std::size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait_for(lock, kWaitLimit, [&] { return received_.size() >= n; });
    return received_;
  }
  // Waits up to limit for a packet that matches; what has arrived either way.
  template <class Predicate>
  std::vector<std::vector<uint8_t>> WaitForOne(Predicate matches, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait_for(lock, limit, [&] { return std::any_of(received_.begin(), received_.end(), matches); });
    return received_;
  }
  bool OnServiceThread() {
    std::lock_guard<std::mutex> lock(mutex_);
    return onServiceThread_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::vector<uint8_t>> received_;
  bool onServiceThread_ = true;
};

template <class Endpoint>
class Receiving : public Endpoint, public Mailbox {
 public:
  void OnReceivedPacket(SharedBuffer packet) override {
    Put(packets::Bytes(packet), this->GetScheduler()->IsCurrentThread());
  }
};

Mailbox& MailboxOf(const std::shared_ptr<CallEndpoint>& endpoint) { return dynamic_cast<Mailbox&>(*endpoint); }

// Datagrams that a plain socket receives, with their sender.
class Inbox {
 public:
  Inbox() {
    socket_.SetReceiveHandler([this](udp::endpoint sender, const uint8_t* data, std::size_t length) {
      std::lock_guard<std::mutex> lock(mutex_);
      datagrams_.push_back({sender, std::vector<uint8_t>(data, data + length)});
      arrived_.notify_all();
    });
    socket_.Start();
  }
  unsigned short Port() const { return socket_.GetBoundPort(); }
  struct Datagram {
    udp::endpoint sender;
    std::vector<uint8_t> bytes;
  };
  std::vector<Datagram> WaitFor(std::size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait_for(lock, kWaitLimit, [&] { return datagrams_.size() >= n; });
    return datagrams_;
  }

 private:
  UdpSocket socket_{0};
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Datagram> datagrams_;
};

// The layout-dependent parts of one manager class.
struct Layout {
  const char* name;
  std::shared_ptr<BaseUdpConnectionManager> (*makeManager)();
  std::shared_ptr<CallEndpoint> (*makeEndpoint)();
  SharedBuffer (*packet)(uint32_t target);
  PacketField sequence;
  PacketField timestamp;
};

template <class Manager>
std::shared_ptr<BaseUdpConnectionManager> MakeManager() {
  return std::make_shared<Manager>();
}

const Layout kLayouts[] = {
    {"KYX", &MakeManager<KyxConnectionManager>,
     [] { return std::shared_ptr<CallEndpoint>(std::make_shared<Receiving<KyxCallEndpoint>>()); },
     [](uint32_t target) { return packets::Kyx(0x0A, 25, 0x80, 1, target); }, kyx::kRtpSequence, kyx::kRtpTimestamp},
    {"JOV", &MakeManager<JovConnectionManager>,
     [] { return std::shared_ptr<CallEndpoint>(std::make_shared<Receiving<JovCallEndpoint>>()); },
     [](uint32_t target) { return packets::Jov(EnumJovBurstType::BurstB, 1, 1, target); }, jov::kRtpSequence,
     jov::kRtpTimestamp},
};

class BaseUdpConnectionManagerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    service.reset();
    // No worker may hold the logger when the process exits.
    Orx::Common::IoServiceHelper::GetInstance()->Stop();
  }

  // Set up as the factory does, for the RHS.
  void Prepare(BaseUdpConnectionManager& manager, const std::shared_ptr<Orx::Common::TreeConfig>& system) {
    manager.SetSettings(system);
    manager.SetScheduler(service);
    manager.SetServerSide(ServerSide_RHS);
  }

  // A manager for the RHS, started on a port the system chooses.
  std::shared_ptr<BaseUdpConnectionManager> StartManager(const Layout& layout) {
    auto manager = layout.makeManager();
    Prepare(*manager, config.systems[0]);
    EXPECT_TRUE(manager->Start());
    EXPECT_NE(manager->GetLocalPort(), 0);
    return manager;
  }

  // A group call endpoint for target 200 that sends to port.
  std::shared_ptr<CallEndpoint> MakeEndpoint(const Layout& layout, const std::shared_ptr<IConnectionManager>& manager,
                                             unsigned short port) {
    auto endpoint = layout.makeEndpoint();
    endpoint->SetCallType(EnumCallType_GroupCall);
    endpoint->SetScheduler(service);
    endpoint->SetConnectionManager(manager);
    auto info = fixtures::Side(7, 300, 200);
    info->ipAddress = {127, 0, 0, 1};
    info->port = port;
    endpoint->SetCallInfo(info);
    manager->RegisterEndpoint(endpoint);
    return endpoint;
  }

  LogCapture log;
  SystemConfig config{SystemXml("KYX", "<Key>7</Key><AudioReceivePort>0</AudioReceivePort>")};
  std::shared_ptr<ServiceThread> service = std::make_shared<ServiceThread>();
};

}  // namespace

TEST_F(BaseUdpConnectionManagerTest, ADatagramReachesItsCallsEndpointOnTheServiceThread) {
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    log.Clear();
    auto manager = StartManager(layout);
    auto endpoint = MakeEndpoint(layout, manager, 0);
    UdpSocket peer(0);
    ASSERT_TRUE(peer.Start());

    const SharedBuffer unknownCall = layout.packet(999);
    const SharedBuffer known = layout.packet(200);
    peer.SendTo(LoopbackPort(manager->GetLocalPort()), unknownCall);
    peer.SendTo(LoopbackPort(manager->GetLocalPort()), known);

    const auto received = MailboxOf(endpoint).WaitFor(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], packets::Bytes(known));
    EXPECT_TRUE(MailboxOf(endpoint).OnServiceThread());
    service->Drain();
    EXPECT_EQ(log.Count(LogLevel_Trace, "Endpoint not found for ConnectionManager: RHS"), 1);
    for (int priority : service->Priorities()) EXPECT_EQ(priority, 0);
  }
}

TEST_F(BaseUdpConnectionManagerTest, DatagramsThatArriveWhileTheServiceThreadIsBusyAllArriveInOrder) {
  const Layout& layout = kLayouts[0];
  auto manager = StartManager(layout);
  auto endpoint = MakeEndpoint(layout, manager, 0);
  UdpSocket peer(0);
  ASSERT_TRUE(peer.Start());

  std::promise<void> release;
  service->Schedule(0, 0, [busy = release.get_future().share()](State, const TaskPtr&) { busy.wait(); });
  const std::size_t tasksBefore = service->Priorities().size();
  constexpr uint32_t kCount = 50;
  std::vector<std::vector<uint8_t>> sent;
  for (uint32_t i = 0; i < kCount; ++i) {
    std::vector<uint8_t> bytes = packets::Bytes(layout.packet(200));
    WriteField(bytes, layout.sequence, i);
    sent.push_back(bytes);
    peer.SendTo(LoopbackPort(manager->GetLocalPort()), packets::ToBuffer(bytes));
  }
  // Time for the receive thread to take them all off the socket.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  release.set_value();

  EXPECT_EQ(MailboxOf(endpoint).WaitFor(kCount), sent);
  EXPECT_TRUE(MailboxOf(endpoint).OnServiceThread());
  // They waited together: far fewer tasks than datagrams.
  EXPECT_LT(service->Priorities().size() - tasksBefore, std::size_t(kCount / 2));
}

TEST_F(BaseUdpConnectionManagerTest, AFloodWhileTheServiceThreadIsStuckIsCutAtTheBoundAndCounted) {
  const Layout& layout = kLayouts[0];
  auto manager = StartManager(layout);
  auto endpoint = MakeEndpoint(layout, manager, 0);
  UdpSocket peer(0);
  ASSERT_TRUE(peer.Start());
  const udp::endpoint target = LoopbackPort(manager->GetLocalPort());
  // Numbered in the RTP timestamp, which is wide enough never to wrap here.
  auto packet = [&](uint32_t number) {
    std::vector<uint8_t> bytes = packets::Bytes(layout.packet(200));
    WriteField(bytes, layout.timestamp, number);
    return packets::ToBuffer(bytes);
  };

  std::promise<void> release;
  service->Schedule(0, 0, [busy = release.get_future().share()](State, const TaskPtr&) { busy.wait(); });
  const std::string dropping =
      "BaseUdpConnectionManager - the service thread is behind:  dropping received packets on RHS (20000 waiting)";
  // Paced, so that the socket's own buffer never overflows; until the
  // receive thread has found the inbox full.
  uint32_t sent = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!log.Contains(LogLevel_Warning, dropping) && std::chrono::steady_clock::now() < deadline) {
    for (int i = 0; i < 500; ++i) peer.SendTo(target, packet(sent++));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(log.Count(LogLevel_Warning, dropping), 1);
  ASSERT_GT(sent, BaseUdpConnectionManager::kMaxWaitingPackets);
  release.set_value();

  // Once the service thread has caught up, packets pass again and the drop
  // is counted. Datagrams the receive thread takes off the socket only after
  // the release (on a loaded machine it lags the sender by a second or more)
  // pass as well, before the last one. The last one is sent until it comes:
  // while the socket's own buffer still holds the flood, it can be dropped
  // there like any datagram.
  service->Drain();
  constexpr uint32_t kLast = 1'000'000;
  auto isLast = [&](const std::vector<uint8_t>& bytes) { return ReadField(bytes, layout.timestamp) == kLast; };
  std::vector<std::vector<uint8_t>> all;
  const auto lastDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  do {
    peer.SendTo(target, packet(kLast));
    all = MailboxOf(endpoint).WaitForOne(isLast, std::chrono::milliseconds(500));
  } while (std::none_of(all.begin(), all.end(), isLast) && std::chrono::steady_clock::now() < lastDeadline);
  const auto last = std::find_if(all.begin(), all.end(), isLast);
  ASSERT_NE(last, all.end());
  all.erase(last + 1, all.end());
  const std::size_t delivered = all.size() - 1;
  // The first packets up to the bound were kept, all in order, and some were
  // dropped.
  ASSERT_GE(delivered, BaseUdpConnectionManager::kMaxWaitingPackets);
  ASSERT_LT(delivered, sent);
  for (std::size_t i = 1; i < delivered; ++i) {
    ASSERT_LT(ReadField(all[i - 1], layout.timestamp), ReadField(all[i], layout.timestamp)) << i;
  }
  // The drop begins right after the bound.
  const std::size_t bound = BaseUdpConnectionManager::kMaxWaitingPackets;
  EXPECT_GT(*ReadField(all[bound], layout.timestamp), *ReadField(all[bound - 1], layout.timestamp) + 1);
  const auto warnings = log.Messages(LogLevel_Warning);
  ASSERT_FALSE(warnings.empty());
  const std::string counted = "BaseUdpConnectionManager - dropped ";
  ASSERT_EQ(warnings.back().rfind(counted, 0), 0u) << warnings.back();
  const unsigned long dropped = std::stoul(warnings.back().substr(counted.size()));
  EXPECT_GE(dropped, 1u);
  EXPECT_LE(delivered + dropped, sent);
  EXPECT_NE(warnings.back().find(" received packets on RHS while the service thread was behind"), std::string::npos);
}

TEST_F(BaseUdpConnectionManagerTest, PacketsLeaveFromTheSidesPortWithTheEndpointsCounters) {
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    Inbox remote;
    auto manager = StartManager(layout);
    auto endpoint = MakeEndpoint(layout, manager, remote.Port());

    const SharedBuffer first = layout.packet(200);
    const std::vector<uint8_t> before = packets::Bytes(first);
    manager->SendPacket(first, endpoint);
    manager->SendPacket(layout.packet(200), endpoint);

    const auto datagrams = remote.WaitFor(2);
    ASSERT_EQ(datagrams.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(datagrams[i].sender.port(), manager->GetLocalPort());
      EXPECT_EQ(ReadField(datagrams[i].bytes, layout.sequence), i + 1);
      EXPECT_EQ(ReadField(datagrams[i].bytes, layout.timestamp), 480 * (i + 1));
    }
    // Nothing but the RTP counters is changed.
    std::vector<uint8_t> expected = before;
    WriteField(expected, layout.sequence, 1);
    WriteField(expected, layout.timestamp, 480);
    EXPECT_EQ(datagrams[0].bytes, expected);
  }
}

TEST_F(BaseUdpConnectionManagerTest, PacketsSentOnTheServiceThreadLeaveTogetherInOrder) {
  // Within one task: more than one outbox's worth; in a second task, packets
  // sent just before the manager is let go.
  const Layout& layout = kLayouts[1];
  Inbox remote;
  auto manager = StartManager(layout);
  auto endpoint = MakeEndpoint(layout, manager, remote.Port());
  constexpr std::size_t kTicks = 150, kLast = 3;
  const std::size_t tasksBefore = service->Priorities().size();
  std::promise<std::size_t> queuedBeforeReturn;
  service->RunNowOrSchedule([&](State, const TaskPtr&) {
    for (std::size_t i = 0; i < kTicks; ++i) manager->SendPacket(layout.packet(200), endpoint);
    queuedBeforeReturn.set_value(service->Priorities().size() - tasksBefore);
  });
  // One flush task for them all; a full outbox leaves on the spot.
  EXPECT_EQ(queuedBeforeReturn.get_future().get(), 1u);
  ASSERT_EQ(remote.WaitFor(kTicks).size(), kTicks);

  std::promise<void> released;
  service->RunNowOrSchedule([&](State, const TaskPtr&) {
    for (std::size_t i = 0; i < kLast; ++i) manager->SendPacket(layout.packet(200), endpoint);
    manager.reset();
    endpoint.reset();
    released.set_value();
  });
  released.get_future().wait();
  const auto datagrams = remote.WaitFor(kTicks + kLast);
  ASSERT_EQ(datagrams.size(), kTicks + kLast);
  for (std::size_t i = 0; i < datagrams.size(); ++i) {
    ASSERT_EQ(ReadField(datagrams[i].bytes, layout.sequence), i + 1) << i;
    ASSERT_EQ(ReadField(datagrams[i].bytes, layout.timestamp), 480 * (i + 1)) << i;
  }
}

TEST_F(BaseUdpConnectionManagerTest, APacketTooShortForTheRtpHeaderIsNotSent) {
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    Inbox remote;
    auto manager = StartManager(layout);
    auto endpoint = MakeEndpoint(layout, manager, remote.Port());
    const std::size_t shortLength = layout.timestamp.End() - 1;
    manager->SendPacket(packets::ToBuffer(std::vector<uint8_t>(shortLength, 0)), endpoint);
    manager->SendPacket(layout.packet(200), endpoint);

    const auto datagrams = remote.WaitFor(1);
    ASSERT_EQ(datagrams.size(), 1u);
    EXPECT_EQ(ReadField(datagrams[0].bytes, layout.sequence), 1u) << "the short packet moved no counter";
  }
}

TEST_F(BaseUdpConnectionManagerTest, StartFailsWithoutAUsablePort) {
  UdpSocket taken(0);
  ASSERT_TRUE(taken.Start());
  struct Case {
    const char* name;
    std::string children;
    const char* error;
  };
  const Case cases[] = {
      {"port in use", "<Key>7</Key><AudioReceivePort>" + std::to_string(taken.GetBoundPort()) + "</AudioReceivePort>",
       "An error occurred trying to start a UdpSocket with local port"},
      {"no port", "<Key>7</Key>", "BaseUdpConnectionManager::Start - No usable AudioReceivePort for RHS"},
      {"not a port", "<Key>7</Key><AudioReceivePort>70000</AudioReceivePort>",
       "BaseUdpConnectionManager::Start - No usable AudioReceivePort for RHS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.Clear();
    SystemConfig system(SystemXml("KYX", c.children));
    auto manager = std::make_shared<KyxConnectionManager>();
    Prepare(*manager, system.systems[0]);
    EXPECT_FALSE(manager->Start());
    EXPECT_EQ(log.Count(LogLevel_Error, c.error), 1);
  }
}

namespace {

// Remembers the thread that ran its destructor.
class WatchedManager : public KyxConnectionManager {
 public:
  explicit WatchedManager(std::atomic<std::thread::id>* destroyedOn) : destroyedOn_(destroyedOn) {}
  ~WatchedManager() override { destroyedOn_->store(std::this_thread::get_id()); }

 private:
  std::atomic<std::thread::id>* destroyedOn_;
};

}  // namespace

TEST_F(BaseUdpConnectionManagerTest, DestroyingAManagerWhileDatagramsArriveIsSafe) {
  // Each round destroys a manager while a peer floods its port, so receives
  // are in progress and their tasks queued at that moment.
  constexpr int kRounds = 8;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    std::atomic<std::thread::id> destroyedOn;
    auto manager = std::make_shared<WatchedManager>(&destroyedOn);
    Prepare(*manager, config.systems[0]);
    ASSERT_TRUE(manager->Start());
    auto endpoint = MakeEndpoint(kLayouts[0], manager, 0);
    const udp::endpoint target = LoopbackPort(manager->GetLocalPort());

    std::atomic<bool> flooding{true};
    std::atomic<int> sent{0};
    std::thread peer([&] {
      UdpSocket socket(0);
      socket.Start();
      const SharedBuffer packet = kLayouts[0].packet(200);
      while (flooding) {
        socket.SendTo(target, packet);
        ++sent;
      }
    });
    MailboxOf(endpoint).WaitFor(3);
    manager.reset();
    flooding = false;
    peer.join();
    service->Drain();

    const std::thread::id on = destroyedOn.load();
    EXPECT_TRUE(on == std::this_thread::get_id() || on == service->Id()) << "destroyed on a receive thread";
    EXPECT_GT(sent.load(), 0);
  }
}
