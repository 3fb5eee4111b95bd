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

std::size_t SendDatagrams(std::uintptr_t socket, const OutgoingDatagram* datagrams, std::size_t count) {
  // Winsock sends one datagram per call.
  for (std::size_t i = 0; i < count; ++i) {
    const OutgoingDatagram& d = datagrams[i];
    const int sent = ::sendto(static_cast<SOCKET>(socket), static_cast<const char*>(d.data), static_cast<int>(d.size), 0,
                              static_cast<const sockaddr*>(d.address), static_cast<int>(d.addressSize));
    if (sent == SOCKET_ERROR) return i;
  }
  return count;
}

std::optional<int64_t> LastDatagramArrivalNs(std::uintptr_t) { return std::nullopt; }

}  // namespace platform
