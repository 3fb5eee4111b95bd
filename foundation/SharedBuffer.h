#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// A heap copy of a byte range, shared by reference count. Encoded messages,
// received datagrams and media packets travel in it; media code rewrites
// packet bytes in place, so the bytes are writable through the handle.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  explicit ByteBuffer(std::size_t size) : bytes_(size) {}
  ByteBuffer(const void* data, std::size_t size)
      : bytes_(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size) {}

  uint8_t* data() const { return bytes_.empty() ? nullptr : const_cast<uint8_t*>(bytes_.data()); }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::vector<uint8_t> bytes_;
};

using SharedBuffer = std::shared_ptr<const ByteBuffer>;

// A new shared buffer holding a copy of the bytes (an empty one for size 0).
SharedBuffer CopyToSharedBuffer(const void* data, std::size_t size);
// A new shared buffer of the given size, zero-filled.
SharedBuffer MakeSharedBuffer(std::size_t size);

// The bytes (null when empty or absent) and the size (0 when empty or absent).
uint8_t* GetBufferData(const SharedBuffer& buffer);
std::size_t GetBufferSize(const SharedBuffer& buffer);
