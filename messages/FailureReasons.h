#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace Orx::Message::Messages {

// Why an acknowledgement refuses a request. It lives with the messages
// because the acknowledgement carries it; transactions and registration
// print it.
enum FailureReasons : uint32_t {
  FailureReasons_NO_FAILURE = 0,
  FailureReasons_DECODE_FAILURE = 1,
  FailureReasons_DECODE_NOT_HANDLED = 2,
  FailureReasons_MESSAGE_HANDLING_FAILURE = 3,
  FailureReasons_MESSAGE_NOT_HANDLED = 4,
  FailureReasons_CLIENT_SIDE_TIMEOUT = 5,
  FailureReasons_SERVICE_NOT_FOUND = 6,
  FailureReasons_REQUEST_REJECTED = 7,
};

// "FailureReasons_NO_FAILURE" ...; any other value as "FailureReasons(n)"
// with n unsigned decimal.
std::string FailureReasonsName(uint32_t reason);
std::ostream& operator<<(std::ostream& os, FailureReasons reason);

}  // namespace Orx::Message::Messages
