/*
 * Formats each diagnostic line into a 512-byte buffer, then gives it to the installed sink or
 * writes it to standard output with a newline.
 */
#include "connectivity/client/socket/SocketLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace Orx::Zyl {

namespace {
std::atomic<SocketLogSink> g_sink{nullptr};
}  // namespace

void SetSocketLogSink(SocketLogSink sink) { g_sink.store(sink); }

void SocketLog(const char* format, ...) {
  char line[512];
  va_list arguments;
  va_start(arguments, format);
  // One byte short of the buffer, so the last byte stays free for the newline.
  const int length = std::vsnprintf(line, sizeof line - 1, format, arguments);
  va_end(arguments);
  if (length < 0) return;
  // For a cut line vsnprintf returns the full length, so a 600-character line keeps its first 510.
  const std::size_t size = static_cast<std::size_t>(length) < sizeof line - 1 ? length : sizeof line - 2;
  if (const SocketLogSink sink = g_sink.load()) {
    sink(line, size);
    return;
  }
  line[size] = '\n';
  // One write per line, so lines of different threads do not mix.
  std::fwrite(line, 1, size + 1, stdout);
  std::fflush(stdout);
}

DottedAddress::DottedAddress(uint32_t address) {
  std::snprintf(m_text, sizeof m_text, "%u.%u.%u.%u", address >> 24, (address >> 16) & 255u, (address >> 8) & 255u,
                address & 255u);
}

}  // namespace Orx::Zyl
