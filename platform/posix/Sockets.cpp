#include <netinet/in.h>
#include <sys/socket.h>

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

}  // namespace platform
