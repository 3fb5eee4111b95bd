#pragma once
// A datagram handed straight to an owner's receive handler, as the service
// thread hands it what a socket received, from the address and port given.

#include <cstdint>
#include <vector>

#include "connectivity/client/socket/QasInterface.h"

namespace zyl_test {

inline void HandDatagram(Orx::Zyl::QASInterface& owner, std::vector<uint8_t> bytes, uint32_t from = 0,
                         uint16_t port = 0) {
  Orx::Zyl::QasRxBuffer buffer;
  buffer.srcAddr = from;
  buffer.srcPort = port;
  buffer.data = bytes.data();
  buffer.length = static_cast<uint32_t>(bytes.size());
  owner.OnDatagram(&buffer);
}

}  // namespace zyl_test
