#pragma once
// The process-wide asynchronous logger. Log statements capture their record
// on the calling thread and post a task; the "Logger Thread" runs the tasks in
// posting order, hands each record to the connected sinks and echoes records
// of level Notice and above to the console in colour.

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/LogChannel.h"
#include "foundation/LogLevel.h"
#include "foundation/RepeatLimiter.h"
#include "foundation/SmallTask.h"

namespace Logger {

using RecordSignature = void(LogLevel level, const boost::posix_time::ptime& utcTime, uint64_t steadyNs,
                             const std::string& threadName, const std::string& message);
using RecordSignal = boost::signals2::signal<RecordSignature>;
// A deferred log task; small tasks are kept inside the queue itself.
using LogTask = SmallTask;

// Where the console echo goes. The default writes to standard output with
// the platform's console colours; tests install their own.
class IConsole {
 public:
  virtual ~IConsole() = default;
  virtual void SetColour(int attribute) = 0;
  virtual void Write(std::string_view text) = 0;
  virtual void Flush() = 0;
};

class Helper {
 public:
  struct Core;

  // The live instance, created (with its thread) when none lives.
  static std::shared_ptr<Helper> GetInstance();
  // Gives a holder back; the last release stops the thread after every
  // queued record has been written.
  static void Release(std::shared_ptr<Helper> holder);
  // The live instance or an empty pointer; never creates one, takes no lock.
  static std::shared_ptr<Helper> TryGetInstance();

  // Queues a task for the logger thread; dropped when no logger runs.
  static void Post(LogTask task);

  // How log statements queue their records (see LogChannel.h): room in the
  // calling thread's channel, filled by the statement, then made visible
  // with Commit, or given up with Cancel when filling it failed. An empty
  // reservation (no header) means that no logger runs.
  struct Reservation {
    RecordHeader* header = nullptr;
    LogChannel* channel = nullptr;
    Core* core = nullptr;
    std::shared_ptr<Core> shared;  // set when the channel is the core's shared one
  };
  // The queue is bounded: while kMaxQueuedRecords records wait and the
  // logger thread has not got on for kStalledNs (a sink that hangs), or
  // four times as many wait at all, or the queue holds kMaxQueuedOctets
  // (long lines), a log statement's record is dropped and counted, and the
  // count is written once the logger has caught up. A task queued by Post
  // is never dropped. A new logger counts as getting on from its start, and
  // a sleeping one until it begins its next batch: a burst that comes
  // before its thread runs is kept up to four times the bound.
  static constexpr uint64_t kMaxQueuedRecords = 65536;
  static constexpr uint64_t kStalledNs = 1'000'000'000;
  // The burst the count lets a working logger queue (four times
  // kMaxQueuedRecords) at 256 octets a record, more than an ordinary record
  // takes with its texts (100 to 200), so that only a flood of long lines
  // meets this bound before the count's.
  static constexpr uint64_t kMaxQueuedOctets = 4 * kMaxQueuedRecords * 256;
  static Reservation Reserve(std::size_t size, std::size_t alignment, bool bounded = true);
  // For tests: the bounds in records and octets and the stall time; 0 puts
  // the default back.
  static void LimitQueueForTest(uint64_t records, uint64_t stalledNs, uint64_t octets = 0);
  // The octets the queue holds now (its chunks, of every posting thread).
  static uint64_t QueuedOctets();
  // For tests: a hook run on a posting thread between the two readings
  // whose difference it takes (see CounterPair); nullptr removes it.
  enum class CounterPair {
    kQueue,  // the records run, then the tickets taken: how many wait
    kIdle,   // when the logger last got on, then the clock: how long it has not
  };
  static void SetBetweenReadingsForTest(void (*hook)(CounterPair));
  // For tests: a hook run on the logger thread once it has started, before
  // it first looks at the queue, and before each batch of records (after a
  // sleep: once woken); nullptr removes it.
  enum class ThreadStep { kStarted, kBatch };
  static void SetThreadStepForTest(void (*hook)(ThreadStep));
  static void Commit(Reservation& reservation, RecordRun run);
  static void Cancel(Reservation& reservation);
  // Delivers one finished record to the sinks and the console.
  static void Write(bool localOnly, LogLevel level, const boost::posix_time::ptime& utcTime, uint64_t steadyNs,
                    const std::string& threadName, const std::string& message);

  // On the logger thread, for a record of level Notice or above from the
  // statement with this format text and values (by their hash): false when
  // it is a repeat beyond what is written (see RepeatLimiter.h). The number
  // left out is written later as a line of its own.
  static bool AdmitRepeat(std::string_view format, uint64_t valuesHash, const LineText& line, LogLevel level,
                          bool localOnly, int64_t utcMicros, uint64_t steadyNs, const std::string& threadName);

  static boost::signals2::connection ConnectRecordSink(const RecordSignal::slot_type& slot);
  static boost::signals2::connection ConnectBroadcastSink(const RecordSignal::slot_type& slot);
  // The same for a sink that takes only records at or above *minLevel (a
  // LogLevel value it may change; call RefreshWantedLevel after a change).
  // The level must stay valid until the connection has been disconnected and
  // RefreshWantedLevel has returned.
  static boost::signals2::connection ConnectRecordSink(const RecordSignal::slot_type& slot,
                                                       const std::atomic<int>* minLevel);
  static boost::signals2::connection ConnectBroadcastSink(const RecordSignal::slot_type& slot,
                                                          const std::atomic<int>* minLevel);

  // False when neither the console echo nor any connected sink would take a
  // record of this level: the statement then captures and posts nothing,
  // which keeps the Trace lines of a media path free when nobody listens.
  static bool IsWanted(LogLevel level) {
    return static_cast<int>(level) >= g_wantedLevel.load(std::memory_order_relaxed);
  }
  // Works out the lowest level any sink takes again; sinks call it after
  // changing their level and after disconnecting.
  static void RefreshWantedLevel();

  // Blocks until every record posted before the call has been written.
  // Programs call it before main returns so that nothing queued is lost.
  static void Drain();
  // Writes every queued record, then forgets the repeats counted so far:
  // the next records of any text start a window of their own. For tests
  // whose cases log the same warning more often than a flood would.
  static void ForgetRepeats();

  // Replaces the console of the echo; nullptr puts the default back.
  static void SetConsole(std::shared_ptr<IConsole> console);

  ~Helper();
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

 private:
  static std::atomic<int> g_wantedLevel;
  Helper();
  // The logger thread's function; it holds the core, not this object, which a
  // last release made on the logger thread itself destroys while it runs.
  static void Run(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
};

// Keeps the logger alive for a scope: GetInstance on entry, Release on exit.
class ScopedHolder {
 public:
  ScopedHolder() : holder_(Helper::GetInstance()) {}
  ~ScopedHolder() { Helper::Release(std::move(holder_)); }
  ScopedHolder(const ScopedHolder&) = delete;
  ScopedHolder& operator=(const ScopedHolder&) = delete;

 private:
  std::shared_ptr<Helper> holder_;
};

}  // namespace Logger
