#include "foundation/SharedBuffer.h"

SharedBuffer CopyToSharedBuffer(const void* data, std::size_t size) {
  if (data == nullptr || size == 0) return std::make_shared<const ByteBuffer>();
  return std::make_shared<const ByteBuffer>(data, size);
}

SharedBuffer MakeSharedBuffer(std::size_t size) { return std::make_shared<const ByteBuffer>(size); }

uint8_t* GetBufferData(const SharedBuffer& buffer) { return buffer ? buffer->data() : nullptr; }

std::size_t GetBufferSize(const SharedBuffer& buffer) { return buffer ? buffer->size() : 0; }
