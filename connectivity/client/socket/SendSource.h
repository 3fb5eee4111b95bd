#pragma once
// Which address a node's datagrams leave from. Its socket is bound to the
// wildcard address (a socket bound to one address hears neither the site
// broadcast nor its own host's loopback), so without a choice each datagram
// would leave from whatever address the host's routing picks for its
// destination; on a host with several addresses that need not be the one
// the node's peers know it by, and their doors would refuse it.
//
// The rule: a datagram leaves from the node's own address (the one its row
// or its site's plan gives it) when that is an address of the host, off
// loopback, and the destination is off loopback; otherwise from where the
// routing picks, as it always did. Sends to the host's own loopback (the
// node's role functions and routing service) are answered by their own
// rules about 127.0.0.1, and a node that lives on loopback has nothing to
// choose. Decided once, from the host's addresses at the start: an address
// that goes away later is refused by the system at the send, which then
// goes out plainly.

#include <cstdint>
#include <vector>

#include "platform/Platform.h"

namespace Orx::Zyl {

class SendSource {
 public:
  // Every datagram from where the routing picks.
  SendSource() = default;
  // own: the node's address (host order); host: the host's addresses.
  SendSource(uint32_t own, const std::vector<platform::HostAddress>& host);

  // The address a datagram to the destination leaves from; 0: where the
  // host's routing picks.
  uint32_t For(uint32_t destination) const { return IsLoopback(destination) ? 0 : m_source; }

  // The address chosen for datagrams off loopback; 0: none.
  uint32_t Address() const { return m_source; }

  static constexpr bool IsLoopback(uint32_t address) { return (address >> 24) == 127; }

 private:
  uint32_t m_source = 0;
};

}  // namespace Orx::Zyl
