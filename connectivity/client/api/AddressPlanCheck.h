#pragma once
// Whether a repeater can take part in its site where it is started. A site's
// repeaters are started with the site's address; each lives at the address
// the site's address plan derives from it and its id (the repeater address),
// and they hear each other only by the site broadcast to 25.255.255.255 on
// the segment they share. A repeater that does not live at its plan address,
// or whose interface there does not broadcast to the site broadcast, would
// run with its site refusing it (or never hearing it) every period; it says
// so once, at its start, and does not start.

#include <cstdint>
#include <string>
#include <vector>

#include "connectivity/client/routing/DeviceId.h"
#include "platform/Platform.h"

namespace Orx::Zyl {

// The site broadcast: where a repeater sends its rows and its site's list.
constexpr uint32_t kSiteBroadcastAddress = 0x19FFFFFFu;  // 25.255.255.255

// Why a repeater started with ip (the launcher's) and the id cannot take part
// in its site on a host of these addresses: the text of a start's Error,
// naming what to change; empty when it can, or when nothing can be told (a
// repeater on loopback, whose site runs on this one host, no ip, or a host
// whose addresses the system does not give).
std::string RepeaterAddressFault(uint32_t ip, DeviceId id, const std::vector<platform::HostAddress>& host);

}  // namespace Orx::Zyl
