#pragma once
// The logger's unbounded first-in first-out queue of tasks, kept in fixed
// chunks that are recycled: appending never moves queued tasks and, once
// warm, never touches fresh memory. Not thread-safe; the owner locks.

#include <cstddef>
#include <memory>
#include <vector>

#include "foundation/SmallTask.h"

class TaskQueue {
 public:
  static constexpr std::size_t kChunkSize = 256;

  struct Chunk {
    SmallTask tasks[kChunkSize];
    std::size_t count = 0;
  };
  using Chunks = std::vector<std::unique_ptr<Chunk>>;

  bool Empty() const { return chunks_.empty(); }

  void Push(SmallTask&& task) {
    if (chunks_.empty() || chunks_.back()->count == kChunkSize) chunks_.push_back(TakeSpare());
    Chunk& chunk = *chunks_.back();
    chunk.tasks[chunk.count++] = std::move(task);
  }

  // Moves every queued chunk into out (which must be empty), in order.
  void TakeAll(Chunks& out) { out.swap(chunks_); }

  // Gives chunks back for reuse once their tasks have run and been
  // destroyed (reset to empty); keeps a few spares.
  void Recycle(Chunks& used) {
    for (std::unique_ptr<Chunk>& chunk : used) {
      if (spares_.size() < kMaxSpares) {
        chunk->count = 0;
        spares_.push_back(std::move(chunk));
      }
    }
    used.clear();
  }

 private:
  static constexpr std::size_t kMaxSpares = 16;

  std::unique_ptr<Chunk> TakeSpare() {
    if (spares_.empty()) return std::unique_ptr<Chunk>(new Chunk);  // no zero-fill of the task storage
    std::unique_ptr<Chunk> chunk = std::move(spares_.back());
    spares_.pop_back();
    return chunk;
  }

  Chunks chunks_;
  Chunks spares_;
};
