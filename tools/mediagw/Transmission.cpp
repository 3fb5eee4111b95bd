/*
 * Builds the packet sequence of one talk spurt and reads the voice marks back out of received
 * packets. BuildTransmission picks BuildKyx or BuildJov. Each of these emits the optional voice
 * header, a privacy header when privacy is set, the voice bursts and the optional terminator, all
 * with the RTP sequence and timestamp left at 0 for StampRtp to fill. Every voice burst passes
 * through WriteVoiceBits, and ReadVoiceMark reads from the same offsets, so the two must change
 * together.
 */
#include "tools/mediagw/Transmission.h"

#include "streaming/JovPacket.h"
#include "streaming/KyxPacket.h"
#include "streaming/PacketField.h"

namespace Orx::Tools {

// The packet layouts live in the streaming library's namespace.
using namespace Orx::Streaming;
namespace {

// The six positions of a superframe.
constexpr unsigned kSuperframe = 6;
// Voice bytes after the first (partial) voice byte: KYX 33-51, JOV 48-66.
constexpr std::size_t kKyxVoiceBytes = kyx::kVoiceBitsOffset + 1;
constexpr std::size_t kJovVoiceBytes = jov::kVoiceBitsOffset + 1;
// The tag, two index bytes and 16 filler bytes; ReadVoiceMark demands this many bytes from the
// first voice byte.
constexpr std::size_t kVoiceByteCount = 19;

// Writes through the streaming library's field description, so each value lands at that field's
// offset and width.
void Put(Packet& p, PacketField field, uint32_t value) { WriteField(WritablePacketBytes(p), field, value); }

// Voice bits: the first (lowest) bit alternates, then tag, index, filler.
void WriteVoiceBits(Packet& p, std::size_t firstByte, uint8_t tag, uint16_t index) {
  // Only the lowest bit of the byte before firstByte is replaced by the index's parity; its other
  // seven bits are kept.
  p[firstByte - 1] = static_cast<uint8_t>((p[firstByte - 1] & 0xFE) | (index & 1));
  p[firstByte] = tag;
  // Worked example, index 300 (0x012C): the byte at +1 is 0x01, at +2 is 0x2C, and at +3 is (2100
  // + 3) truncated to 8 bits, which is 55.
  p[firstByte + 1] = static_cast<uint8_t>(index >> 8);
  p[firstByte + 2] = static_cast<uint8_t>(index);
  for (std::size_t i = 3; i < kVoiceByteCount; ++i) p[firstByte + i] = static_cast<uint8_t>(index * 7 + i);
}

// ---- KYX ----

Packet KyxBase(const TransmissionPlan& s, std::size_t length, uint8_t dataType) {
  Packet p(length, 0);
  Put(p, kyx::kPacketType, s.privateCall ? kyx::kPacketTypePrivateVoice : kyx::kPacketTypeGroupVoice);
  Put(p, kyx::kSourceId, s.sourceId & kRadioIdMask);
  Put(p, kyx::kTargetId, s.targetId & kRadioIdMask);
  Put(p, kyx::kLayoutMarker, kyx::kLayoutMarkerValue);
  Put(p, kyx::kRtpVersion, rtp::kVersionByte);
  Put(p, kyx::kRtpPayloadType, rtp::kPayloadTypeVoice);
  Put(p, kyx::kDataType, dataType);
  return p;
}

// Link control is written at offset at, both in the header and terminator packets and embedded in
// burst E. Emergency and privacy together set both service option bits.
void WriteLinkControl(const TransmissionPlan& s, Packet& p, std::size_t at) {
  Put(p, kyx::At(at, kyx::kLcFlco), s.privateCall ? kyx::kFlcoPrivate : kyx::kFlcoGroup);
  Put(p, kyx::At(at, kyx::kLcFeatureSetId), s.privacy ? kyx::kFeatureSetIdPrivacy : 0);
  uint8_t options = 0;
  if (s.emergency) options |= kyx::kServiceOptionEmergency;
  if (s.privacy) options |= kyx::kServiceOptionPrivacy;
  Put(p, kyx::At(at, kyx::kLcServiceOptions), options);
  Put(p, kyx::At(at, kyx::kLcTargetId), s.targetId & kRadioIdMask);
  Put(p, kyx::At(at, kyx::kLcSourceId), s.sourceId & kRadioIdMask);
}

// The voice header and the terminator share one layout of preamble, full link control and trailer;
// only the data type differs.
Packet KyxLcPacket(const TransmissionPlan& s, DmrDataType dataType) {
  Packet p = KyxBase(s, kyx::kHeaderPacketLength, static_cast<uint8_t>(dataType));
  for (std::size_t i = 0; i < sizeof kyx::kHeaderPreamble; ++i) p[kyx::kHeaderPreambleOffset + i] = kyx::kHeaderPreamble[i];
  WriteLinkControl(s, p, kyx::kHeaderLinkControlOffset);
  Put(p, kyx::kHeaderTrailer, kyx::kHeaderTrailerValue);
  return p;
}

Packet KyxPiHeader(const TransmissionPlan& s) {
  Packet p = KyxBase(s, kyx::kHeaderPacketLength, static_cast<uint8_t>(DmrDataType::PiHeader));
  for (std::size_t i = 0; i < sizeof kyx::kHeaderPreamble; ++i) p[kyx::kHeaderPreambleOffset + i] = kyx::kHeaderPreamble[i];
  Put(p, kyx::kPiAlgorithm, kyx::kPiAlgorithmBase | (s.privacyAlgorithm & kyx::kPiAlgorithmMask));
  Put(p, kyx::kPiFixed, kyx::kPiFixedValue);
  Put(p, kyx::kPiKeyId, s.privacyKeyId);
  Put(p, kyx::kPiIv, s.privacyIv);
  Put(p, kyx::kPiTargetId, s.targetId & kRadioIdMask);
  // Written after every other PI field, since the CRC is computed over the finished header bytes.
  WritePiHeaderCrc(WritablePacketBytes(p));
  return p;
}

Packet KyxVoiceBurst(const TransmissionPlan& s, uint16_t index) {
  // Worked example: index 10 gives position 4, a burst E with embedded link control; index 11
  // gives position 5, burst F. The default 18 bursts go through positions 0 to 5 three times.
  const unsigned position = index % kSuperframe;
  Packet p;
  switch (position) {
    case 0:
      p = KyxBase(s, kyx::kBurstAPacketLength, static_cast<uint8_t>(DmrDataType::Voice));
      Put(p, kyx::kBurstLength, kyx::kBurstLengthA);
      p[kyx::kVoiceBitsOffset] = kyx::kBurstAByte32;
      break;
    case 4:
      p = KyxBase(s, kyx::kBurstEPacketLength, static_cast<uint8_t>(DmrDataType::Voice));
      Put(p, kyx::kBurstLength, kyx::kBurstLengthE);
      p[kyx::kVoiceBitsOffset] = kyx::kBurstEByte32;
      WriteLinkControl(s, p, kyx::kBurstELinkControlOffset);
      break;
    case 5:
      if (s.privacy) {
        p = KyxBase(s, kyx::kPrivacyFPacketLength,
                    static_cast<uint8_t>(DmrDataType::Voice) | kyx::kPrivacyFieldsFlag);
        Put(p, kyx::kBurstLength, kyx::kBurstLengthPrivacyF);
        // The IV advances with the burst index: with the default 0x01020304, index 5 gives
        // 0x01020309 and index 11 gives 0x0102030F.
        Put(p, kyx::kBurstFPrivacyIv, s.privacyIv + index);
        Put(p, kyx::kBurstFPrivacyKeyId, s.privacyKeyId);
        // Only the low three bits of the algorithm are kept before the shift, so algorithm 9 is
        // written as 1.
        Put(p, kyx::kBurstFPrivacyAlgorithm, (s.privacyAlgorithm & 0x07u) << kyx::kBurstFPrivacyAlgorithmShift);
        p[kyx::kVoiceBitsOffset] = kyx::kPlainBurstByte32;
        break;
      }
      // Without privacy, position 5 becomes a plain burst, the same as positions 1 to 3.
      [[fallthrough]];
    default:
      p = KyxBase(s, kyx::kPlainBurstPacketLength, static_cast<uint8_t>(DmrDataType::Voice));
      Put(p, kyx::kBurstLength, kyx::kBurstLengthPlain);
      p[kyx::kVoiceBitsOffset] = kyx::kPlainBurstByte32;
      break;
  }
  // The marker goes on every voice burst of a private transmission, after KyxBase has zeroed the
  // packet.
  if (s.privacy) Put(p, kyx::kVoicePrivacyMarker, kyx::kVoicePrivacyMarkerValue);
  // Comes after byte kVoiceBitsOffset is set, because it replaces that byte's lowest bit with the
  // index's parity.
  WriteVoiceBits(p, kKyxVoiceBytes, s.tag, index);
  return p;
}

// The default plan gives 1 header, 18 bursts and 1 terminator, 20 packets; privacy adds the PI
// header as the second packet, 21 in all.
std::vector<Packet> BuildKyx(const TransmissionPlan& s) {
  std::vector<Packet> out;
  if (s.header) out.push_back(KyxLcPacket(s, DmrDataType::VoiceHeader));
  if (s.privacy) out.push_back(KyxPiHeader(s));
  for (unsigned i = 0; i < s.voiceBursts; ++i) out.push_back(KyxVoiceBurst(s, static_cast<uint16_t>(i)));
  if (s.terminator) out.push_back(KyxLcPacket(s, DmrDataType::VoiceTerminator));
  return out;
}

// ---- JOV ----

Packet JovBurst(const TransmissionPlan& s, EnumJovBurstType type) {
  // Every JOV burst type has the same length; headers and the terminator get no voice bits, so
  // those bytes stay zero.
  Packet p(jov::kPacketLength, 0);
  Put(p, jov::kPacketHeader, jov::kPacketHeaderValue);
  Put(p, jov::kCallId, s.callId);
  Put(p, jov::kSystemNumber, s.systemNumber);
  Put(p, jov::kCallType, s.privateCall ? jov::kCallTypePrivate : jov::kCallTypeGroup);
  Put(p, jov::kSourceId, s.sourceId & kRadioIdMask);
  Put(p, jov::kTargetId, s.targetId & kRadioIdMask);
  Put(p, jov::kBurstType, static_cast<uint8_t>(type));
  uint32_t flags = 0;
  if (s.emergency) flags |= jov::kFlagEmergency;
  if (s.privacy) flags |= jov::kFlagsPrivacy;
  Put(p, jov::kFlags, flags);
  // Privacy fields go only into the privacy header and burst F, with the plan's IV unchanged,
  // unlike KYX burst F, which adds the index.
  if (s.privacy && (type == EnumJovBurstType::PrivacyHeader || type == EnumJovBurstType::BurstF)) {
    Put(p, jov::kPrivacyAlgorithm, s.privacyAlgorithm);
    Put(p, jov::kPrivacyKeyId, s.privacyKeyId);
    Put(p, jov::kPrivacyIv, s.privacyIv);
  }
  Put(p, jov::kRtpVersion, rtp::kVersionByte);
  // Only the terminator gets the terminator payload type; every other burst is marked as voice.
  Put(p, jov::kRtpPayloadType,
      type == EnumJovBurstType::Terminator ? rtp::kPayloadTypeTerminator : rtp::kPayloadTypeVoice);
  return p;
}

std::vector<Packet> BuildJov(const TransmissionPlan& s) {
  std::vector<Packet> out;
  if (s.header) out.push_back(JovBurst(s, EnumJovBurstType::VoiceHeader));
  if (s.privacy) out.push_back(JovBurst(s, EnumJovBurstType::PrivacyHeader));
  for (unsigned i = 0; i < s.voiceBursts; ++i) {
    // The cast relies on BurstA to BurstF being consecutive values, as ReadVoiceMark's range check
    // also does; for example, i = 7 gives BurstB.
    const auto type = static_cast<EnumJovBurstType>(static_cast<uint8_t>(EnumJovBurstType::BurstA) + i % kSuperframe);
    Packet p = JovBurst(s, type);
    WriteVoiceBits(p, kJovVoiceBytes, s.tag, static_cast<uint16_t>(i));
    out.push_back(std::move(p));
  }
  if (s.terminator) out.push_back(JovBurst(s, EnumJovBurstType::Terminator));
  return out;
}

}  // namespace

std::optional<MediaLayout> ParseMediaLayout(const std::string& text) {
  if (text == "KYX") return MediaLayout::Kyx;
  // QOM is accepted as another name for the JOV layout, and MediaLayoutName gives it back as
  // "JOV".
  if (text == "JOV" || text == "QOM") return MediaLayout::Jov;
  return std::nullopt;
}

const char* MediaLayoutName(MediaLayout layout) { return layout == MediaLayout::Kyx ? "KYX" : "JOV"; }

std::vector<Packet> BuildTransmission(const TransmissionPlan& plan) {
  return plan.layout == MediaLayout::Kyx ? BuildKyx(plan) : BuildJov(plan);
}

void StampRtp(MediaLayout layout, Packet& packet, uint16_t sequence, uint32_t timestamp) {
  const bool isKyx = layout == MediaLayout::Kyx;
  // Only the two RTP fields are overwritten; the rest of the built packet stays, so a packet can
  // be stamped again.
  Put(packet, isKyx ? kyx::kRtpSequence : jov::kRtpSequence, sequence);
  Put(packet, isKyx ? kyx::kRtpTimestamp : jov::kRtpTimestamp, timestamp);
}

std::optional<VoiceMark> ReadVoiceMark(MediaLayout layout, const uint8_t* data, std::size_t size) {
  const PacketBytes bytes(data, size);
  std::size_t first = 0;
  if (layout == MediaLayout::Kyx) {
    const auto dataType = ReadDmrDataType(bytes);
    // KYX: only a data type equal to Voice counts; the headers and the terminator carry other data
    // types.
    if (!dataType || *dataType != static_cast<uint8_t>(DmrDataType::Voice)) return std::nullopt;
    first = kKyxVoiceBytes;
  } else {
    const auto type = ReadJovBurstType(bytes);
    // JOV: only burst types BurstA to BurstF count; the headers and the terminator are rejected.
    if (!type || *type < EnumJovBurstType::BurstA || *type > EnumJovBurstType::BurstF) return std::nullopt;
    first = kJovVoiceBytes;
  }
  // The length check covers all 19 voice bytes, even though only the first three are read.
  if (size < first + kVoiceByteCount) return std::nullopt;
  // The index is big-endian: the bytes 0x01 and 0x2C give 300.
  return VoiceMark{data[first], static_cast<uint16_t>((data[first + 1] << 8) | data[first + 2])};
}

}  // namespace Orx::Tools
