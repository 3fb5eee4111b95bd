// The reasons of the file functions that are the same on every system.

#include <string>
#include <system_error>

#include "platform/Platform.h"

namespace platform {

namespace {

class FileCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "orx.file"; }
  std::string message(int) const override { return "not a regular file (a pipe, a device or a socket)"; }
};

}  // namespace

std::error_code NotRegularFileError() {
  static const FileCategory category;
  return std::error_code(1, category);
}

}  // namespace platform
