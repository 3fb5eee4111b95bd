#include "framework/IServe.h"

// Copies the service id's bytes into a vector, in the id's own order.
std::vector<uint8_t> IServe::GetServiceIdBytes() const {
  const boost::uuids::uuid& id = GetServiceId();
  return std::vector<uint8_t>(id.begin(), id.end());
}
