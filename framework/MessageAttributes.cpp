/*
 * Reads the receive stamp that a transport stores in a message's attributes.
 */
#include "framework/MessageAttributes.h"

#include <boost/any.hpp>

#include <chrono>

namespace MessageAttributes {

std::optional<int64_t> GetReceivedNs(const Orx::Message::Messages::IOrxMessage& message) {
  auto found = message.Attributes.find(kReceivedMs);
  if (found == message.Attributes.end()) return std::nullopt;
  if (const int64_t* ns = boost::any_cast<int64_t>(&found->second)) return *ns;
  // A std::chrono::nanoseconds value is accepted as well and reduced to its count.
  if (const auto* duration = boost::any_cast<std::chrono::nanoseconds>(&found->second)) return duration->count();
  return std::nullopt;
}

}  // namespace MessageAttributes
