#pragma once
// The socket layer's diagnostics: one printf-style line on standard output,
// flushed at once.

#include <cstdint>

namespace Orx::Zyl {

void SocketLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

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
