#include "foundation/Logger.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "foundation/LogChannel.h"
#include "foundation/LogRecord.h"
#include "foundation/LogSinkList.h"
#include "foundation/RepeatLimiter.h"
#include "foundation/ThreadUtil.h"
#include "platform/Platform.h"

namespace Logger {

namespace {
std::atomic<void (*)(Helper::CounterPair)> g_betweenReadings{nullptr};
std::atomic<void (*)(Helper::ThreadStep)> g_threadStep{nullptr};

void BetweenReadings(Helper::CounterPair pair) {
  if (void (*hook)(Helper::CounterPair) = g_betweenReadings.load(std::memory_order_relaxed)) [[unlikely]] {
    hook(pair);
  }
}

void AtThreadStep(Helper::ThreadStep step) {
  if (void (*hook)(Helper::ThreadStep) = g_threadStep.load(std::memory_order_relaxed)) [[unlikely]] {
    hook(step);
  }
}

// The "last working" time of a logger thread that sleeps with nothing to do:
// it is not stuck, however long ago its last batch was, until it has woken
// and begun the next one.
constexpr uint64_t kAsleepNs = ~uint64_t{0};
}  // namespace

struct Helper::Core {
  // Every record takes the next ticket, twice its number; the lowest bit is
  // set once the logger stops, and records that draw such a ticket are
  // skipped. The logger thread runs records strictly in ticket order, so
  // records reach the sinks in the order their statements took them.
  alignas(64) std::atomic<uint64_t> tickets{0};
  std::atomic<bool> sleeping{false};  // the logger thread waits (or is about to)
  alignas(64) std::atomic<uint64_t> finished{0};  // records run, by ticket number
  std::atomic<uint64_t> dropped{0};  // records refused by the bound, not yet reported
  // When the logger thread last began or got on with a run of records;
  // kAsleepNs while it sleeps. A new logger counts as working from its
  // start: one whose thread has not yet run must not look idle since boot.
  std::atomic<uint64_t> workingSinceNs{platform::SteadyNowNs()};
  std::atomic<int> drainWaiters{0};
  std::mutex queueMutex;  // guards the sleep, the wake-ups and the drain waits
  std::condition_variable wakeUp;
  std::condition_variable drained;

  // The channels of the posting threads; a thread's channel is dropped
  // once the thread has ended and its records have run.
  std::mutex channelsMutex;
  std::vector<std::unique_ptr<LogChannel>> channels;
  std::atomic<uint64_t> channelsVersion{0};
  // For statements made while a thread's own channel cannot take them: a
  // value whose copy logs, a thread that is ending.
  std::mutex sharedMutex;
  LogChannel shared;

  // Declared before the signals: a connection's end reaches its list.
  SinkList recordSinks;
  SinkList broadcastSinks;
  RecordSignal recordSignal;
  RecordSignal broadcastSignal;
  std::thread thread;
  std::thread::id threadId;
  RepeatLimiter repeats{&WriteCount};  // logger thread only

  bool Stopped() const { return (tickets.load(std::memory_order_acquire) & 1) != 0; }
  // Both differences below read the figure that the logger thread moves
  // first: what it reached can only be behind what is read after it, so the
  // difference never wraps into a "full" queue or a "stalled" logger.
  uint64_t Queued() const {
    const uint64_t done = finished.load(std::memory_order_acquire);
    BetweenReadings(CounterPair::kQueue);
    const uint64_t taken = tickets.load(std::memory_order_acquire) >> 1;
    return taken > done ? taken - done : 0;  // done is all ones once the thread has ended
  }
  uint64_t IdleNs() const {
    const uint64_t since = workingSinceNs.load(std::memory_order_acquire);
    BetweenReadings(CounterPair::kIdle);
    const uint64_t now = platform::SteadyNowNs();
    return now > since ? now - since : 0;  // 0 while it sleeps (kAsleepNs)
  }
  // Logger thread: the count of the dropped records, once the queue has
  // room again (done: the records run), or at the end.
  void ReportDropped(bool final, uint64_t done);
  LogChannel* AddChannel();
  static void WriteCount(bool localOnly, LogLevel level, int64_t utcMicros, uint64_t steadyNs,
                         const std::string& threadName, const std::string& text);
  void WakeUp();

