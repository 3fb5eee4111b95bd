/*
 * Keeps a callable either in place in storage_ or, when it is too large, over-aligned or may throw
 * while moving, in a heap copy whose pointer is stored in storage_. ops_ points at a per-type
 * table of invoke, move and destroy functions, so the rest of the class never knows which form it
 * holds. A null ops_ marks an empty task, and that is the state every moved-from task is left in.
 */
#pragma once
// A move-only callable with no arguments and no result that keeps small
// callables inside itself: queues of them reuse their storage instead of
// allocating once per task. Larger callables go to the heap.

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

class SmallTask {
 public:
  static constexpr std::size_t kInlineSize = 176;

  SmallTask() = default;

  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, SmallTask>>>
  SmallTask(F&& f) {  // NOLINT: implicit, like std::function
    using Fn = std::decay_t<F>;
    // A type that could throw on move goes to the heap, where a move copies only a pointer; this
    // is what lets both moves below be noexcept.
    if constexpr (sizeof(Fn) <= kInlineSize && alignof(Fn) <= alignof(std::max_align_t) &&
                  std::is_nothrow_move_constructible_v<Fn>) {
      ::new (static_cast<void*>(storage_)) Fn(std::forward<F>(f));
      ops_ = &InlineOps<Fn>::kOps;
    } else {
      ::new (static_cast<void*>(storage_)) Fn*(new Fn(std::forward<F>(f)));
      ops_ = &HeapOps<Fn>::kOps;
    }
  }

  SmallTask(SmallTask&& other) noexcept : ops_(other.ops_) {
    if (ops_ != nullptr) {
      ops_->move(other.storage_, storage_);
      other.ops_ = nullptr;
    }
  }

  SmallTask& operator=(SmallTask&& other) noexcept {
    if (this != &other) {
      // The current callable is destroyed before the other's is taken, so assigning over a full
      // task frees its heap copy or ends its inline object.
      Reset();
      ops_ = other.ops_;
      if (ops_ != nullptr) {
        ops_->move(other.storage_, storage_);
        other.ops_ = nullptr;
      }
    }
    return *this;
  }

  SmallTask(const SmallTask&) = delete;
  SmallTask& operator=(const SmallTask&) = delete;
  ~SmallTask() { Reset(); }

  explicit operator bool() const { return ops_ != nullptr; }
  void operator()() { ops_->invoke(storage_); }

 private:
  struct Ops {
    void (*invoke)(void*);
    void (*move)(void* from, void* to);  // move-constructs into to, destroys from
    void (*destroy)(void*);
  };

  template <class Fn>
  struct InlineOps {
    static void Invoke(void* p) { (*static_cast<Fn*>(p))(); }
    static void Move(void* from, void* to) {
      ::new (to) Fn(std::move(*static_cast<Fn*>(from)));
      static_cast<Fn*>(from)->~Fn();
    }
    static void Destroy(void* p) { static_cast<Fn*>(p)->~Fn(); }
    static constexpr Ops kOps{&Invoke, &Move, &Destroy};
  };

  template <class Fn>
  struct HeapOps {
    static void Invoke(void* p) { (**static_cast<Fn**>(p))(); }
    // Only the pointer changes hands: a raw pointer needs no destruction in from, and the heap
    // object now belongs to the new task.
    static void Move(void* from, void* to) { ::new (to) Fn*(*static_cast<Fn**>(from)); }
    static void Destroy(void* p) { delete *static_cast<Fn**>(p); }
    static constexpr Ops kOps{&Invoke, &Move, &Destroy};
  };

  void Reset() {
    if (ops_ != nullptr) {
      ops_->destroy(storage_);
      ops_ = nullptr;
    }
  }

  alignas(std::max_align_t) unsigned char storage_[kInlineSize];
  const Ops* ops_ = nullptr;
};
