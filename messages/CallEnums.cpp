/*
 * Prints call types and call states by name through EnumText, which indexes each value's table and
 * writes the type name with the number for any value past it; the stream operators give the same
 * text.
 */
#include "messages/CallEnums.h"

#include <array>
#include <string_view>

#include "messages/EnumText.h"

namespace Orx::Message::Messages {

namespace {
constexpr std::array<std::string_view, 4> kCallTypeNames = {
    "EnumCallType_Undefined", "EnumCallType_GroupCall", "EnumCallType_PrivateCall", "EnumCallType_EmergencyAlert"};
constexpr std::array<std::string_view, 8> kCallStateNames = {
    "EnumCallState_Undefined", "EnumCallState_Setup",    "EnumCallState_WaitingForResponse",
    "EnumCallState_Queued",    "EnumCallState_InCall",   "EnumCallState_HoldCall",
    "EnumCallState_NormalShutdown", "EnumCallState_ErrorShutdown"};
}  // namespace

// A negative value, such as -1 held from a signed byte, prints as "EnumCallType(-1)" because
// EnumText checks for negatives before indexing.
std::string EnumCallTypeName(int type) { return EnumText(kCallTypeNames, type, "EnumCallType"); }
std::string EnumCallStateName(int state) { return EnumText(kCallStateNames, state, "EnumCallState"); }

std::ostream& operator<<(std::ostream& os, EnumCallType type) { return os << EnumCallTypeName(type); }
std::ostream& operator<<(std::ostream& os, EnumCallState state) { return os << EnumCallStateName(state); }

}  // namespace Orx::Message::Messages
