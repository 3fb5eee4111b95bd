#pragma once
// The outbound buffer of a call endpoint: a bounded queue of the packets that
// the translator prepared for this side, in which the breaks between
// transmissions are kept as flags. The endpoint's send tick takes one packet
// at a time; an overflow drops the oldest audio so that the delay a side can
// build up stays bounded.
//
// Used only on the service thread (the translator adds, the send tick takes),
// so nothing here is locked.

#include <cstdint>
#include <deque>

#include "foundation/SharedBuffer.h"

namespace Orx::Streaming {

class BasicEndpointBuffer {
 public:
  explicit BasicEndpointBuffer(uint64_t capacity);
  virtual ~BasicEndpointBuffer();

  BasicEndpointBuffer(const BasicEndpointBuffer&) = delete;
  BasicEndpointBuffer& operator=(const BasicEndpointBuffer&) = delete;

  // Takes the next packet into out (empty when none comes out). False when a
  // break between transmissions was reached, true otherwise (also when the
  // queue is empty); a packet may come out with either result.
  virtual bool GetNextOutbound(SharedBuffer& out);
  // Whether a queued packet is passed over when it comes to the front.
  virtual bool ShouldSkip(const SharedBuffer& packet);
  // Whether a packet cannot start a transmission (counted by Size only from
  // the first start burst on).
  virtual bool IsNotStartBurst(const SharedBuffer& packet);

  void AddOutbound(SharedBuffer packet);
  // Marks a break after the last queued packet, or before the next one.
  void InsertDelimiter();

  // Queued packets, counted from the first start burst on.
  uint64_t Size();
  bool HasDelimiter() const;
  // The front packet without taking it; false when a break comes first.
  bool PeekNextOutbound(SharedBuffer& out) const;

  uint64_t GetCapacity() const { return capacity_; }
  // Queued items, markers included.
  std::size_t GetItemCount() const { return queue_.size(); }

 private:
  struct Item {
    bool breakBefore = false;
    bool breakAfter = false;
    SharedBuffer data;
  };

  void DropOldestForOverflow(SharedBuffer& packet);

  uint64_t capacity_;
  std::deque<Item> queue_;
};

}  // namespace Orx::Streaming
