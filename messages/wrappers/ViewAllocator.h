#pragma once

#include <cstddef>
#include <new>

namespace Orx::Message::Messages::Wrappers {

namespace detail {
// A block of at least `size` bytes, from the calling thread's kept blocks when
// it has one of that size class, else from operator new.
void* TakeViewBlock(std::size_t size);
// Keeps the block for the calling thread's next view of its size class, up to
// a few per class; the rest, and every block once the thread is ending, go
// back to operator delete. Any thread may give back a block any thread took.
void GiveViewBlock(void* block, std::size_t size) noexcept;
}  // namespace detail

// The allocator of every view (with its shared-pointer control block, in one
// allocation). A receive thread decodes, and mostly drops, one view per
// datagram; taking the block of the last view dropped on the same thread
// costs a fraction of a heap allocation and a free.
template <class T>
struct ViewAllocator {
  using value_type = T;

  ViewAllocator() = default;
  template <class U>
  ViewAllocator(const ViewAllocator<U>&) {}

  // Default-initialises: every member of a view has its initialiser, and the
  // value-initialisation make_shared does first zeroes the whole object, which
  // costs as much as the rest of making the view.
  template <class U>
  void construct(U* p) {
    ::new (static_cast<void*>(p)) U;
  }

  T* allocate(std::size_t n) { return static_cast<T*>(detail::TakeViewBlock(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { detail::GiveViewBlock(p, n * sizeof(T)); }

  template <class U>
  bool operator==(const ViewAllocator<U>&) const {
    return true;
  }
};

}  // namespace Orx::Message::Messages::Wrappers
