/*
 * Picks the node's address as send source only when it is nonzero, off loopback and held by the
 * host; otherwise 0.
 */
#include "connectivity/client/socket/SendSource.h"

#include <algorithm>

namespace Orx::Zyl {

SendSource::SendSource(uint32_t own, const std::vector<platform::HostAddress>& host) {
  const bool held = std::any_of(host.begin(), host.end(), [&](const auto& a) { return a.address == own; });
  if (own != 0 && !IsLoopback(own) && held) m_source = own;
}

}  // namespace Orx::Zyl
