/*
 * Prints a failure reason by name through EnumText; a number past the eight names prints as
 * "FailureReasons(n)".
 */
#include "messages/FailureReasons.h"

#include <array>
#include <string_view>

#include "messages/EnumText.h"

namespace Orx::Message::Messages {

namespace {
constexpr std::array<std::string_view, 8> kNames = {
    "FailureReasons_NO_FAILURE",          "FailureReasons_DECODE_FAILURE",
    "FailureReasons_DECODE_NOT_HANDLED",  "FailureReasons_MESSAGE_HANDLING_FAILURE",
    "FailureReasons_MESSAGE_NOT_HANDLED", "FailureReasons_CLIENT_SIDE_TIMEOUT",
    "FailureReasons_SERVICE_NOT_FOUND",   "FailureReasons_REQUEST_REJECTED"};
}  // namespace

// The uint32_t widens to int64_t unchanged, so 4294967295 prints as "FailureReasons(4294967295)"
// rather than as a negative number.
std::string FailureReasonsName(uint32_t reason) { return EnumText(kNames, reason, "FailureReasons"); }

std::ostream& operator<<(std::ostream& os, FailureReasons reason) { return os << FailureReasonsName(reason); }

}  // namespace Orx::Message::Messages
