/*
 * Writes a RegistrationState to a stream as its underlying integer.
 */
#include "framework/RegistrationState.h"

std::ostream& operator<<(std::ostream& os, RegistrationState state) { return os << static_cast<int32_t>(state); }
