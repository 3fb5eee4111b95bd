/*
 * Derives a bridge id from the host's own addresses. ResolveOwnHostAddresses asks the resolver for
 * the host name, ChooseBridgeId keeps the private IPv4 addresses and picks the largest, and
 * LogBridgeIdChoice reports them. DeriveBridgeIdFromHost runs these three steps in that order.
 */
#include "framework/BridgeId.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/host_name.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "foundation/Log.h"

namespace {

std::string Dotted(uint32_t address) { return boost::asio::ip::address_v4(address).to_string(); }

}  // namespace

bool IsPrivateIPv4(uint32_t address) {
  if ((address & 0xFF000000u) == 0x7F000000u) return false;
  return (address & 0xFF000000u) == 0x0A000000u || (address & 0xFFF00000u) == 0xAC100000u ||
         (address & 0xFFFF0000u) == 0xC0A80000u;
}

BridgeIdChoice ChooseBridgeId(const std::vector<boost::asio::ip::address>& resolved) {
  BridgeIdChoice choice;
  for (const boost::asio::ip::address& address : resolved) {
    if (!address.is_v4()) continue;
    const uint32_t value = address.to_v4().to_uint();
    if (!IsPrivateIPv4(value)) continue;
    if (value > choice.bridgeId) choice.bridgeId = value;
    choice.candidates.push_back(value);
  }
  return choice;
}

std::vector<boost::asio::ip::address> ResolveOwnHostAddresses() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::resolver resolver(io);
  const auto results =
      resolver.resolve(boost::asio::ip::host_name(), "", boost::asio::ip::resolver_base::address_configured);
  std::vector<boost::asio::ip::address> addresses;
  for (const auto& entry : results) addresses.push_back(entry.endpoint().address());
  return addresses;
}

void LogBridgeIdChoice(const BridgeIdChoice& choice) {
  for (uint32_t candidate : choice.candidates) LogLocal(LogLevel_Info, "%1%", Dotted(candidate));
  LogLocal(LogLevel_Notice, "Using Bridge ID:  %1%  based on IP:  %2%", choice.bridgeId, Dotted(choice.bridgeId));
}

uint32_t DeriveBridgeIdFromHost() {
  const BridgeIdChoice choice = ChooseBridgeId(ResolveOwnHostAddresses());
  LogBridgeIdChoice(choice);
  return choice.bridgeId;
}

