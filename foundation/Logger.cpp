#include "foundation/Logger.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "foundation/TaskQueue.h"
#include "foundation/ThreadUtil.h"
#include "platform/Platform.h"

namespace Logger {

namespace {

// Cuts a flood of one warning or error down to a few lines a second. Keyed
// by the statement's format text, so lines that differ only in their values
// count as repeats. Used on the logger thread only.
class RepeatLimiter {
 public:
  static constexpr int kLinesPerWindow = 5;
  static constexpr int64_t kWindowNs = 1'000'000'000;
  static constexpr int64_t kForgetAfterNs = 60'000'000'000;

  bool Admit(std::string_view format, LogLevel level, bool localOnly, int64_t utcMicros, uint64_t steadyNs,
             const std::string& threadName) {
    auto it = windows_.find(format);
    if (it == windows_.end()) it = windows_.emplace(std::string(format), Window(steadyNs)).first;
    Window& window = it->second;
    if (Since(window.start, steadyNs) >= kWindowNs) {
      Report(it->first, window);
      window.start = steadyNs;
      window.lines = 0;
    }
    if (window.lines < kLinesPerWindow) {
      ++window.lines;
      return true;
    }
    if (window.suppressed++ == 0) {
      ++pending_;
      window.level = level;
    }
    window.level = std::max(window.level, level);
    window.localOnly = localOnly;
    window.lastUtcMicros = utcMicros;
    window.lastSteadyNs = steadyNs;
    window.threadName = threadName;
    return false;
  }

  // Reports the windows that have ended (all of them when nowNs is empty)
  // and forgets the texts not seen for a long time.
  void ReportEnded(std::optional<uint64_t> nowNs) {
    if (nowNs) {
      if (Since(nextSweepNs_, *nowNs) < 0) return;
      nextSweepNs_ = *nowNs + kSweepEveryNs;
    }
    for (auto it = windows_.begin(); it != windows_.end();) {
      const int64_t age = nowNs ? Since(it->second.start, *nowNs) : kForgetAfterNs;
      if (age >= kWindowNs) Report(it->first, it->second);
      it = age >= kForgetAfterNs && windows_.size() >= kPruneAbove ? windows_.erase(it) : std::next(it);
    }
  }

  // Starts afresh: no text has been seen and nothing is left out.
  void Forget() {
    windows_.clear();
    pending_ = 0;
  }

  // Whether ReportEnded has anything to do.
  bool NeedsSweep() const { return pending_ > 0 || windows_.size() >= kPruneAbove; }

 private:
  static constexpr std::size_t kPruneAbove = 256;
  static constexpr int64_t kSweepEveryNs = 100'000'000;

  struct Window {
    explicit Window(uint64_t startNs) : start(startNs) {}
    uint64_t start;
    int lines = 0;
    int64_t suppressed = 0;
    LogLevel level = LogLevel_Warning;
    bool localOnly = false;
    int64_t lastUtcMicros = 0;
    uint64_t lastSteadyNs = 0;
    std::string threadName;
  };

  static int64_t Since(uint64_t from, uint64_t to) { return static_cast<int64_t>(to - from); }

  void Report(const std::string& format, Window& window) {
    if (window.suppressed == 0) return;
    const std::string text = "Suppressed " + std::to_string(window.suppressed) + " repeats of \"" + format +
                             "\" within a second";
    window.suppressed = 0;
    --pending_;
    static const boost::posix_time::ptime kEpoch(boost::gregorian::date(1970, 1, 1));
    Helper::Write(window.localOnly, window.level, kEpoch + boost::posix_time::microseconds(window.lastUtcMicros),
                  window.lastSteadyNs, window.threadName, text);
  }

  std::map<std::string, Window, std::less<>> windows_;
  int pending_ = 0;
  uint64_t nextSweepNs_ = 0;
};

}  // namespace

struct Helper::Core {
  std::mutex queueMutex;
  std::condition_variable wakeUp;
  std::condition_variable drained;
  bool running = true;
  TaskQueue queue;
  uint64_t posted = 0;    // tasks appended, under queueMutex
  uint64_t finished = 0;  // tasks run, under queueMutex
  int drainWaiters = 0;
  RecordSignal recordSignal;
  RecordSignal broadcastSignal;
  std::thread thread;
  std::thread::id threadId;
  RepeatLimiter repeats;  // logger thread only

