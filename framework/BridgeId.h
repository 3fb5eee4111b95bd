#pragma once
// The bridge id that a service writes into every message it sends: the
// configured "OrxId" or, when that is 0, the host's numerically largest
// private IPv4 address.

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <vector>

struct BridgeIdChoice {
  uint32_t bridgeId = 0;              // 0 when no private address was found
  std::vector<uint32_t> candidates;   // every private IPv4 address, in the given order
};

// Private in the sense of RFC 1918 (10/8, 172.16/12, 192.168/16); loopback is
// never private. Addresses in host byte order.
bool IsPrivateIPv4(uint32_t address);

// Chooses among addresses as the name resolver returned them: IPv6, loopback
// and public addresses are skipped, the largest private one wins.
BridgeIdChoice ChooseBridgeId(const std::vector<boost::asio::ip::address>& resolved);

// The addresses of the host's own name, of the address families configured
// on the host. A failure of the resolution is thrown as boost::system::system_error.
std::vector<boost::asio::ip::address> ResolveOwnHostAddresses();

// Resolves the host's own name, chooses, and logs every private candidate and
// then "Using Bridge ID:  %1%  based on IP:  %2%".
uint32_t DeriveBridgeIdFromHost();

// Logs the candidates and the choice as DeriveBridgeIdFromHost does.
void LogBridgeIdChoice(const BridgeIdChoice& choice);

