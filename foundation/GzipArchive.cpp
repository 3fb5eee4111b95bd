/*
 * Compresses one file into a gzip archive with zlib, reading and deflating it in 4096-octet
 * chunks. Deflater owns the z_stream and writes each chunk's output straight to the archive.
 * Compress runs the read-and-feed loop and returns the first failure as an error code, clearing
 * errno before each step so that LastError reports that step's cause. WriteGzipArchive turns
 * exceptions into io_error and removes an archive it created when anything failed.
 */
#include "foundation/GzipArchive.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <vector>

namespace Orx::Common {

namespace {

// 15 is deflate's largest window; adding 16 makes zlib write a gzip header and trailer instead of
// the zlib ones.
constexpr int kGzipWindowBits = 15 + 16;  // 16 asks zlib for the gzip wrapper
constexpr int kMemoryLevel = 8;
constexpr std::size_t kChunk = 4096;

class Deflater {
 public:
  Deflater() { ok_ = deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kMemoryLevel,
                                  Z_DEFAULT_STRATEGY) == Z_OK; }
  ~Deflater() {
    // deflateEnd runs only after deflateInit2 succeeded.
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
      // Without finish, a pass that leaves output space means all input was taken. With finish,
      // the loop runs until zlib reports the stream's end.
      if (finish ? rc == Z_STREAM_END : stream_.avail_out != 0) return true;
    }
  }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

// The reason of the stream step that just failed: the system's error of
// the failed call when it left one.
std::error_code LastError() {
  return std::error_code(errno != 0 ? errno : EIO, std::generic_category());
}

std::error_code Compress(const std::filesystem::path& source, const std::filesystem::path& archive, bool& created,
                         uint64_t& octetsRead) {
  errno = 0;
  std::ifstream in(source, std::ios::binary);
  if (!in.is_open()) return LastError();
  errno = 0;
  std::ofstream out(archive, std::ios::binary | std::ios::trunc);
  if (!out.is_open()) return LastError();
  // Set only once the archive was opened and truncated, so a failed open of the archive removes
  // nothing.
  created = true;
  Deflater deflater;
  if (!deflater.ok()) return std::make_error_code(std::errc::not_enough_memory);
  std::vector<char> chunk(kChunk);
  for (;;) {
    errno = 0;
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const std::size_t got = static_cast<std::size_t>(in.gcount());
    if (in.bad()) return LastError();
    octetsRead += got;
    // A short or empty read marks the last chunk. A file of exactly 8192 octets ends with a read
    // of 0, which is still fed with finish so the trailer is written.
    const bool last = !in;
    errno = 0;
    if (!deflater.Feed(chunk.data(), got, last, out)) return LastError();
    if (last) break;
  }
  errno = 0;
  out.close();
  if (out.fail()) return LastError();
  return {};
}

}  // namespace

bool WriteGzipArchive(const std::filesystem::path& source, const std::filesystem::path& archive,
                      std::error_code* error, uint64_t* octetsRead) {
  std::error_code failure;
  bool created = false;
  uint64_t read = 0;
  try {
    failure = Compress(source, archive, created, read);
    if (octetsRead != nullptr) *octetsRead = read;
  } catch (...) {
    // After an exception, such as a failed allocation, octetsRead is left unset.
    failure = std::make_error_code(std::errc::io_error);
  }
  if (!failure) return true;
  if (created) {
    std::error_code ec;
    std::filesystem::remove(archive, ec);
  }
  if (error != nullptr) *error = failure;
  return false;
}

}  // namespace Orx::Common
