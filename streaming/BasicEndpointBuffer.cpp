/*
 * Holds a bounded deque of outbound items. Each item is a packet with optional breaks before and
 * after it, or a packet-less marker that carries only a break. AddOutbound appends packets, and on
 * overflow it drops from the front through GetNextOutbound, carrying any break it passes to the
 * new front. GetNextOutbound hands out one packet or one break per call. ShouldSkip and
 * IsNotStartBurst return false here, so nothing is skipped and every packet counts.
 */
#include "streaming/BasicEndpointBuffer.h"

#include "foundation/Log.h"

namespace Orx::Streaming {

BasicEndpointBuffer::BasicEndpointBuffer(uint64_t capacity) : capacity_(capacity) {}

BasicEndpointBuffer::~BasicEndpointBuffer() = default;

bool BasicEndpointBuffer::ShouldSkip(const SharedBuffer&) { return false; }

bool BasicEndpointBuffer::IsNotStartBurst(const SharedBuffer&) { return false; }

void BasicEndpointBuffer::AddOutbound(SharedBuffer packet) {
  // A packet-less item at the back, such as an InsertDelimiter marker, takes the packet and keeps
  // its break flags, so it uses no further slot against the capacity.
  if (!queue_.empty() && !queue_.back().data) {
    // A delimiter waiting for its packet.
    queue_.back().data = std::move(packet);
  } else if (queue_.size() < capacity_) {
    queue_.push_back(Item{false, false, std::move(packet)});
  } else {
    DropOldestForOverflow(packet);
    // When the drop emptied the queue, DropOldestForOverflow queues the packet itself and leaves
    // it empty, so it is not queued twice.
    if (packet) queue_.push_back(Item{false, false, std::move(packet)});
  }
  Log(LogLevel_Trace, "BasicEndpointBuffer::AddOutbound - outbound size: %1%", queue_.size());
}

// Drops the oldest queued packet and carries any break that went with it over
// to the new front of the queue. Leaves packet empty when it was queued here.
void BasicEndpointBuffer::DropOldestForOverflow(SharedBuffer& packet) {
  bool gap = false;
  bool dropped = false;
  // A break at the front comes out before its packet; keep going until a
  // packet has really been dropped, or the queue would grow past its capacity.
  while (!dropped && !queue_.empty()) {
    SharedBuffer oldest;
    // A false result means a break came out, either before or with the dropped packet, so a break
    // must be put back ahead of what remains.
    if (!BasicEndpointBuffer::GetNextOutbound(oldest)) gap = true;
    dropped = static_cast<bool>(oldest);
  }
  if (dropped) {
    SharedBuffer next;
    // The following item is taken too, to learn whether a break stands before it; a false result
    // with no packet means such a break was consumed.
    const bool noBreak = BasicEndpointBuffer::GetNextOutbound(next);
    if (next) {
      // The break after this packet must survive being put back, or two
      // transmissions would run together.
      queue_.push_front(Item{false, !noBreak, std::move(next)});
    } else if (!noBreak) {
      gap = true;
    }
    Log(LogLevel_Trace, "BasicEndpointBuffer::AddOutbound - Dropping audio due to buffer overflow");
  }
  if (gap) {
    if (queue_.empty()) queue_.push_back(Item{false, false, std::move(packet)});
    // A front item that already has breakBefore gets a separate marker in front, so both breaks
    // come out as two false results.
    if (queue_.front().breakBefore) {
      queue_.push_front(Item{true, false, nullptr});
    } else {
      queue_.front().breakBefore = true;
    }
  }
}

void BasicEndpointBuffer::InsertDelimiter() {
  // A break goes onto the last item's breakAfter when that flag is free; on an empty queue, or
  // when the flag is taken, a marker item holds the break.
  if (!queue_.empty() && !queue_.back().breakAfter) {
    Log(LogLevel_Trace,
        "BasicEndpointBuffer::InsertDelimiter - outbound size: %1%  Appended delimiter after existing data",
        queue_.size());
    queue_.back().breakAfter = true;
  } else {
    Log(LogLevel_Trace,
        "BasicEndpointBuffer::InsertDelimiter - outbound size: %1%  Inserted delimiter before next data",
        queue_.size());
    queue_.push_back(Item{true, false, nullptr});
  }
}

bool BasicEndpointBuffer::GetNextOutbound(SharedBuffer& out) {
  out.reset();
  bool result = true;
  while (!queue_.empty()) {
    Item& front = queue_.front();
    // A break before the front comes out on its own call with out empty. The item stays queued
    // with the flag cleared if it still has a packet or a break after; a bare marker is removed.
    if (front.breakBefore) {
      if (front.data || front.breakAfter) {
        front.breakBefore = false;
      } else {
        queue_.pop_front();
      }
      result = false;
      break;
    }
    Item item = std::move(front);
    queue_.pop_front();
    if (!item.data) {
      result = !item.breakAfter;
      break;
    }
    // A skipped packet is dropped and the loop goes on, but a break after it still ends the call
    // with false.
    if (ShouldSkip(item.data)) {
      Log(LogLevel_Trace, "BasicEndpointBuffer::GetNextOutbound - Skipping packet - outbound size: %1%",
          queue_.size());
      if (item.breakAfter) {
        result = false;
        break;
      }
      continue;
    }
    // Example: with [P1 with breakAfter, P2], the first call gives P1 and false, the second P2 and
    // true, and a third true with out empty.
    out = std::move(item.data);
    result = !item.breakAfter;
    break;
  }
  if (!queue_.empty()) {
    Log(LogLevel_Trace, "BasicEndpointBuffer::GetNextOutbound - outbound size: %1%  dataPresent: %2%",
        queue_.size(), static_cast<bool>(out));
  }
  return result;
}

uint64_t BasicEndpointBuffer::Size() {
  Log(LogLevel_Trace, "BasicEndpointBuffer::Size - outbound size: %1%", queue_.size());
  uint64_t count = 0;
  bool firstBurstFound = false;
  for (const Item& item : queue_) {
    if (!item.data) {
      Log(LogLevel_Trace, "BasicEndpointBuffer::Size - item.data is null. Skipping item...  ret: %1%", count);
      continue;
    }
    // Packets ahead of the first one that IsNotStartBurst accepts are not counted; from it on,
    // every packet counts, and packet-less items never do.
    if (!firstBurstFound) {
      if (IsNotStartBurst(item.data)) continue;
      firstBurstFound = true;
      Log(LogLevel_Trace, "BasicEndpointBuffer::Size - item - isFirstBurstFound!");
    }
    ++count;
    Log(LogLevel_Trace, "BasicEndpointBuffer::Size - item - ret++ = ret: %1%", count);
  }
  Log(LogLevel_Trace, "BasicEndpointBuffer::Size - item - ret: %1%", count);
  return count;
}

bool BasicEndpointBuffer::HasDelimiter() const {
  for (const Item& item : queue_) {
    if (item.breakBefore || item.breakAfter) return true;
  }
  return false;
}

bool BasicEndpointBuffer::PeekNextOutbound(SharedBuffer& out) const {
  out.reset();
  if (queue_.empty()) return true;
  const Item& front = queue_.front();
  if (front.breakBefore) return false;
  out = front.data;
  return !front.breakAfter;
}

}  // namespace Orx::Streaming
