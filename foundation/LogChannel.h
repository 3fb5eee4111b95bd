#pragma once
// The records of one posting thread on their way to the logger thread: a
// single-producer single-consumer queue of variable-sized records, written in
// place into chained chunks. The posting thread copies a statement's values
// straight into the chunk and publishes the record with one release store;
// the logger thread reads records in place and hands the chunks back to a
// process-wide pool. Chunks are reused rather than freed: on some virtual
// machines the first touch of a fresh page costs tens of microseconds, more
// than a hundred log statements.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Logger {

class RecordContext;

// Runs a record on the logger thread (context given) or only destroys its
// values (no context: a record nobody will run). Either way the values are
// gone afterwards.
using RecordRun = void (*)(void* payload, RecordContext* context);

// Precedes every record in a chunk. The ticket is written last, with
// release order: 0 until the record is complete, then the record's place in
// the logger's overall order plus one, or one of the markers below.
struct RecordHeader {
  static constexpr uint64_t kNextChunk = ~uint64_t{0};   // the records go on in the next chunk
  static constexpr uint64_t kThreadName = ~uint64_t{1};  // the thread's name from here on
  static constexpr uint64_t kLastTicket = ~uint64_t{0} - 16;

  uint64_t ticket;
  uint32_t size;      // bytes from this header to the next
  uint32_t payload;   // bytes from this header to the payload
  RecordRun run;
  uint32_t flags;     // kSkip: the record was posted to a stopped logger
  uint32_t textSize;  // kThreadName: the length of the name in the payload

  static constexpr uint32_t kSkip = 1;
  void* Payload() { return reinterpret_cast<unsigned char*>(this) + payload; }
};

struct LogChunk;

// Fixed-size chunks kept for reuse, process-wide (a new logger reuses the
// chunks of the last). Chunks that stayed unused for a while are given back
// to the system by Trim, so a flood leaves no lasting footprint.
class LogChunkPool {
 public:
  static constexpr std::size_t kChunkBytes = 64 * 1024;

  static LogChunk* Take(std::size_t atLeast);
  static void Give(LogChunk* chunk);
  // At most every 30 s: frees the chunks that no one needed since the
  // previous trim. True when more than a few are still kept.
  static bool Trim(uint64_t nowNs);
};

class LogChannel {
 public:
  LogChannel();
  // Destroys the values of every record left unread.
  ~LogChannel();
  LogChannel(const LogChannel&) = delete;
  LogChannel& operator=(const LogChannel&) = delete;

  // Posting thread: room for a record of size bytes with the given payload
  // alignment. Nothing is visible to the reader until Publish; a reservation
  // that is not published is simply written over by the next one.
  RecordHeader* Reserve(std::size_t size, std::size_t alignment);
  // Makes the reserved record visible with its ticket (or marker).
  void Publish(RecordHeader* header, uint64_t ticket);
  // Publishes a change of the thread's name, seen by the reader in order.
  void PublishThreadName(std::string_view name);
  // The thread that posted here has ended; set after its last record.
  void Abandon() { abandoned_.store(true, std::memory_order_release); }

  // The name last published by the posting thread (posting thread only).
  const std::string& PostedName() const { return postedName_; }

  // Logger thread: the next complete record, or nullptr. Markers on the way
  // are followed (name changes, chunk ends) and used chunks handed back.
  RecordHeader* Peek();
  // Moves past the record Peek returned.
  void Pop(RecordHeader* header) { readOffset_ += header->size; }
  // True once the posting thread has ended and every record was read.
  bool Finished() {
    return abandoned_.load(std::memory_order_acquire) && Peek() == nullptr;
  }
  // The posting thread's name for the records Peek returns.
  const std::string& ThreadName() const { return readName_; }

  // The octets of the chunks that every channel holds, records and their
  // texts in them: what the queue takes of the process's memory. Read by
  // every statement, so kept inline.
  static uint64_t HeldOctets() { return heldOctets_.load(std::memory_order_relaxed); }

 private:
  RecordHeader* At(LogChunk* chunk, std::size_t offset);
  static void Hold(const LogChunk* chunk);
  static void Release(const LogChunk* chunk);

  // One running total, added to when a channel takes a chunk and taken from
  // when it gives one back; a chunk is given back only after it was taken,
  // so the total never wraps.
  static std::atomic<uint64_t> heldOctets_;

  // Posting thread; apart from the logger thread's part, so that neither
  // takes the other's cache line at every record.
  alignas(64) LogChunk* writeChunk_;
  std::size_t writeOffset_ = 0;
  std::string postedName_;

 public:
  // Set while the posting thread is between Reserve and Publish: a value
  // whose copy makes a log statement of its own must not reserve again.
  bool busy = false;

 private:
  // Logger thread.
  alignas(64) LogChunk* readChunk_;
  std::size_t readOffset_ = 0;
  std::string readName_;
  std::atomic<bool> abandoned_{false};
};

}  // namespace Logger