  void Run();

 private:
  // Logger thread.
  void RunTicket(uint64_t ticket, RecordContext& context);
  LogChannel* ChannelWith(uint64_t ticket);
  void DropFinishedChannels();
  // Waits a little for more records before going to sleep: waking the
  // logger thread costs a posting thread far more than a statement.
  bool AwaitRecords(uint64_t next);
  void Sleep(uint64_t next);

  std::vector<LogChannel*> snapshot_;
  uint64_t snapshotVersion_ = ~uint64_t{0};
  LogChannel* current_ = nullptr;
  bool poolToTrim_ = true;
};

namespace {

constexpr int64_t kTrimCheckNs = 5'000'000'000;
constexpr uint64_t kAwaitNs = 50'000;
constexpr uint64_t kLookEveryNs = 1'000;
constexpr uint64_t kChannelSweepNs = 1'000'000'000;

std::atomic<uint64_t> g_maxQueued{Helper::kMaxQueuedRecords};
std::atomic<uint64_t> g_stalledNs{Helper::kStalledNs};
std::atomic<uint64_t> g_maxQueuedOctets{Helper::kMaxQueuedOctets};

class DefaultConsole final : public IConsole {
 public:
  void SetColour(int attribute) override { platform::SetConsoleColour(attribute); }
  void Write(std::string_view text) override { platform::WriteStdout(text); }
  void Flush() override { platform::FlushStdout(); }
};

// The logger's process-wide state is made on first use and never destroyed:
// a thread still running when main returns (the I/O service worker holds the
// logger until the process ends) keeps posting records, and the logger
// thread keeps echoing them, while static objects are being destroyed.
struct Globals {
  std::mutex instanceMutex;                          // guards creating and releasing
  std::atomic<std::weak_ptr<Helper>> instance;       // read without the mutex
  std::atomic<std::shared_ptr<Helper::Core>> core;   // the live instance's core
  std::atomic<std::shared_ptr<IConsole>> console;    // empty: the default console
  const std::shared_ptr<IConsole> defaultConsole = std::make_shared<DefaultConsole>();
};

Globals& G() {
  static Globals* const globals = new Globals();
  return *globals;
}

// Bumped whenever the core changes. Posting threads keep their own reference to
// the core and their channel into it, and look again only when the
// generation moved, which spares every statement the atomic shared-pointer
// load.
std::atomic<uint64_t> g_coreGeneration{1};

struct Producer {
  std::shared_ptr<Helper::Core> core;
  uint64_t generation = 0;
  LogChannel* channel = nullptr;

