// winsock2.h must come before windows.h.
#include <winsock2.h>
#include <windows.h>

#include "platform/Platform.h"

namespace platform {

void InterruptSocketReceive(std::uintptr_t socket) {
  const auto s = static_cast<SOCKET>(socket);
  ::shutdown(s, SD_BOTH);
  // A blocking receive is an overlapped request inside Winsock; cancelling
  // the socket's I/O ends it with an error, also on an unconnected socket
  // where shutdown does nothing.
  ::CancelIoEx(reinterpret_cast<HANDLE>(s), nullptr);
}

void LimitMulticastToJoinedGroups(std::uintptr_t) {}

}  // namespace platform
