#pragma once
// Stand-in node of the radio network for the connectivity client's tests:
// sends files as datagrams and prints the datagrams it receives.

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace Orx::Tools {

// Sends each file's bytes as one datagram to host:port, in order. False,
// with the reason in error, when a file cannot be read or a send fails.
bool SendFiles(const std::string& host, uint16_t port, const std::vector<std::string>& files, std::string& error);

// One received datagram as zylpeer prints it: "<address>:<port> <hex>".
std::string DescribeDatagram(const std::string& address, uint16_t port, const uint8_t* data, std::size_t size);

}  // namespace Orx::Tools
