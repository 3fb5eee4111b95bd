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

std::size_t ReceiveDatagrams(std::uintptr_t socket, IncomingDatagram* slots, std::size_t count, int& error) {
  error = 0;
  if (count == 0) return 0;
  // Winsock takes one datagram per call.
  IncomingDatagram& slot = slots[0];
  int addressSize = static_cast<int>(slot.addressCapacity);
  const int received = ::recvfrom(static_cast<SOCKET>(socket), static_cast<char*>(slot.buffer),
                                  static_cast<int>(slot.capacity), 0, static_cast<sockaddr*>(slot.address), &addressSize);
  if (received == SOCKET_ERROR) {
    error = ::WSAGetLastError();
    return 0;
  }
  slot.size = static_cast<std::size_t>(received);
  slot.addressSize = static_cast<std::size_t>(addressSize);
  return 1;
}

std::optional<int64_t> LastDatagramArrivalNs(std::uintptr_t) { return std::nullopt; }

}  // namespace platform
