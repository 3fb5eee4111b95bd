// winsock2.h must come before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <mutex>
#include <set>

#include "platform/Platform.h"

namespace platform {

namespace {

// Sockets whose receive was interrupted while (or before) a thread waited in
// WaitUntilReadable; the waiting thread takes its socket out.
std::mutex g_interruptedMutex;
std::set<SOCKET> g_interrupted;

bool TakeInterrupted(SOCKET s) {
  std::lock_guard<std::mutex> lock(g_interruptedMutex);
  return g_interrupted.erase(s) != 0;
}

// How long one wait for readability lasts before the socket is looked at
// directly: the longest a datagram waits on a socket that wine no longer
// reports as readable.
constexpr INT kReadableCheckMs = 50;

}  // namespace

void InterruptSocketReceive(std::uintptr_t socket) {
  const auto s = static_cast<SOCKET>(socket);
  if (RunsUnderWine()) {
    std::lock_guard<std::mutex> lock(g_interruptedMutex);
    g_interrupted.insert(s);
  }
  ::shutdown(s, SD_BOTH);
  // A blocking receive is an overlapped request inside Winsock; cancelling
  // the socket's I/O ends it with an error, also on an unconnected socket
  // where shutdown does nothing.
  ::CancelIoEx(reinterpret_cast<HANDLE>(s), nullptr);
}

void WaitUntilReadable(std::uintptr_t socket) {
  // Under wine a port-unreachable report on a connected UDP socket leaves the
  // socket out of wine's own readiness checks for good: a blocking receive,
  // select or WSAPoll started then never ends, although datagrams keep
  // arriving. Asking how many bytes wait still reads the socket itself, so
  // the wait is cut into short polls with that question in between. Windows
  // itself keeps such a socket usable, so there the blocking receive waits
  // alone and an idle socket costs no wake-ups.
  if (!RunsUnderWine()) return;
  const auto s = static_cast<SOCKET>(socket);
  for (;;) {
    if (TakeInterrupted(s)) return;
    u_long waiting = 0;
    if (::ioctlsocket(s, FIONREAD, &waiting) == SOCKET_ERROR || waiting > 0) return;
    WSAPOLLFD entry{};
    entry.fd = s;
    entry.events = POLLRDNORM;
    const int ready = ::WSAPoll(&entry, 1, kReadableCheckMs);
    if (ready == SOCKET_ERROR || (ready > 0 && (entry.revents & (POLLRDNORM | POLLNVAL)) != 0)) return;
    // An error or hang-up only: the bytes decide, without spinning.
    if (ready > 0) ::Sleep(kReadableCheckMs);
  }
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

std::vector<HostAddress> HostAddresses() {
  std::vector<HostAddress> found;
  const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return found;
  INTERFACE_INFO interfaces[64];
  DWORD bytes = 0;
  if (::WSAIoctl(s, SIO_GET_INTERFACE_LIST, nullptr, 0, interfaces, sizeof interfaces, &bytes, nullptr, nullptr) ==
      0) {
    for (DWORD i = 0; i < bytes / sizeof(INTERFACE_INFO); ++i) {
      const INTERFACE_INFO& entry = interfaces[i];
      if (!(entry.iiFlags & IFF_UP) || entry.iiAddress.Address.sa_family != AF_INET) continue;
      HostAddress host;
      host.address = ntohl(entry.iiAddress.AddressIn.sin_addr.s_addr);
      host.netmask = ntohl(entry.iiNetmask.AddressIn.sin_addr.s_addr);
      // Windows reports the limited broadcast here; an interface broadcasts
      // to its network's directed broadcast address.
      if ((entry.iiFlags & IFF_BROADCAST) && !(entry.iiFlags & IFF_LOOPBACK))
        host.broadcast = host.address | ~host.netmask;
      found.push_back(host);
    }
  }
  ::closesocket(s);
  return found;
}

}  // namespace platform
