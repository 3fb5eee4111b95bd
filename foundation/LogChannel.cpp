/*
 * Implements the chunked single-producer single-consumer record queue and the process-wide chunk
 * pool behind it. Chunks come from a mutex-guarded free list or fresh 64-aligned allocations;
 * oversized chunks are never pooled. The posting thread reserves and publishes records with a
 * release store of the ticket, and the logger thread's Peek acquires it. When a record does not
 * fit, a marker sends the reader on to the next chunk. A global counter tracks the bytes of all
 * chunks that channels hold.
 */
#include "foundation/LogChannel.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace Logger {

// Record data starts kDataOffset bytes into the allocation, so with the 64-byte allocation
// alignment the first header sits on a cache-line boundary, apart from the next and capacity
// fields.
struct LogChunk {
  static constexpr std::size_t kDataOffset = 64;
  LogChunk* next;
  std::size_t capacity;
  unsigned char* Data() { return reinterpret_cast<unsigned char*>(this) + kDataOffset; }
};

namespace {

constexpr std::size_t kHeaderSize = sizeof(RecordHeader);
static_assert(kHeaderSize % 8 == 0);

std::size_t AlignUp(std::size_t value, std::size_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// Header tickets live in raw chunk memory as plain fields; atomic_ref lets both threads load and
// store them atomically.
std::atomic_ref<uint64_t> Ticket(RecordHeader* header) { return std::atomic_ref<uint64_t>(header->ticket); }

LogChunk* NewChunk(std::size_t capacity) {
  void* memory = ::operator new(LogChunk::kDataOffset + capacity, std::align_val_t{64});
  LogChunk* chunk = ::new (memory) LogChunk{nullptr, capacity};
  return chunk;
}

void DeleteChunk(LogChunk* chunk) { ::operator delete(chunk, std::align_val_t{64}); }

// Never destroyed: threads still log while static objects are destroyed.
struct Pool {
  static constexpr std::size_t kAlwaysKept = 16;
  static constexpr int64_t kTrimEveryNs = 30'000'000'000;
  std::mutex mutex;
  std::vector<LogChunk*> free;
  std::size_t lowWater = 0;  // the fewest free chunks since the last trim
  uint64_t lastTrimNs = 0;
};

Pool& ThePool() {
  static Pool* const pool = new Pool();
  return *pool;
}

}  // namespace

LogChunk* LogChunkPool::Take(std::size_t atLeast) {
  // Only requests that fit a standard chunk can be served from the pool; larger ones always get a
  // dedicated allocation.
  if (atLeast <= kChunkBytes) {
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    if (!pool.free.empty()) {
      LogChunk* chunk = pool.free.back();
      pool.free.pop_back();
      // lowWater never exceeds free.size(), since Give only adds and Trim resets it, so chunks
      // below it were never taken since the last trim.
      pool.lowWater = std::min(pool.lowWater, pool.free.size());
      chunk->next = nullptr;
      return chunk;
    }
  }
  return NewChunk(std::max(atLeast, kChunkBytes));
}

void LogChunkPool::Give(LogChunk* chunk) {
  // Oversized chunks are freed at once so the pool holds only kChunkBytes chunks.
  if (chunk->capacity != kChunkBytes) {
    DeleteChunk(chunk);
    return;
  }
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> lock(pool.mutex);
  pool.free.push_back(chunk);
}

bool LogChunkPool::Trim(uint64_t nowNs) {
  Pool& pool = ThePool();
  std::vector<LogChunk*> unused;
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    // The signed difference keeps the interval test correct if nowNs wraps.
    if (static_cast<int64_t>(nowNs - pool.lastTrimNs) < Pool::kTrimEveryNs) return pool.free.size() > Pool::kAlwaysKept;
    pool.lastTrimNs = nowNs;
    std::size_t surplus = pool.lowWater;
    // For example, 40 free with lowWater 30 would keep 10, fewer than 16, so surplus becomes 24;
    // 100 free with lowWater 50 frees 50.
    if (pool.free.size() - surplus < Pool::kAlwaysKept) {
      surplus = pool.free.size() > Pool::kAlwaysKept ? pool.free.size() - Pool::kAlwaysKept : 0;
    }
    unused.assign(pool.free.end() - static_cast<std::ptrdiff_t>(surplus), pool.free.end());
    pool.free.resize(pool.free.size() - surplus);
    pool.lowWater = pool.free.size();
  }
  // Chunks are freed outside the lock so Take and Give are not held up.
  for (LogChunk* chunk : unused) DeleteChunk(chunk);
  std::lock_guard<std::mutex> lock(pool.mutex);
  return pool.free.size() > Pool::kAlwaysKept;
}

