#pragma once

#include <cstdint>
#include <ostream>

// A service's standing with the broker. The base service keeps it (starting
// at NotRegistered); the ping receiver sets it.
enum class RegistrationState : int32_t {
  NotRegistered = 0,  // no attempt yet
  Registering = 1,    // a Register message is on its way
  Registered = 2,     // the broker accepted the registration
  NoResponse = 3,     // the broker did not answer the Register in time
  PingsLost = 4,      // the broker's pings stopped
  Rejected = 5,       // the registration failed
};

// Written as its number: that is how the state changes are logged.
std::ostream& operator<<(std::ostream& os, RegistrationState state);
