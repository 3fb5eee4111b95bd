/*
 * Names a ServerSide in log text; a value outside both cases leaves the switch and prints its
 * number.
 */
#include "streaming/ServerSide.h"

namespace Orx::Streaming {

std::ostream& operator<<(std::ostream& os, ServerSide side) {
  switch (side) {
    case ServerSide_LHS:
      return os << "LHS";
    case ServerSide_RHS:
      return os << "RHS";
  }
  return os << "ServerSide(" << static_cast<uint32_t>(side) << ")";
}

}  // namespace Orx::Streaming