std::atomic<uint64_t> LogChannel::heldOctets_{0};

// Relaxed order suffices: the total is only read as an estimate.
void LogChannel::Hold(const LogChunk* chunk) { heldOctets_.fetch_add(chunk->capacity, std::memory_order_relaxed); }

void LogChannel::Release(const LogChunk* chunk) {
  heldOctets_.fetch_sub(chunk->capacity, std::memory_order_relaxed);
}

LogChannel::LogChannel() {
  writeChunk_ = LogChunkPool::Take(LogChunkPool::kChunkBytes);
  Hold(writeChunk_);
  readChunk_ = writeChunk_;
  // A zero ticket makes Peek report nothing until the first record is published.
  Ticket(At(writeChunk_, 0)).store(0, std::memory_order_relaxed);
}

LogChannel::~LogChannel() {
  while (RecordHeader* header = Peek()) {
    if (header->run != nullptr) header->run(header->Payload(), nullptr);
    Pop(header);
  }
  Release(readChunk_);
  LogChunkPool::Give(readChunk_);
}


RecordHeader* LogChannel::At(LogChunk* chunk, std::size_t offset) {
  return reinterpret_cast<RecordHeader*>(chunk->Data() + offset);
}

RecordHeader* LogChannel::Reserve(std::size_t size, std::size_t alignment) {
  alignment = std::max<std::size_t>(alignment, 8);
  std::size_t payload = AlignUp(writeOffset_ + kHeaderSize, alignment);
  std::size_t end = AlignUp(payload + size, 8);
  // One header's room is always kept after the record, for the next record's zero ticket or a
  // chunk marker. With a 32-byte header at offset 0, size 10 and alignment 16: payload 32, end 48.
  if (end + kHeaderSize > writeChunk_->capacity) {
    // The record goes to a fresh chunk; a marker sends the reader there.
    LogChunk* next = LogChunkPool::Take(AlignUp(kHeaderSize, alignment) + AlignUp(size, 8) + kHeaderSize);
    Hold(next);
    Ticket(At(next, 0)).store(0, std::memory_order_relaxed);
    // The link is written before the marker's release store, so the reader that acquires the
    // marker sees it.
    writeChunk_->next = next;
    Ticket(At(writeChunk_, writeOffset_)).store(RecordHeader::kNextChunk, std::memory_order_release);
    writeChunk_ = next;
    writeOffset_ = 0;
    payload = AlignUp(kHeaderSize, alignment);
    end = AlignUp(payload + size, 8);
  }
  RecordHeader* header = At(writeChunk_, writeOffset_);
  header->size = static_cast<uint32_t>(end - writeOffset_);
  header->payload = static_cast<uint32_t>(payload - writeOffset_);
  header->run = nullptr;
  header->flags = 0;
  header->textSize = 0;
  return header;
}

void LogChannel::Publish(RecordHeader* header, uint64_t ticket) {
  const std::size_t next = writeOffset_ + header->size;
  // The reader stops at the next header until a record is published there.
  Ticket(At(writeChunk_, next)).store(0, std::memory_order_relaxed);
  Ticket(header).store(ticket, std::memory_order_release);
  writeOffset_ = next;
}

void LogChannel::PublishThreadName(std::string_view name) {
  RecordHeader* header = Reserve(name.size(), 1);
  if (!name.empty()) std::memcpy(header->Payload(), name.data(), name.size());
  header->textSize = static_cast<uint32_t>(name.size());
  Publish(header, RecordHeader::kThreadName);
  postedName_.assign(name.data(), name.size());
}

RecordHeader* LogChannel::Peek() {
  for (;;) {
    RecordHeader* header = At(readChunk_, readOffset_);
    const uint64_t ticket = Ticket(header).load(std::memory_order_acquire);
    if (ticket == 0) return nullptr;
    // Each chunk ends in a marker, so the chunk is finished and goes back to the pool.
    if (ticket == RecordHeader::kNextChunk) {
      LogChunk* used = readChunk_;
      readChunk_ = used->next;
      readOffset_ = 0;
      Release(used);
      LogChunkPool::Give(used);
      continue;
    }
    if (ticket == RecordHeader::kThreadName) {
      readName_.assign(static_cast<const char*>(header->Payload()), header->textSize);
      readOffset_ += header->size;
      continue;
    }
    return header;
  }
}

}  // namespace Logger
