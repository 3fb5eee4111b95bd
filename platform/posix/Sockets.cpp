#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <cerrno>

#include "platform/Platform.h"

namespace platform {

void InterruptSocketReceive(std::uintptr_t socket) {
  // Also on an unconnected UDP socket, where it reports ENOTCONN but still
  // ends the receive (which then returns 0 bytes).
  ::shutdown(static_cast<int>(socket), SHUT_RDWR);
}

void LimitMulticastToJoinedGroups(std::uintptr_t socket) {
#ifdef IP_MULTICAST_ALL
  int off = 0;
  ::setsockopt(static_cast<int>(socket), IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off);
#else
  (void)socket;
#endif
}

std::size_t SendDatagrams(std::uintptr_t socket, const OutgoingDatagram* datagrams, std::size_t count) {
  constexpr std::size_t kPerCall = 64;
  mmsghdr messages[kPerCall];
  iovec parts[kPerCall];
  std::size_t done = 0;
  while (done < count) {
    const std::size_t n = std::min(kPerCall, count - done);
    for (std::size_t i = 0; i < n; ++i) {
      const OutgoingDatagram& d = datagrams[done + i];
      parts[i] = iovec{const_cast<void*>(d.data), d.size};
      messages[i] = mmsghdr{};
      messages[i].msg_hdr.msg_name = const_cast<void*>(d.address);
      messages[i].msg_hdr.msg_namelen = static_cast<socklen_t>(d.addressSize);
      messages[i].msg_hdr.msg_iov = &parts[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    int sent;
    do {
      sent = ::sendmmsg(static_cast<int>(socket), messages, static_cast<unsigned>(n), 0);
    } while (sent < 0 && errno == EINTR);
    if (sent <= 0) return done;
    done += static_cast<std::size_t>(sent);
    // Fewer than asked: the next one failed (the error itself is not kept).
    if (static_cast<std::size_t>(sent) < n) return done;
  }
  return done;
}

std::size_t ReceiveDatagrams(std::uintptr_t socket, IncomingDatagram* slots, std::size_t count, int& error) {
  constexpr std::size_t kPerCall = 64;
  mmsghdr messages[kPerCall];
  iovec parts[kPerCall];
  const std::size_t n = std::min(kPerCall, count);
  for (std::size_t i = 0; i < n; ++i) {
    parts[i] = iovec{slots[i].buffer, slots[i].capacity};
    messages[i] = mmsghdr{};
    messages[i].msg_hdr.msg_name = slots[i].address;
    messages[i].msg_hdr.msg_namelen = static_cast<socklen_t>(slots[i].addressCapacity);
    messages[i].msg_hdr.msg_iov = &parts[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  int received;
  do {
    // MSG_WAITFORONE: block for the first only, then take what is waiting.
    received = ::recvmmsg(static_cast<int>(socket), messages, static_cast<unsigned>(n), MSG_WAITFORONE, nullptr);
  } while (received < 0 && errno == EINTR);
  if (received < 0) {
    error = errno;
    return 0;
  }
  error = 0;
  for (int i = 0; i < received; ++i) {
    slots[i].size = messages[i].msg_len;
    slots[i].addressSize = messages[i].msg_hdr.msg_namelen;
  }
  return static_cast<std::size_t>(received);
}

std::optional<int64_t> LastDatagramArrivalNs(std::uintptr_t socket) {
  timespec stamp{};
  if (::ioctl(static_cast<int>(socket), SIOCGSTAMPNS, &stamp) != 0) return std::nullopt;
  return int64_t(stamp.tv_sec) * 1000000000 + stamp.tv_nsec;
}

}  // namespace platform