  void Follow(uint64_t newGeneration) {
    if (channel != nullptr) channel->Abandon();
    channel = nullptr;
    core = G().core.load();
    generation = newGeneration;
    if (core) channel = core->AddChannel();
  }
  // The thread ends: its channel is read to the end and then dropped.
  ~Producer();
};
thread_local bool t_producerGone = false;
thread_local bool t_holdsShared = false;
thread_local Producer t_producer;

Producer::~Producer() {
  if (channel != nullptr) channel->Abandon();
  channel = nullptr;
  t_producerGone = true;
}

void PublishCore(std::shared_ptr<Helper::Core> core) {
  G().core.store(std::move(core));
  g_coreGeneration.fetch_add(1, std::memory_order_acq_rel);
}
thread_local Helper::Core* t_core = nullptr;         // set on the logger thread

std::shared_ptr<IConsole> Console() {
  std::shared_ptr<IConsole> console = G().console.load();
  if (console) return console;
  return G().defaultConsole;
}

int ColourFor(LogLevel level) {
  switch (static_cast<unsigned>(level)) {
    case 3: return 9;
    case 4: return 14;
    case 5: return 12;
    case 6: return 13;
    default: return 2;
  }
}

void AppendTwo(std::string& out, long value) {
  out += static_cast<char>('0' + (value / 10) % 10);
  out += static_cast<char>('0' + value % 10);
}

void RunTask(void* payload, RecordContext* context) {
  LogTask& task = *static_cast<LogTask*>(payload);
  struct Destroy {
    LogTask& task;
    ~Destroy() { task.~LogTask(); }
  } destroy{task};
  if (context != nullptr) task();
}

}  // namespace

LogChannel* Helper::Core::AddChannel() {
  std::lock_guard<std::mutex> lock(channelsMutex);
  if (Stopped()) return nullptr;
  channels.push_back(std::make_unique<LogChannel>());
  channelsVersion.fetch_add(1, std::memory_order_release);
  return channels.back().get();
}

void Helper::Core::WakeUp() {
  ScopedThreadPriority priority(platform::kPriorityTimeCritical, platform::kPriorityNormal,
                                ScopedThreadPriority::Mode::RaiseOnly);
  {
    std::lock_guard<std::mutex> lock(queueMutex);
    sleeping.store(false, std::memory_order_relaxed);
  }
  wakeUp.notify_one();
}

LogChannel* Helper::Core::ChannelWith(uint64_t ticket) {
  if (current_ != nullptr) {
    RecordHeader* head = current_->Peek();
    if (head != nullptr && head->ticket == ticket) return current_;
  }
  for (int attempt = 0;; ++attempt) {
    const uint64_t version = channelsVersion.load(std::memory_order_acquire);
    if (version != snapshotVersion_) {
      std::lock_guard<std::mutex> lock(channelsMutex);
      snapshot_.clear();
      for (const std::unique_ptr<LogChannel>& channel : channels) snapshot_.push_back(channel.get());
      snapshot_.push_back(&shared);
      snapshotVersion_ = channelsVersion.load(std::memory_order_relaxed);
    }
    for (LogChannel* channel : snapshot_) {
      RecordHeader* head = channel->Peek();
      if (head != nullptr && head->ticket == ticket) {
        current_ = channel;
        return channel;
      }
    }
    // The ticket is taken but its record not yet published: its thread is
    // between the two steps, or was preempted there.
    if (attempt > 64) std::this_thread::yield();
  }
}

void Helper::Core::RunTicket(uint64_t ticket, RecordContext& context) {
  LogChannel* channel = ChannelWith(ticket + 1);
  RecordHeader* header = channel->Peek();
  context.SetThreadName(&channel->ThreadName());
  if (header->run != nullptr) {
    try {
      header->run(header->Payload(), (header->flags & RecordHeader::kSkip) != 0 ? nullptr : &context);
    } catch (const std::exception& e) {
      Console()->Write(std::string("Logger: a log task failed: ") + e.what() + "\n");
    } catch (...) {
      Console()->Write("Logger: a log task failed\n");
    }
  }
  channel->Pop(header);
}

void Helper::Core::DropFinishedChannels() {
  std::vector<std::unique_ptr<LogChannel>> finishedChannels;
  {
    std::lock_guard<std::mutex> lock(channelsMutex);
    for (std::unique_ptr<LogChannel>& channel : channels) {
      if (channel->Finished()) finishedChannels.push_back(std::move(channel));
    }
    if (finishedChannels.empty()) return;
    std::erase(channels, nullptr);
    channelsVersion.fetch_add(1, std::memory_order_release);
  }
  current_ = nullptr;
}

bool Helper::Core::AwaitRecords(uint64_t next) {
  // Looking at the ticket counter takes its cache line from the posting
  // threads; look about once a microsecond.
  const uint64_t start = platform::SteadyNowNs();
  uint64_t now = start;
  while (now - start < kAwaitNs) {
    const uint64_t lookAt = now + kLookEveryNs;
    while ((now = platform::SteadyNowNs()) < lookAt) {
    }
    const uint64_t state = tickets.load(std::memory_order_acquire);
    if ((state >> 1) != next || (state & 1) != 0) return true;
  }
  return false;
}

void Helper::Core::Sleep(uint64_t next) {
  DropFinishedChannels();
  if (poolToTrim_) poolToTrim_ = LogChunkPool::Trim(platform::SteadyNowNs());
  ScopedThreadPriority lockPriority(platform::kPriorityTimeCritical, platform::kPriorityNormal,
                                    ScopedThreadPriority::Mode::RaiseOnly);
  std::unique_lock<std::mutex> lock(queueMutex);
  // A burst that comes while it sleeps is a burst for a working logger: the
  // time it takes to wake (at the lowest priority) is not a stall.
  workingSinceNs.store(kAsleepNs, std::memory_order_release);
  // Posting threads look at the flag after taking their ticket; one of the
  // two sides sees the other.
  sleeping.store(true, std::memory_order_seq_cst);
  for (;;) {
    const uint64_t state = tickets.load(std::memory_order_seq_cst);
    if ((state >> 1) != next || (state & 1) != 0 || !sleeping.load(std::memory_order_relaxed)) break;
    if (repeats.HasPending()) {
      // The count of a flood is written once its second is over, also when
      // nothing is logged after it.
      if (wakeUp.wait_for(lock, std::chrono::nanoseconds(RepeatLimiter::kSweepEveryNs)) == std::cv_status::timeout) {
        break;
      }
    } else if (poolToTrim_) {
      // Wake up now and then to give back the chunks a flood left behind.
      if (wakeUp.wait_for(lock, std::chrono::nanoseconds(kTrimCheckNs)) == std::cv_status::timeout) break;
    } else {
      wakeUp.wait(lock);
    }
  }
  sleeping.store(false, std::memory_order_relaxed);
}

void Helper::Core::Run() {
  t_core = this;
  Console()->Write("Logger started\n");
  Console()->Flush();
  SetThreadName("Logger Thread");
  {
    ScopedThreadPriority runPriority(platform::kPriorityLowest, 3, ScopedThreadPriority::Mode::Change);
    RecordContext context;
    uint64_t next = 0;
    uint64_t steadyNow = 0;
    uint64_t lastChannelSweepNs = 0;
    AtThreadStep(ThreadStep::kStarted);
    for (;;) {
      const uint64_t state = tickets.load(std::memory_order_acquire);
      const uint64_t target = state >> 1;
      if (next < target) {
        AtThreadStep(ThreadStep::kBatch);
        steadyNow = context.ReadClocks();
        workingSinceNs.store(platform::SteadyNowNs(), std::memory_order_release);
      }
      for (; next < target; ++next) {
        RunTicket(next, context);
        // The posting threads measure the queue, and whether the logger
        // gets on, by what has run.
        if ((next & 1023) == 1023) {
          finished.store(next + 1, std::memory_order_release);
          workingSinceNs.store(platform::SteadyNowNs(), std::memory_order_release);
        }
      }
      // The count of the dropped records first: a drain that sees these
      // records run finds it written too.
      ReportDropped(false, next);
      finished.store(next, std::memory_order_seq_cst);
      if (drainWaiters.load(std::memory_order_seq_cst) > 0) {
        std::lock_guard<std::mutex> lock(queueMutex);
        drained.notify_all();
      }
      // Floods that have ended get their count written.
      if (repeats.NeedsSweep()) repeats.ReportEnded(platform::SteadyNowNs());
      // Stopped: every record that took its ticket before the stop has run.
      if ((state & 1) != 0) break;
      if (steadyNow - lastChannelSweepNs >= kChannelSweepNs) {
        DropFinishedChannels();
        lastChannelSweepNs = steadyNow;
      }
      if ((tickets.load(std::memory_order_acquire) >> 1) == next && !AwaitRecords(next)) Sleep(next);
    }
  }
  repeats.ReportEnded(std::nullopt);
  ReportDropped(true, 0);
  Console()->Write("Logger exited\n");
  Console()->Flush();
  {
    std::lock_guard<std::mutex> lock(queueMutex);
    finished.store(~uint64_t{0}, std::memory_order_seq_cst);
    drained.notify_all();
  }
  t_core = nullptr;
}

void Helper::Core::ReportDropped(bool final, uint64_t done) {
  if (dropped.load(std::memory_order_relaxed) == 0) return;
  if (!final) {
    const uint64_t taken = tickets.load(std::memory_order_acquire) >> 1;
    const uint64_t queued = taken > done ? taken - done : 0;
    if (queued >= g_maxQueued.load(std::memory_order_relaxed) / 2 ||
        LogChannel::HeldOctets() >= g_maxQueuedOctets.load(std::memory_order_relaxed) / 2) {
      return;
    }
  }
  const uint64_t count = dropped.exchange(0, std::memory_order_relaxed);
  Helper::Write(true, LogLevel_Warning, boost::posix_time::microsec_clock::universal_time(), platform::SteadyNowNs(),
                CurrentThreadName(),
                "The logger dropped " + std::to_string(count) +
                    " log lines: they came while its queue was full (a log that could not keep up)");
}

void Helper::LimitQueueForTest(uint64_t records, uint64_t stalledNs, uint64_t octets) {
  g_maxQueued.store(records != 0 ? records : kMaxQueuedRecords, std::memory_order_relaxed);
  g_stalledNs.store(stalledNs != 0 ? stalledNs : kStalledNs, std::memory_order_relaxed);
  g_maxQueuedOctets.store(octets != 0 ? octets : kMaxQueuedOctets, std::memory_order_relaxed);
}

uint64_t Helper::QueuedOctets() { return LogChannel::HeldOctets(); }

void Helper::SetBetweenReadingsForTest(void (*hook)(CounterPair)) {
  g_betweenReadings.store(hook, std::memory_order_relaxed);
}

void Helper::SetThreadStepForTest(void (*hook)(ThreadStep)) { g_threadStep.store(hook, std::memory_order_relaxed); }

Helper::Helper() : core_(std::make_shared<Core>()) {
  std::shared_ptr<Core> core = core_;
  // The thread holds the core, so that a last release made on the logger
  // thread itself can detach and let the loop drain on its own.
  core_->thread = std::thread([core] { Run(core); });
  core_->threadId = core_->thread.get_id();
}

void Helper::Run(std::shared_ptr<Core> core) { core->Run(); }

Helper::~Helper() {
  core_->tickets.fetch_or(1, std::memory_order_seq_cst);
  {
    std::lock_guard<std::mutex> lock(core_->queueMutex);
    core_->sleeping.store(false, std::memory_order_relaxed);
  }
  core_->wakeUp.notify_all();
  if (G().core.load() == core_) PublishCore(nullptr);
  if (core_->thread.joinable()) {
    if (core_->thread.get_id() == std::this_thread::get_id()) {
      core_->thread.detach();  // never join from itself
    } else {
      core_->thread.join();
    }
  }
}

std::shared_ptr<Helper> Helper::GetInstance() {
  std::lock_guard<std::mutex> lock(G().instanceMutex);
  std::shared_ptr<Helper> live = G().instance.load().lock();
  if (live) return live;
  live.reset(new Helper());
  G().instance.store(live);
  PublishCore(live->core_);
  return live;
}

void Helper::Release(std::shared_ptr<Helper> holder) {
  std::lock_guard<std::mutex> lock(G().instanceMutex);
  holder.reset();
  if (G().instance.load().expired()) G().instance.store(std::weak_ptr<Helper>());
}

std::shared_ptr<Helper> Helper::TryGetInstance() { return G().instance.load().lock(); }

Helper::Reservation Helper::Reserve(std::size_t size, std::size_t alignment, bool bounded) {
  // A sink that hangs (a log file that blocks) must not let the queue take
  // the process's memory.
  const auto full = [bounded](Core& core) {
    if (!bounded) return false;
    const uint64_t queued = core.Queued();
    const uint64_t bound = g_maxQueued.load(std::memory_order_relaxed);
    // A burst that a working logger takes is kept; a stuck one keeps the bound.
    const bool kept = queued < bound ||
                      (queued < 4 * bound && core.IdleNs() < g_stalledNs.load(std::memory_order_relaxed));
    if (kept && LogChannel::HeldOctets() < g_maxQueuedOctets.load(std::memory_order_relaxed)) return false;
    core.dropped.fetch_add(1, std::memory_order_relaxed);
    return true;
  };
  if (!t_producerGone) {
    Producer& producer = t_producer;
    const uint64_t generation = g_coreGeneration.load(std::memory_order_acquire);
    if (generation != producer.generation) producer.Follow(generation);
    LogChannel* channel = producer.channel;
    if (channel == nullptr || full(*producer.core)) return {};
    if (!channel->busy) {
      const std::string& name = CurrentThreadName();
      if (name != channel->PostedName()) channel->PublishThreadName(name);
      channel->busy = true;
      Reservation reservation;
      reservation.header = channel->Reserve(size, alignment);
      reservation.channel = channel;
      reservation.core = producer.core.get();
      return reservation;
    }
  }
  // A statement made while this thread fills the shared channel (a value
  // whose copy logs, on a thread that is ending) has no place to go.
  if (t_holdsShared) return {};
  std::shared_ptr<Core> core = G().core.load();
  if (!core || full(*core)) return {};
  core->sharedMutex.lock();
  t_holdsShared = true;
  const std::string& name = CurrentThreadName();
  if (name != core->shared.PostedName()) core->shared.PublishThreadName(name);
  Reservation reservation;
  reservation.header = core->shared.Reserve(size, alignment);
  reservation.channel = &core->shared;
  reservation.core = core.get();
  reservation.shared = std::move(core);
  return reservation;
}

void Helper::Cancel(Reservation& reservation) {
  if (reservation.shared) {
    t_holdsShared = false;
    reservation.shared->sharedMutex.unlock();
  } else {
    reservation.channel->busy = false;
  }
}

void Helper::Commit(Reservation& reservation, RecordRun run) {
  Core* core = reservation.core;
  RecordHeader* header = reservation.header;
  const uint64_t ticket = core->tickets.fetch_add(2, std::memory_order_seq_cst);
  const bool stopped = (ticket & 1) != 0;
  if (stopped) {
    // A record for a stopped logger keeps its place in the order but is
    // dropped at once.
    run(header->Payload(), nullptr);
    run = nullptr;
  }
  header->run = run;
  reservation.channel->Publish(header, (ticket >> 1) + 1);
  Cancel(reservation);
  if (!stopped && core->sleeping.load(std::memory_order_seq_cst)) core->WakeUp();
}

void Helper::Post(LogTask task) {
  Reservation reservation = Reserve(sizeof(LogTask), alignof(LogTask), false);
  if (reservation.header == nullptr) return;
  ::new (reservation.header->Payload()) LogTask(std::move(task));
  Commit(reservation, &RunTask);
}

bool Helper::AdmitRepeat(std::string_view format, uint64_t valuesHash, const LineText& line, LogLevel level,
                         bool localOnly, int64_t utcMicros, uint64_t steadyNs, const std::string& threadName) {
  Core* core = t_core;
  if (core == nullptr) return true;  // not on the logger thread
  return core->repeats.Admit(format, valuesHash, line, level, localOnly, utcMicros, steadyNs, threadName);
}

void Helper::Core::WriteCount(bool localOnly, LogLevel level, int64_t utcMicros, uint64_t steadyNs,
                              const std::string& threadName, const std::string& text) {
  static const boost::posix_time::ptime kEpoch(boost::gregorian::date(1970, 1, 1));
  Helper::Write(localOnly, level, kEpoch + boost::posix_time::microseconds(utcMicros), steadyNs, threadName, text);
}

void Helper::Write(bool localOnly, LogLevel level, const boost::posix_time::ptime& utcTime, uint64_t steadyNs,
                   const std::string& threadName, const std::string& message) {
  Core* core = t_core;
  std::shared_ptr<Core> keep;
  if (core == nullptr) {
    keep = G().core.load();
    core = keep.get();
  }
  if (core != nullptr) {
    if (core == t_core) {
      core->recordSinks.Emit(core->recordSignal, level, utcTime, steadyNs, threadName, message);
      if (!localOnly) core->broadcastSinks.Emit(core->broadcastSignal, level, utcTime, steadyNs, threadName, message);
    } else {
      core->recordSignal(level, utcTime, steadyNs, threadName, message);
      if (!localOnly) core->broadcastSignal(level, utcTime, steadyNs, threadName, message);
    }
  }
  if (static_cast<int>(level) < LogLevel_Notice) return;

  std::string time;
  time.reserve(16);
  if (utcTime.is_special()) {
    time = "00:00:00.000";
  } else {
    const boost::posix_time::time_duration tod = utcTime.time_of_day();
    AppendTwo(time, tod.hours());
    time += ':';
    AppendTwo(time, tod.minutes());
    time += ':';
    AppendTwo(time, tod.seconds());
    time += '.';
    const long millis = static_cast<long>(tod.fractional_seconds() * 1000 /
                                          boost::posix_time::time_duration::ticks_per_second());
    time += static_cast<char>('0' + millis / 100);
    AppendTwo(time, millis % 100);
  }
  time += localOnly ? " : " : " > ";

  std::shared_ptr<IConsole> console = Console();
  console->SetColour(7);
  console->Write(time);
  console->SetColour(ColourFor(level));
  console->Write(message);
  console->Write("\n");
  console->Flush();
  console->SetColour(15);
}

namespace {

// Who takes records from which level: every connected sink with its level
// (none: every level). Entries of disconnected sinks are dropped when the
// wanted level is worked out again; until then they only keep it low, which
// posts records nobody takes but loses none.
struct Interest {
  boost::signals2::connection connection;
  const std::atomic<int>* minLevel;
};
struct Interests {
  std::mutex mutex;
  std::vector<Interest> list;
};
// Never destroyed: sinks go and levels change while static objects are
// being destroyed at exit.
Interests& TheInterests() {
  static Interests* const interests = new Interests();
  return *interests;
}

boost::signals2::connection Connect(RecordSignal Helper::Core::*signal, SinkList Helper::Core::*sinks,
                                    const RecordSignal::slot_type& slot, const std::atomic<int>* minLevel) {
  std::shared_ptr<Helper::Core> core = G().core.load();
  if (!core) return {};
  if (core->Stopped()) return {};
  boost::signals2::connection connection = ((*core).*sinks).Connect((*core).*signal, slot);
  {
    Interests& interests = TheInterests();
    std::lock_guard<std::mutex> lock(interests.mutex);
    interests.list.push_back({connection, minLevel});
  }
  Helper::RefreshWantedLevel();
  return connection;
}

}  // namespace

// With no sink connected only the console echo takes records.
std::atomic<int> Helper::g_wantedLevel{LogLevel_Notice};

void Helper::RefreshWantedLevel() {
  Interests& interests = TheInterests();
  std::lock_guard<std::mutex> lock(interests.mutex);
  // The console echo takes Notice and above whatever else listens.
  int wanted = LogLevel_Notice;
  std::erase_if(interests.list, [](const Interest& interest) { return !interest.connection.connected(); });
  for (const Interest& interest : interests.list) {
    wanted = std::min(wanted, interest.minLevel ? interest.minLevel->load() : static_cast<int>(LogLevel_Trace));
  }
  g_wantedLevel.store(wanted);
}

boost::signals2::connection Helper::ConnectRecordSink(const RecordSignal::slot_type& slot) {
  return Connect(&Core::recordSignal, &Core::recordSinks, slot, nullptr);
}

boost::signals2::connection Helper::ConnectBroadcastSink(const RecordSignal::slot_type& slot) {
  return Connect(&Core::broadcastSignal, &Core::broadcastSinks, slot, nullptr);
}

boost::signals2::connection Helper::ConnectRecordSink(const RecordSignal::slot_type& slot,
                                                      const std::atomic<int>* minLevel) {
  return Connect(&Core::recordSignal, &Core::recordSinks, slot, minLevel);
}

boost::signals2::connection Helper::ConnectBroadcastSink(const RecordSignal::slot_type& slot,
                                                         const std::atomic<int>* minLevel) {
  return Connect(&Core::broadcastSignal, &Core::broadcastSinks, slot, minLevel);
}

void Helper::Drain() {
  std::shared_ptr<Core> core = G().core.load();
  if (!core || std::this_thread::get_id() == core->threadId) return;
  const uint64_t target = core->tickets.load(std::memory_order_seq_cst) >> 1;
  std::unique_lock<std::mutex> lock(core->queueMutex);
  core->drainWaiters.fetch_add(1, std::memory_order_seq_cst);
  core->drained.wait(lock, [&] { return core->finished.load(std::memory_order_seq_cst) >= target; });
  core->drainWaiters.fetch_sub(1, std::memory_order_relaxed);
}

void Helper::ForgetRepeats() {
  Post([] {
    if (t_core != nullptr) t_core->repeats.Forget();
  });
  Drain();
}

void Helper::SetConsole(std::shared_ptr<IConsole> console) { G().console.store(std::move(console)); }

}  // namespace Logger
