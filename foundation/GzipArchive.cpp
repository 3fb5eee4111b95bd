#include "foundation/GzipArchive.h"

#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <system_error>
#include <vector>

namespace Orx::Common {

namespace {

constexpr int kGzipWindowBits = 15 + 16;  // 16 asks zlib for the gzip wrapper
constexpr int kMemoryLevel = 8;
constexpr std::size_t kChunk = 4096;

class Deflater {
 public:
  Deflater() { ok_ = deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kMemoryLevel,
                                  Z_DEFAULT_STRATEGY) == Z_OK; }
  ~Deflater() {
    if (ok_) deflateEnd(&stream_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  bool ok() const { return ok_; }

  // Feeds bytes (finish: the last call) and writes what comes out.
  bool Feed(const char* data, std::size_t size, bool finish, std::ofstream& out) {
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    stream_.avail_in = static_cast<uInt>(size);
    unsigned char buffer[kChunk];
    for (;;) {
      stream_.next_out = buffer;
      stream_.avail_out = sizeof buffer;
      const int rc = deflate(&stream_, finish ? Z_FINISH : Z_NO_FLUSH);
      if (rc == Z_STREAM_ERROR) return false;
      const std::size_t produced = sizeof buffer - stream_.avail_out;
      if (produced > 0 && !out.write(reinterpret_cast<const char*>(buffer), static_cast<std::streamsize>(produced)))
        return false;
      if (finish ? rc == Z_STREAM_END : stream_.avail_out != 0) return true;
    }
  }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

bool Compress(const std::filesystem::path& source, const std::filesystem::path& archive, bool& created) {
  std::ifstream in(source, std::ios::binary);
  if (!in.is_open()) return false;
  std::ofstream out(archive, std::ios::binary | std::ios::trunc);
  if (!out.is_open()) return false;
  created = true;
  Deflater deflater;
  if (!deflater.ok()) return false;
  std::vector<char> chunk(kChunk);
  for (;;) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const std::size_t got = static_cast<std::size_t>(in.gcount());
    if (in.bad()) return false;
    const bool last = !in;
    if (!deflater.Feed(chunk.data(), got, last, out)) return false;
    if (last) break;
  }
  out.close();
  return !out.fail();
}

}  // namespace

bool WriteGzipArchive(const std::filesystem::path& source, const std::filesystem::path& archive) {
  bool ok = false;
  bool created = false;
  try {
    ok = Compress(source, archive, created);
  } catch (...) {
    ok = false;
  }
  if (!ok && created) {
    std::error_code ec;
    std::filesystem::remove(archive, ec);
  }
  return ok;
}

}  // namespace Orx::Common
