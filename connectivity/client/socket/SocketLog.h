#pragma once
// The socket layer's diagnostics: one printf-style line on standard output,
// flushed at once.

#include <cstddef>
#include <cstdint>

namespace Orx::Zyl {

// Checked as the C99 printf that formats it: under mingw gcc's plain printf
// archetype is Microsoft's, which knows no %zu, while the build's printf is
// the C99 one there too (__USE_MINGW_ANSI_STDIO), so gcc checks gnu_printf;
// clang knows only printf, which is the C99 one wherever it builds this.
#if defined(__clang__)
void SocketLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
#else
void SocketLog(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
#endif

// A reader of the lines in place of standard output (null: standard output
// again). It is called on the thread that writes the line, with the line
// without its end; a test owns it, so that it can tell which thread wrote
// what and wait for a line rather than race the threads that print.
using SocketLogSink = void (*)(const char* line, std::size_t length);
void SetSocketLogSink(SocketLogSink sink);

// An IPv4 address (host order) as dotted decimal, for a line's %s:
// SocketLog("... %s ...", DottedAddress(ip).c_str()).
class DottedAddress {
 public:
  explicit DottedAddress(uint32_t address);
  const char* c_str() const { return m_text; }

 private:
  char m_text[16];
};

}  // namespace Orx::Zyl
