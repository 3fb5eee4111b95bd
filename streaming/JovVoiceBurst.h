#pragma once

#include <cstdint>

#include "foundation/SharedBuffer.h"
#include "streaming/JovPacket.h"

namespace Orx::Streaming {

class CallEndpoint;

// A new 67-byte JOV burst of the given call-type byte and burst type for the
// JOV endpoint jov: ids and system number from its call information, the
// call-flags bit 0x400 and the privacy bits from its state. Privacy fields and
// voice bits stay 0 (callers fill them); silence is exactly such a burst.
SharedBuffer BuildJovVoiceBurst(const CallEndpoint& jov, uint8_t callTypeByte, EnumJovBurstType burstType);

// The JOV system number of a call side's system text, written big-endian into
// bytes 6-7; on text that is not a number from 0 to 65,535 the bytes keep
// their value and a Debug line says why.
void WriteJovSystemNumber(WritablePacketBytes packet, const std::string& systemText);

}  // namespace Orx::Streaming
