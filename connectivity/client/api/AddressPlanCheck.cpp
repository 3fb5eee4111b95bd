/*
 * Decides whether a repeater started with a given ip and device id can work on this host, and
 * returns an error text naming what to change. It first looks for the repeater's plan address
 * among the host's addresses, then checks that the interface there broadcasts to the site
 * broadcast. Failing that, it checks whether the start ip itself is a host address, which selects
 * one of two messages. An empty result means either no fault or nothing that can be told.
 */
#include "connectivity/client/api/AddressPlanCheck.h"

#include <algorithm>
#include <cstdio>

#include "connectivity/client/socket/SocketLog.h"

namespace Orx::Zyl {

namespace {

constexpr bool IsLoopback(uint32_t address) { return (address >> 24) == 127; }

// A linear search. The returned pointer points into host and stays valid only as long as that
// vector does.
const platform::HostAddress* Find(const std::vector<platform::HostAddress>& host, uint32_t address) {
  const auto found = std::find_if(host.begin(), host.end(), [&](const auto& a) { return a.address == address; });
  return found == host.end() ? nullptr : &*found;
}

}  // namespace

std::string RepeaterAddressFault(uint32_t ip, DeviceId id, const std::vector<platform::HostAddress>& host) {
  if (ip == 0 || IsLoopback(ip) || host.empty()) return {};
  const uint32_t plan = RepeaterAddress(ip, id);
  const uint32_t offset = plan - ip;  // 3 x peer id + 21 + redundancy bit
  const DottedAddress started(ip), planned(plan);
  // snprintf cuts a longer text at 511 characters and always ends it with a terminator.
  char text[512];
  const platform::HostAddress* at = Find(host, plan);
  if (at != nullptr) {
    // The repeater lives at its plan address and that interface reaches the site broadcast, so
    // there is no fault.
    if (at->broadcast == kSiteBroadcastAddress) return {};
    const DottedAddress broadcast(at->broadcast);
    std::snprintf(text, sizeof text,
                  "this repeater lives at %s, whose interface broadcasts to %s, not to the site broadcast "
                  "25.255.255.255 by which a site's repeaters hear each other: give the site's repeaters "
                  "addresses in 25.0.0.0/8 (netmask 255.0.0.0, broadcast 25.255.255.255) on one segment",
                  planned.c_str(), at->broadcast != 0 ? broadcast.c_str() : "no broadcast address");
    return text;
  }
  if (Find(host, ip) != nullptr) {
    // Started with an address of its own host: where would it have to be?
    const DottedAddress site(ip - offset);
    std::snprintf(text, sizeof text,
                  "this repeater is started with ip %s, an address of this host, but its site's address plan "
                  "puts device %u at %s (ip + 3 x peer id + 21 + redundancy bit), which is not: start every "
                  "repeater of the site with the site's address (ip=%s puts this one at %s), or give this host "
                  "the address %s",
                  started.c_str(), id, planned.c_str(), site.c_str(), started.c_str(), planned.c_str());
    return text;
  }
  // Neither the plan address nor the start ip belongs to this host.
  std::snprintf(text, sizeof text,
                "its site's address plan puts device %u at %s (ip %s + 3 x peer id + 21 + redundancy bit), and "
                "neither that nor %s is an address of this host: give this host the address %s, or start the "
                "repeater with its site's address",
                id, planned.c_str(), started.c_str(), started.c_str(), planned.c_str());
  return text;
}

}  // namespace Orx::Zyl
