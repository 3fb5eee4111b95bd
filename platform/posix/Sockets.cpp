/*
 * Linux socket helpers. They end a blocked receive by shutting the socket down, and keep multicast
 * delivery to the groups this socket joined. They send and receive datagrams in batches of up to
 * 64 per sendmmsg or recvmmsg call, read the kernel's arrival stamp of the last datagram, and list
 * the IPv4 addresses of the interfaces that are up.
 */
#include <ifaddrs.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <arpa/inet.h>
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

// Does nothing on this platform: it returns at once and leaves the waiting to the receive call
// itself.
void WaitUntilReadable(std::uintptr_t) {}

void LimitMulticastToJoinedGroups(std::uintptr_t socket) {
#ifdef IP_MULTICAST_ALL
  // With IP_MULTICAST_ALL off, the socket gets only the groups it joined itself, not every group
  // joined anywhere on the host for its port.
  int off = 0;
  ::setsockopt(static_cast<int>(socket), IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off);
#else
  (void)socket;
#endif
}

namespace {

// Datagrams per sendmmsg or recvmmsg call.
constexpr std::size_t kPerCall = 64;

// One entry of a sendmmsg or recvmmsg call: a single buffer and an address.
void Describe(mmsghdr& message, iovec& part, const void* data, std::size_t size, const void* address,
              std::size_t addressSize) {
  // The casts drop const only because mmsghdr and iovec take plain pointers; a send never writes
  // through them.
  part = iovec{const_cast<void*>(data), size};
  message = mmsghdr{};
  message.msg_hdr.msg_name = const_cast<void*>(address);
  message.msg_hdr.msg_namelen = static_cast<socklen_t>(addressSize);
  message.msg_hdr.msg_iov = &part;
  message.msg_hdr.msg_iovlen = 1;
}

}  // namespace

std::size_t SendDatagrams(std::uintptr_t socket, const OutgoingDatagram* datagrams, std::size_t count) {
  mmsghdr messages[kPerCall];
  iovec parts[kPerCall];
  std::size_t done = 0;
  while (done < count) {
    // Each pass fills at most 64 entries: 150 datagrams go as calls of 64, 64 and 22, as long as
    // each call sends all it was given.
    const std::size_t n = std::min(kPerCall, count - done);
    for (std::size_t i = 0; i < n; ++i) {
      const OutgoingDatagram& d = datagrams[done + i];
      Describe(messages[i], parts[i], d.data, d.size, d.address, d.addressSize);
    }
    int sent;
    do {
      sent = ::sendmmsg(static_cast<int>(socket), messages, static_cast<unsigned>(n), 0);
    } while (sent < 0 && errno == EINTR);
    // A failure other than EINTR, or a call that sent nothing, returns the count sent so far, so
    // the caller sees less than count.
    if (sent <= 0) return done;
    done += static_cast<std::size_t>(sent);
    // Fewer than asked: the next one failed (the error itself is not kept).
    if (static_cast<std::size_t>(sent) < n) return done;
  }
  return done;
}

std::size_t ReceiveDatagrams(std::uintptr_t socket, IncomingDatagram* slots, std::size_t count, int& error) {
  mmsghdr messages[kPerCall];
  iovec parts[kPerCall];
  // Only the first 64 slots are used per call; the slots beyond them stay untouched.
  const std::size_t n = std::min(kPerCall, count);
  for (std::size_t i = 0; i < n; ++i) {
    Describe(messages[i], parts[i], slots[i].buffer, slots[i].capacity, slots[i].address, slots[i].addressCapacity);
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
    // msg_len is the bytes stored for that datagram, and the kernel rewrites msg_namelen to the
    // sender address's real length.
    slots[i].size = messages[i].msg_len;
    slots[i].addressSize = messages[i].msg_hdr.msg_namelen;
  }
  return static_cast<std::size_t>(received);
}

std::optional<int64_t> LastDatagramArrivalNs(std::uintptr_t socket) {
  timespec stamp{};
  if (::ioctl(static_cast<int>(socket), SIOCGSTAMPNS, &stamp) != 0) return std::nullopt;
  // Seconds and nanoseconds are combined: 2 s and 5 ns give 2000000005.
  return int64_t(stamp.tv_sec) * 1000000000 + stamp.tv_nsec;
}

std::vector<HostAddress> HostAddresses() {
  std::vector<HostAddress> found;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return found;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // Skips entries without an address, those that are not IPv4, and interfaces that are down.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET || !(entry->ifa_flags & IFF_UP)) continue;
    const auto v4 = [](const sockaddr* address) {
      // Converted to host byte order; a missing address gives 0.
      return address == nullptr ? 0u : ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
    };
    HostAddress host;
    host.address = v4(entry->ifa_addr);
    host.netmask = v4(entry->ifa_netmask);
    // Set only for interfaces flagged for broadcast; otherwise broadcast keeps HostAddress's
    // default.
    if (entry->ifa_flags & IFF_BROADCAST) host.broadcast = v4(entry->ifa_broadaddr);
    found.push_back(host);
  }
  ::freeifaddrs(list);
  return found;
}

}  // namespace platform
