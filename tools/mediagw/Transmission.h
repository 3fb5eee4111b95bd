#pragma once
// Scripted transmissions of a radio system's media gateway: the packets one
// talk spurt puts on the wire, in the KYX or the JOV layout. The voice bits of
// every burst carry a tag and the burst's index, so that the gateway on the
// other side of the bridge can tell which bursts crossed and which were lost:
// the voice bits are the one part of a burst that translation moves unchanged
// between the layouts.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Orx::Tools {

enum class MediaLayout { Kyx, Jov };

// "KYX" -> Kyx, "JOV" or "QOM" -> Jov.
std::optional<MediaLayout> ParseMediaLayout(const std::string& text);
const char* MediaLayoutName(MediaLayout layout);

struct TransmissionPlan {
  MediaLayout layout = MediaLayout::Kyx;
  bool privateCall = false;
  uint32_t sourceId = 0;
  uint32_t targetId = 0;
  unsigned voiceBursts = 18;  // three superframes of A to F
  bool header = true;         // voice header(s) before the first burst
  bool terminator = true;     // the terminator after the last burst
  bool privacy = false;       // privacy header and encrypted-call markers
  bool emergency = false;
  uint8_t privacyAlgorithm = 1;
  uint8_t privacyKeyId = 7;
  uint32_t privacyIv = 0x01020304;
  uint16_t systemNumber = 0;  // JOV bytes 6-7
  uint32_t callId = 0;        // JOV bytes 2-5
  uint8_t tag = 0x5A;         // first voice byte of every burst
};

using Packet = std::vector<uint8_t>;

// The packets of one transmission, RTP sequence number and timestamp 0 (the
// sender stamps them).
std::vector<Packet> BuildTransmission(const TransmissionPlan& plan);

// Writes the RTP sequence number and timestamp at the layout's positions.
void StampRtp(MediaLayout layout, Packet& packet, uint16_t sequence, uint32_t timestamp);

// The tag and burst index that BuildTransmission put into a voice burst's
// voice bits, read from a packet of either layout; nothing for a packet that
// is no voice burst or too short.
struct VoiceMark {
  uint8_t tag = 0;
  uint16_t index = 0;
};
std::optional<VoiceMark> ReadVoiceMark(MediaLayout layout, const uint8_t* data, std::size_t size);

}  // namespace Orx::Tools
