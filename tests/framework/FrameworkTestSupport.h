#pragma once

#include <boost/uuid/uuid.hpp>

#include <cstdint>

namespace orx_test {

// A fixed service id made of the bytes seed, seed + 1, ... (tests need no
// random ids, and the Windows build has no random source linked for them).
inline boost::uuids::uuid MakeId(uint8_t seed) {
  boost::uuids::uuid id{};
  for (uint8_t& byte : id) byte = seed++;
  return id;
}

}  // namespace orx_test
