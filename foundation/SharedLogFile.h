#pragma once
// One log file that several processes may append to at once (a second
// instance of a service started by hand, two systems with one key), and
// that one of them at a time archives once it is full.
//
// Each writer holds the file it writes with a shared lock. The one that
// archives a full file first claims it alone, renames it aside, so that the
// others find a new file at the path at their next look, and waits until
// they have let the old one go before it compresses it: no line goes into
// it after its archive is made. A writer that was not waited for learns so
// at its next look and counts the lines it wrote since the look before as
// possibly lost; so does one whose file was removed.
//
// An object is one writer's hold on the file; it is used by one thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/Platform.h"

namespace Orx::Common {

class SharedLogFile {
 public:
  // A writer lets go at its next look, 250 ms of its records after the
  // rename; one that has not 2 s later is idle (or stuck), and the archive
  // is made without it.
  static constexpr auto kWritersLeave = std::chrono::seconds(2);
  // A file set aside is named <stem><kAsideInfix><process id>_<n><extension>.
  static constexpr const char* kAsideInfix = "_archiving_";

  SharedLogFile() = default;
  ~SharedLogFile() { Close(); }
  SharedLogFile(const SharedLogFile&) = delete;
  SharedLogFile& operator=(const SharedLogFile&) = delete;

  // Opens the file at the path for appending, created when missing, and
  // holds it. A new file (or one left empty by a header that could not be
  // written) gets the header first, from one writer only. False, with the
  // reason, when it could not be opened or held.
  bool Open(const std::filesystem::path& path, std::string_view header, std::error_code& error);
  bool IsOpen() const { return file_ != nullptr; }
  const std::filesystem::path& Path() const { return path_; }
  // Lets go of the file and every lock on it.
  void Close();

  // Appends the bytes in one write: all of them, or none (the part a full
  // disk took is cut off again). False with the reason.
  bool Append(const char* data, std::size_t size, std::error_code& error);
  // The file's size as last read, plus what this writer appended since.
  uint64_t Size() const { return size_; }

  // Reads the status at the path: true when it still names the open file
  // (the size is then read from it); otherwise the file is let go (another
  // writer archived it, or it was removed) and the next open takes the
  // file at the path.
  bool Look();
  // The lines counted as possibly lost since the last call.
  uint64_t TakeMayBeLost();

  // Claims the file for archiving. False when another writer archives it,
  // or when the path no longer names it (the file is then let go).
  bool ClaimArchiving();
  // Gives a claim up without archiving; nothing once the file was let go.
  void ReleaseArchiving();
  // Renames the claimed file to a name of this writer's own beside it; the
  // other writers find a new file at the path at their next look. Nothing
  // when it cannot be renamed (another program holds it without letting
  // it be renamed, on Windows; a folder that cannot be written).
  std::optional<std::filesystem::path> SetAside();
  // After SetAside: waits until the other writers have let the file go.
  // False when one has not within kWritersLeave; each writer that still
  // holds it then counts its lines since its last look as possibly lost.
  bool AwaitOtherWriters();

 private:
  // Lets go of a file that the path no longer names, counting the lines
  // that may be lost with it.
  void Leave();
  bool WriteHeaderIfNew(std::string_view header, std::error_code& error);

  std::FILE* file_ = nullptr;
  std::filesystem::path path_;
  platform::FileIdentity identity_;  // of the open file
  uint64_t size_ = 0;
  uint64_t linesSinceLook_ = 0;  // appended since the path was last seen to name the file
  uint64_t mayBeLost_ = 0;       // not yet taken
  uint64_t asideCount_ = 0;
};

}  // namespace Orx::Common
