#pragma once

#include <cstdint>
#include <ostream>

namespace Orx::Streaming {

// Which side of the bridge a connection manager serves; fixed per bridge by
// the order of the two configured systems.
enum ServerSide : uint32_t {
  ServerSide_LHS = 0,
  ServerSide_RHS = 1,
};

// "LHS", "RHS"; any other value as "ServerSide(n)".
std::ostream& operator<<(std::ostream& os, ServerSide side);

}  // namespace Orx::Streaming