  void Run();
};

namespace {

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
// the core and reload it only when the generation moved, which spares every
// statement the atomic shared-pointer load.
std::atomic<uint64_t> g_coreGeneration{1};
thread_local uint64_t t_coreGeneration = 0;
thread_local std::shared_ptr<Helper::Core> t_cachedCore;

Helper::Core* CoreForPosting() {
  const uint64_t generation = g_coreGeneration.load(std::memory_order_acquire);
  if (generation != t_coreGeneration) {
    t_cachedCore = G().core.load();
    t_coreGeneration = generation;
  }
  return t_cachedCore.get();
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

}  // namespace

void Helper::Core::Run() {
  t_core = this;
  Console()->Write("Logger started\n");
  Console()->Flush();
  SetThreadName("Logger Thread");
  {
    ScopedThreadPriority runPriority(platform::kPriorityLowest, 3, ScopedThreadPriority::Mode::Change);
    TaskQueue::Chunks batch;
    for (;;) {
      {
        ScopedThreadPriority lockPriority(platform::kPriorityTimeCritical, platform::kPriorityNormal,
                                          ScopedThreadPriority::Mode::RaiseOnly);
        std::unique_lock<std::mutex> lock(queueMutex);
        queue.Recycle(batch);
        while (queue.Empty() && running) wakeUp.wait(lock);
        if (queue.Empty()) break;  // stopped, and every task has run
        // Take everything queued at once; the tasks still run one at a time
        // in posting order, without the lock.
        queue.TakeAll(batch);
      }
      std::size_t count = 0;
      for (std::unique_ptr<TaskQueue::Chunk>& chunk : batch) {
        for (std::size_t i = 0; i < chunk->count; ++i) {
          try {
            chunk->tasks[i]();
          } catch (const std::exception& e) {
            Console()->Write(std::string("Logger: a log task failed: ") + e.what() + "\n");
          } catch (...) {
            Console()->Write("Logger: a log task failed\n");
          }
          chunk->tasks[i] = SmallTask();  // destroy the task (and its values) here
        }
        count += chunk->count;
      }
      // Floods that have ended get their count written.
      if (repeats.NeedsSweep()) repeats.ReportEnded(platform::SteadyNowNs());
      std::lock_guard<std::mutex> lock(queueMutex);
      finished += count;
      if (drainWaiters > 0) drained.notify_all();
    }
  }
  repeats.ReportEnded(std::nullopt);
  Console()->Write("Logger exited\n");
  Console()->Flush();
  {
    std::lock_guard<std::mutex> lock(queueMutex);
    finished = posted;
    drained.notify_all();
  }
  t_core = nullptr;
}

Helper::Helper() : core_(std::make_shared<Core>()) {
  std::shared_ptr<Core> core = core_;
  // The thread holds the core, so that a last release made on the logger
  // thread itself can detach and let the loop drain on its own.
  core_->thread = std::thread([core] { Run(core); });
  core_->threadId = core_->thread.get_id();
}

void Helper::Run(std::shared_ptr<Core> core) { core->Run(); }

Helper::~Helper() {
  {
    std::lock_guard<std::mutex> lock(core_->queueMutex);
    core_->running = false;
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

void Helper::Post(LogTask task) {
  // A stale cached core is safe: it stays alive through the cache, and a
  // stopped core refuses the task below.
  Core* core = CoreForPosting();
  if (core == nullptr) return;
  ScopedThreadPriority priority(platform::kPriorityTimeCritical, platform::kPriorityNormal,
                                ScopedThreadPriority::Mode::RaiseOnly);
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(core->queueMutex);
    if (!core->running) return;
    // The logger thread only sleeps on an empty queue: a task added behind
    // others needs no wake-up of its own.
    wake = core->queue.Empty();
    core->queue.Push(std::move(task));
    ++core->posted;
  }
  if (wake) core->wakeUp.notify_one();
}

bool Helper::AdmitRepeat(std::string_view format, LogLevel level, bool localOnly, int64_t utcMicros,
                         uint64_t steadyNs, const std::string& threadName) {
  Core* core = t_core;
  if (core == nullptr) return true;  // not on the logger thread
  return core->repeats.Admit(format, level, localOnly, utcMicros, steadyNs, threadName);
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
    core->recordSignal(level, utcTime, steadyNs, threadName, message);
    if (!localOnly) core->broadcastSignal(level, utcTime, steadyNs, threadName, message);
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

boost::signals2::connection Connect(RecordSignal Helper::Core::*signal, const RecordSignal::slot_type& slot,
                                    const std::atomic<int>* minLevel) {
  std::shared_ptr<Helper::Core> core = G().core.load();
  if (!core) return {};
  {
    std::lock_guard<std::mutex> lock(core->queueMutex);
    if (!core->running) return {};
  }
  boost::signals2::connection connection = ((*core).*signal).connect(slot);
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
  return Connect(&Core::recordSignal, slot, nullptr);
}

boost::signals2::connection Helper::ConnectBroadcastSink(const RecordSignal::slot_type& slot) {
  return Connect(&Core::broadcastSignal, slot, nullptr);
}

boost::signals2::connection Helper::ConnectRecordSink(const RecordSignal::slot_type& slot,
                                                      const std::atomic<int>* minLevel) {
  return Connect(&Core::recordSignal, slot, minLevel);
}

boost::signals2::connection Helper::ConnectBroadcastSink(const RecordSignal::slot_type& slot,
                                                         const std::atomic<int>* minLevel) {
  return Connect(&Core::broadcastSignal, slot, minLevel);
}

void Helper::Drain() {
  std::shared_ptr<Core> core = G().core.load();
  if (!core || std::this_thread::get_id() == core->threadId) return;
  std::unique_lock<std::mutex> lock(core->queueMutex);
  const uint64_t target = core->posted;
  ++core->drainWaiters;
  core->drained.wait(lock, [&] { return core->finished >= target; });
  --core->drainWaiters;
}

void Helper::ForgetRepeats() {
  Post([] {
    if (t_core != nullptr) t_core->repeats.Forget();
  });
  Drain();
}

void Helper::SetConsole(std::shared_ptr<IConsole> console) { G().console.store(std::move(console)); }

}  // namespace Logger
