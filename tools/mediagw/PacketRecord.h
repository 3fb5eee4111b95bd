#pragma once
// What a stand-in gateway notes of each packet the bridge sends it: enough to
// check pacing, RTP numbering, ids and which voice bursts crossed.

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/mediagw/Transmission.h"

namespace Orx::Tools {

struct PacketRecord {
  uint64_t arrivalUs = 0;  // steady clock
  std::string from;        // "address:port" of the sender
  std::size_t length = 0;
  int callType = -1;       // KYX packet type byte, JOV call-type byte
  uint32_t sourceId = 0;
  uint32_t targetId = 0;
  int kind = -1;           // KYX data type (byte 30 AND 0x3F), JOV burst type
  int burstLength = -1;    // KYX byte 31; -1 for JOV
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  int payloadType = -1;    // RTP marker and payload type byte
  uint32_t callId = 0;     // JOV bytes 2-5
  uint16_t systemNumber = 0;  // JOV bytes 6-7
  uint32_t flags = 0;      // JOV flags word; KYX voice privacy marker
  int voiceTag = -1;       // voice bursts: the transmission's tag
  int voiceIndex = -1;     // voice bursts: the burst's index
};

// A packet too short for its layout's RTP header is recorded with its length
// only.
PacketRecord DescribePacket(MediaLayout layout, const uint8_t* data, std::size_t size);

// One CSV line (no line end) and its header.
std::string CsvHeader();
std::string ToCsv(const PacketRecord& record);

}  // namespace Orx::Tools
