#include "foundation/LogSinkList.h"

#include <mutex>
#include <utility>

namespace Logger {

struct SinkList::Sink {
  explicit Sink(RecordSignal::slot_function_type f) : function(std::move(f)) {}
  RecordSignal::slot_function_type function;
  // Only the token's destructor clears this; Emit checks it before each call, so a slot
  // disconnected after the snapshot was taken is skipped.
  std::atomic<bool> connected{true};
};

struct SinkList::Shared {
  std::mutex mutex;
  std::vector<std::shared_ptr<Sink>> sinks;
  // Starts at 1 while snapshotVersion_ starts at 0, so the first Emit always takes a snapshot.
  std::atomic<uint64_t> version{1};
  std::atomic<bool> viaSignal{false};
};

namespace {

// Lives as long as the signal holds the connection's slot (every copy of the
// stand-in shares it).
template <class Sink, class Shared>
struct SinkToken {
  std::shared_ptr<Sink> sink;
  std::shared_ptr<Shared> shared;
  SinkToken(std::shared_ptr<Sink> s, std::shared_ptr<Shared> l) : sink(std::move(s)), shared(std::move(l)) {}
  SinkToken(const SinkToken&) = delete;
  SinkToken& operator=(const SinkToken&) = delete;
  ~SinkToken() {
    sink->connected.store(false, std::memory_order_release);
    shared->version.fetch_add(1, std::memory_order_acq_rel);
  }
};

template <class Token>
struct StandIn {
  std::shared_ptr<Token> token;
  void operator()(LogLevel level, const boost::posix_time::ptime& utcTime, uint64_t steadyNs,
                  const std::string& threadName, const std::string& message) const {
    token->sink->function(level, utcTime, steadyNs, threadName, message);
  }
};

}  // namespace

SinkList::SinkList() : shared_(std::make_shared<Shared>()) {}

SinkList::~SinkList() = default;

boost::signals2::connection SinkList::Connect(RecordSignal& signal, const RecordSignal::slot_type& slot) {
  auto sink = std::make_shared<Sink>(slot.slot_function());
  using Token = SinkToken<Sink, Shared>;
  // Copying the whole slot keeps its tracked objects; only the function is replaced.
  RecordSignal::slot_type standIn = slot;  // keeps what the slot tracks
  standIn.slot_function() = StandIn<Token>{std::make_shared<Token>(sink, shared_)};
  std::lock_guard<std::mutex> lock(shared_->mutex);
  boost::signals2::connection connection = signal.connect(standIn);
  // Once set, viaSignal is never cleared, so this list emits through the signal from then on.
  if (!slot.tracked_objects().empty()) shared_->viaSignal.store(true, std::memory_order_release);
  shared_->sinks.push_back(std::move(sink));
  shared_->version.fetch_add(1, std::memory_order_acq_rel);
  return connection;
}

void SinkList::Emit(RecordSignal& signal, LogLevel level, const boost::posix_time::ptime& utcTime,
                    uint64_t steadyNs, const std::string& threadName, const std::string& message) {
  if (shared_->viaSignal.load(std::memory_order_acquire)) {
    signal(level, utcTime, steadyNs, threadName, message);
    return;
  }
  const uint64_t version = shared_->version.load(std::memory_order_acquire);
  if (version != snapshotVersion_) {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    // Pruning here under the mutex drops sinks whose tokens have ended, so neither list grows with
    // dead entries.
    std::erase_if(shared_->sinks, [](const std::shared_ptr<Sink>& s) { return !s->connected.load(); });
    snapshot_ = shared_->sinks;
    snapshotVersion_ = version;
  }
  for (const std::shared_ptr<Sink>& sink : snapshot_) {
    if (sink->connected.load(std::memory_order_acquire)) sink->function(level, utcTime, steadyNs, threadName, message);
  }
}

}  // namespace Logger
