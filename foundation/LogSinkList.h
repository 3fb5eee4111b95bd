#pragma once
// The slots of one of the logger's signals, called directly on the logger
// thread. Emitting through the signal library costs about as much as
// formatting a record (locks and reference counts per slot, also with no
// slot connected); the list keeps its own copy of the slots instead. The
// signal still owns each connection: what it holds is a stand-in whose end
// (at disconnect, or when the signal goes) marks the slot as gone here, so a
// disconnected slot is never called again.

#include <boost/signals2/connection.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Logger.h"

namespace Logger {

class SinkList {
 public:
  SinkList();
  ~SinkList();
  SinkList(const SinkList&) = delete;
  SinkList& operator=(const SinkList&) = delete;

  boost::signals2::connection Connect(RecordSignal& signal, const RecordSignal::slot_type& slot);

  // Logger thread only: calls every connected slot in the order they were
  // connected. A slot that tracks objects has them checked by the signal
  // library, so a list with such a slot emits through the signal.
  void Emit(RecordSignal& signal, LogLevel level, const boost::posix_time::ptime& utcTime, uint64_t steadyNs,
            const std::string& threadName, const std::string& message);

 private:
  struct Sink;
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::vector<std::shared_ptr<Sink>> snapshot_;  // logger thread
  uint64_t snapshotVersion_ = 0;
};

}  // namespace Logger
