#include "foundation/SharedBuffer.h"

#include <cstring>
#include <new>

namespace {

// Allocates the shared pointer's control block (which holds the ByteBuffer)
// with `tailSize` more bytes behind it, and tells where they start through
// `tail`, so that the buffer and its bytes come from one allocation. Only the
// one allocation that allocate_shared makes goes through allocate.
template <class T>
struct TailAllocator {
  using value_type = T;

  TailAllocator(std::size_t tailSize, uint8_t** tail) : tailSize(tailSize), tail(tail) {}
  template <class U>
  TailAllocator(const TailAllocator<U>& other) : tailSize(other.tailSize), tail(other.tail) {}

  T* allocate(std::size_t n) {
    // The head's size is a multiple of its alignment; bytes need none more.
    const std::size_t head = n * sizeof(T);
    auto* block = static_cast<uint8_t*>(::operator new(head + tailSize));
    *tail = block + head;
    return reinterpret_cast<T*>(block);
  }
  void deallocate(T* p, std::size_t) noexcept { ::operator delete(static_cast<void*>(p)); }

  template <class U>
  bool operator==(const TailAllocator<U>& other) const {
    return tailSize == other.tailSize;
  }

  std::size_t tailSize;
  uint8_t** tail;
};

}  // namespace

ByteBuffer::ByteBuffer(Key, uint8_t* const* bytes, const void* data, std::size_t size) : data_(*bytes), size_(size) {
  if (data != nullptr) {
    std::memcpy(data_, data, size);
  } else {
    std::memset(data_, 0, size);
  }
}

ByteBuffer& ByteBuffer::operator=(const ByteBuffer& other) {
  if (this != &other) {
    std::vector<uint8_t> copy(other.data_, other.data_ + other.size_);
    owned_ = std::move(copy);
    data_ = owned_.data();
    size_ = other.size_;
  }
  return *this;
}

SharedBuffer CopyToSharedBuffer(const void* data, std::size_t size) {
  if (data == nullptr || size == 0) return std::make_shared<const ByteBuffer>();
  uint8_t* bytes = nullptr;
  return std::allocate_shared<ByteBuffer>(TailAllocator<ByteBuffer>(size, &bytes), ByteBuffer::Key(), &bytes, data,
                                          size);
}

SharedBuffer MakeSharedBuffer(std::size_t size) {
  if (size == 0) return std::make_shared<const ByteBuffer>();
  uint8_t* bytes = nullptr;
  return std::allocate_shared<ByteBuffer>(TailAllocator<ByteBuffer>(size, &bytes), ByteBuffer::Key(), &bytes, nullptr,
                                          size);
}

uint8_t* GetBufferData(const SharedBuffer& buffer) { return buffer ? buffer->data() : nullptr; }

std::size_t GetBufferSize(const SharedBuffer& buffer) { return buffer ? buffer->size() : 0; }
