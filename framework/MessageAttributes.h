#pragma once

#include <cstdint>
#include <optional>

#include "messages/IOrxMessage.h"

// The keys under which the receiving transport records, in a message's
// Attributes, where and when it arrived and how to answer its sender.
namespace MessageAttributes {

// SharedBuffer: the received bytes, sent again unchanged if the message is sent on.
inline constexpr const char* kEncodedMessage = "ENCODED_MESSAGE";
// int64_t: the steady clock in nanoseconds (despite the name) when the
// datagram was handed to the decoder.
inline constexpr const char* kReceivedMs = "ReceivedMs";
// std::string: the receiving transport's name.
inline constexpr const char* kSourceTransport = "SourceTransport";
// A reply handle bound to the receiving transport.
inline constexpr const char* kMessageSender = "MessageSender";
// std::string: unicast only, the address (without port) of the broker endpoint.
inline constexpr const char* kLocalIp = "LocalIP";
// std::string: unicast only, the address (without port) of the sender.
inline constexpr const char* kRemoteIp = "RemoteIP";

// The "ReceivedMs" stamp, or nothing when the message has none (a message
// built in this process) or it holds something other than nanoseconds.
std::optional<int64_t> GetReceivedNs(const Orx::Message::Messages::IOrxMessage& message);

}  // namespace MessageAttributes
