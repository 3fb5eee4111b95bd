#pragma once
// The key of a call on one radio system. Sessions and connection managers
// index call endpoints by it.

#include <cstdint>

#include "messages/CallEnums.h"

namespace Orx::Streaming {

using Orx::Message::Messages::EnumCallType;

// Group call: 2^48 plus the 24-bit target group b. Private call: the two 24-bit
// radio ids, the smaller one (compared as signed 32-bit numbers) OR 0x2000000
// in the upper half, so the key does not depend on which party talks. Any
// other call type is not bridged: 0, which is never registered.
uint64_t MakeCallKey(EnumCallType callType, uint32_t a, uint32_t b);

}  // namespace Orx::Streaming
