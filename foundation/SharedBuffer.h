#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class ByteBuffer;
using SharedBuffer = std::shared_ptr<const ByteBuffer>;

// A new shared buffer holding a copy of the bytes (an empty one for size 0).
SharedBuffer CopyToSharedBuffer(const void* data, std::size_t size);
// A new shared buffer of the given size, zero-filled.
SharedBuffer MakeSharedBuffer(std::size_t size);

// A heap copy of a byte range, shared by reference count. Encoded messages,
// received datagrams and media packets travel in it; media code rewrites
// packet bytes in place, so the bytes are writable through the handle.
class ByteBuffer {
 public:
  // Lets only the two functions above place the bytes right behind the
  // buffer's own allocation: a media packet then costs one allocation, not two.
  class Key {
    Key() = default;
    friend SharedBuffer CopyToSharedBuffer(const void* data, std::size_t size);
    friend SharedBuffer MakeSharedBuffer(std::size_t size);
  };

  ByteBuffer() = default;
  explicit ByteBuffer(std::size_t size) : owned_(size), data_(owned_.data()), size_(size) {}
  ByteBuffer(const void* data, std::size_t size)
      : owned_(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size),
        data_(owned_.data()),
        size_(size) {}
  // Bytes at *bytes (read when constructing, after the storage was made),
  // copied from data or zero-filled when data is null.
  ByteBuffer(Key, uint8_t* const* bytes, const void* data, std::size_t size);
  // A copy owns its bytes.
  ByteBuffer(const ByteBuffer& other) : ByteBuffer(other.data_, other.size_) {}
  ByteBuffer& operator=(const ByteBuffer& other);

  uint8_t* data() const { return size_ == 0 ? nullptr : data_; }
  std::size_t size() const { return size_; }

 private:
  std::vector<uint8_t> owned_;  // empty when the bytes sit behind the buffer
  uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// The bytes (null when empty or absent) and the size (0 when empty or absent).
uint8_t* GetBufferData(const SharedBuffer& buffer);
std::size_t GetBufferSize(const SharedBuffer& buffer);
