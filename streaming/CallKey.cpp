/*
 * Builds the call key from the call type and two ids, giving both parties of a private call the
 * same key.
 */
#include "streaming/CallKey.h"

#include "streaming/PacketField.h"

namespace Orx::Streaming {

uint64_t MakeCallKey(EnumCallType callType, uint32_t a, uint32_t b) {
  using namespace Orx::Message::Messages;
  constexpr uint64_t kGroupCallBase = 1ull << 48;
  constexpr uint64_t kPrivateCallMark = 0x2000000;
  switch (callType) {
    case EnumCallType_GroupCall:
      return kGroupCallBase + (b & kRadioIdMask);
    case EnumCallType_PrivateCall: {
      // The ids are compared as signed values before masking. Example: a 200, b 100 and a 100, b
      // 200 both give ((100 | 0x2000000) << 24) | 200.
      const bool aFirst = static_cast<int32_t>(a) < static_cast<int32_t>(b);
      const uint64_t smaller = (aFirst ? a : b) & kRadioIdMask;
      const uint64_t larger = (aFirst ? b : a) & kRadioIdMask;
      return ((smaller | kPrivateCallMark) << 24) | larger;
    }
    default:
      return 0;
  }
}

}  // namespace Orx::Streaming
