#include "foundation/SharedLogFile.h"

#include <chrono>
#include <string>
#include <thread>

#include "platform/Process.h"

namespace Orx::Common {

namespace fs = std::filesystem;

namespace {

// The lock bytes (platform::TryLockFileByte) of the protocol.
enum LockByte : unsigned {
  kWritingLock = 0,    // shared by every writer that holds the file
  kArchivingLock = 1,  // the one writer that archives the file
  kUnwaitedLock = 2,   // an archiver that stopped waiting for the other writers
  kHeaderLock = 3,     // the writer that decides whether a new file gets its header
};
// Another writer holds the lock of a file for a moment only (between its
// open and its lock, or while it writes the header).
constexpr int kLockAttempts = 100;
constexpr auto kLockRetry = std::chrono::milliseconds(1);

}  // namespace

bool SharedLogFile::Open(const fs::path& path, std::string_view header, std::error_code& error) {
  Close();
  path_ = path;
  for (int attempt = 0;; ++attempt) {
    file_ = platform::OpenFileForAppendUnbuffered(path_, &error);
    if (file_ == nullptr) return false;
    if (platform::TryLockFileByte(file_, kWritingLock, false)) break;
    // Opened just as another writer archives it: the path names a new file
    // in a moment.
    Close();
    if (attempt == kLockAttempts) {
      error = std::make_error_code(std::errc::device_or_resource_busy);
      return false;
    }
    std::this_thread::sleep_for(kLockRetry);
  }
  const std::optional<platform::FileStatus> own = platform::StatusOfOpenFile(file_);
  if (!own) {
    error = std::make_error_code(std::errc::io_error);
    Close();
    return false;
  }
  identity_ = own->identity;
  linesSinceLook_ = 0;
  if (!WriteHeaderIfNew(header, error)) {
    Close();
    return false;
  }
  return true;
}

void SharedLogFile::Close() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  linesSinceLook_ = 0;
}

// Two writers that open a new file at once: the first to take the lock
// writes the header, the other finds it there. The size is read under the
// lock; the file is new when it is empty.
bool SharedLogFile::WriteHeaderIfNew(std::string_view header, std::error_code& error) {
  bool locked = platform::TryLockFileByte(file_, kHeaderLock, true);
  for (int attempt = 0; !locked && attempt < kLockAttempts; ++attempt) {
    std::this_thread::sleep_for(kLockRetry);
    locked = platform::TryLockFileByte(file_, kHeaderLock, true);
  }
  const std::optional<platform::FileStatus> own = platform::StatusOfOpenFile(file_);
  bool written = true;
  if (!own) {
    error = std::make_error_code(std::errc::io_error);
    written = false;
  } else if (own->size != 0) {
    size_ = own->size;
  } else if ((written = platform::WriteUnbuffered(file_, header.data(), header.size(), &error))) {
    size_ = header.size();
  }
  if (locked) platform::UnlockFileByte(file_, kHeaderLock);
  return written;
}

bool SharedLogFile::Append(const char* data, std::size_t size, std::error_code& error) {
  if (!platform::WriteUnbuffered(file_, data, size, &error)) return false;
  size_ += size;
  ++linesSinceLook_;
  return true;
}

bool SharedLogFile::Look() {
  const std::optional<platform::FileStatus> atPath = platform::StatusOfPath(path_);
  if (atPath && atPath->identity == identity_) {
    size_ = atPath->size;
    linesSinceLook_ = 0;
    return true;
  }
  Leave();
  return false;
}

uint64_t SharedLogFile::TakeMayBeLost() {
  const uint64_t count = mayBeLost_;
  mayBeLost_ = 0;
  return count;
}

// Its lines are in its archive, unless it was compressed without waiting
// for this writer or removed.
void SharedLogFile::Leave() {
  if (linesSinceLook_ > 0) {
    const std::optional<platform::FileStatus> own = platform::StatusOfOpenFile(file_);
    const bool unwaited = !platform::TryLockFileByte(file_, kUnwaitedLock, false);
    if (!unwaited) platform::UnlockFileByte(file_, kUnwaitedLock);
    if (unwaited || !own || own->links == 0) mayBeLost_ += linesSinceLook_;
  }
  Close();
}

bool SharedLogFile::ClaimArchiving() {
  if (!platform::TryLockFileByte(file_, kArchivingLock, true)) return false;
  // Another writer may have archived it between the last look and the lock.
  const std::optional<platform::FileStatus> atPath = platform::StatusOfPath(path_);
  if (!atPath || atPath->identity != identity_) {
    Leave();
    return false;
  }
  size_ = atPath->size;
  return true;
}

void SharedLogFile::ReleaseArchiving() {
  if (file_ != nullptr) platform::UnlockFileByte(file_, kArchivingLock);
}

std::optional<fs::path> SharedLogFile::SetAside() {
  fs::path aside = path_.parent_path() / path_.stem();
  aside += kAsideInfix + std::to_string(platform::CurrentProcessId()) + "_" + std::to_string(++asideCount_);
  aside += path_.extension();
  if (!platform::RenameNoReplace(path_, aside)) return std::nullopt;
  return aside;
}

bool SharedLogFile::AwaitOtherWriters() {
  platform::UnlockFileByte(file_, kWritingLock);
  const auto deadline = std::chrono::steady_clock::now() + kWritersLeave;
  while (!platform::TryLockFileByte(file_, kWritingLock, true)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      platform::TryLockFileByte(file_, kUnwaitedLock, true);
      return false;
    }
    std::this_thread::sleep_for(kLockRetry);
  }
  return true;
}

}  // namespace Orx::Common
