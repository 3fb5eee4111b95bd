#pragma once
// The socket layer's diagnostics: one printf-style line on standard output,
// flushed at once.

namespace Orx::Zyl {

void SocketLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace Orx::Zyl
