/*
 * Checks the SharedBuffer helpers. Buffers made at a size come back zero-filled and writable to
 * their last byte. Copies do not change when their source or each other changes. Every empty or
 * null buffer reports a null data pointer and a size of zero. The tests read bytes through the
 * free functions GetBufferData and GetBufferSize, which they also call on null handles.
 */
#include "foundation/SharedBuffer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

// Copies the buffer's bytes into a vector so that whole contents compare in one EXPECT_EQ; an
// empty buffer gives an empty vector.
std::vector<uint8_t> Bytes(const SharedBuffer& b) {
  return std::vector<uint8_t>(GetBufferData(b), GetBufferData(b) + GetBufferSize(b));
}

}  // namespace

TEST(SharedBufferTest, MadeBuffersAreZeroFilledAndWritableToTheirEnd) {
  // The sizes cover a single byte, an odd length and a 64 KiB block.
  for (std::size_t size : {std::size_t{1}, std::size_t{67}, std::size_t{65536}}) {
    SCOPED_TRACE(size);
    const SharedBuffer b = MakeSharedBuffer(size);
    ASSERT_EQ(GetBufferSize(b), size);
    EXPECT_EQ(Bytes(b), std::vector<uint8_t>(size, 0));
    // Every byte is writable through the shared handle (the sanitizer build
    // catches a write past the allocation).
    for (std::size_t i = 0; i < size; ++i) GetBufferData(b)[i] = static_cast<uint8_t>(i);
    // For size 65536 the last value written is 65535 cast to uint8_t, which is 255.
    EXPECT_EQ(GetBufferData(b)[size - 1], static_cast<uint8_t>(size - 1));
  }
}

TEST(SharedBufferTest, CopiesHoldTheBytesAndAreIndependent) {
  std::vector<uint8_t> source(52);
  std::iota(source.begin(), source.end(), uint8_t{1});
  const SharedBuffer copy = CopyToSharedBuffer(source.data(), source.size());
  // The copy was taken before this write, so its byte 0 must still be 1.
  source[0] = 99;
  ASSERT_EQ(GetBufferSize(copy), 52u);
  // std::iota starting at 1 fills the values 1 to 52, so index 51 holds 52.
  EXPECT_EQ(GetBufferData(copy)[0], 1);
  EXPECT_EQ(GetBufferData(copy)[51], 52);

  // A ByteBuffer copied by value owns its bytes too.
  ByteBuffer byValue = *copy;
  // byValue was taken before this write and keeps 2; assigned is taken after it and sees 77.
  GetBufferData(copy)[1] = 77;
  EXPECT_EQ(byValue.data()[1], 2);
  ByteBuffer assigned;
  assigned = *copy;
  EXPECT_EQ(assigned.size(), 52u);
  EXPECT_EQ(assigned.data()[1], 77);
  // Different data pointers show that assignment gave the ByteBuffer storage of its own.
  EXPECT_NE(assigned.data(), copy->data());
}

TEST(SharedBufferTest, EmptyAndAbsentBuffersHaveNoBytes) {
  struct Case {
    const char* name;
    SharedBuffer buffer;
  };
  const uint8_t byte = 5;
  const Case cases[] = {
      {"made empty", MakeSharedBuffer(0)},
      {"copied from nothing", CopyToSharedBuffer(nullptr, 3)},
      {"copied zero bytes", CopyToSharedBuffer(&byte, 0)},
      {"absent", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GetBufferData(c.buffer), nullptr);
    EXPECT_EQ(GetBufferSize(c.buffer), 0u);
    // Only non-null handles are dereferenced; the absent case is checked through the free
    // functions alone.
    if (c.buffer) {
      EXPECT_EQ(c.buffer->size(), 0u);
    }
  }
}
