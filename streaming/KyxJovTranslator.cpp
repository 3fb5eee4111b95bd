/*
 * Translates media between a KYX endpoint k and a JOV endpoint j. MapPacketLtoR turns a KYX packet
 * into a JOV burst for j, and MapPacketRtoL turns a JOV burst into a KYX packet for k. Emergency
 * and privacy settings are kept on the endpoints: one direction's packets and key-ups set them,
 * packet building reads them, and the unkey handlers clear them. SwappedSidesTranslator forwards
 * every left event to the inner translator's right handler, and every right event to its left
 * handler.
 */
#include "streaming/KyxJovTranslator.h"

#include "foundation/Log.h"
#include "streaming/CallEndpoint.h"
#include "streaming/JovVoiceBurst.h"
#include "streaming/KyxPacket.h"
#include "streaming/RtpMediaState.h"

namespace Orx::Streaming {

using namespace Orx::Message::Messages;

namespace {

constexpr uint8_t kJovEmergencyByte25 = 0x10;  // bit 12 of the flags word

uint8_t JovCallTypeOfKyx(uint8_t packetType) {
  if (packetType == kyx::kPacketTypeGroupVoice) return jov::kCallTypeGroup;
  if (packetType == kyx::kPacketTypePrivateVoice) return jov::kCallTypePrivate;
  // 0 for any other packet type, and that 0 is then written as the JOV call type.
  return 0;
}

uint8_t KyxPacketTypeOfJov(uint8_t callType) {
  if (callType == jov::kCallTypeGroup) return kyx::kPacketTypeGroupVoice;
  if (callType == jov::kCallTypePrivate) return kyx::kPacketTypePrivateVoice;
  return 0;
}

uint8_t JovCallTypeOf(const CallEndpoint& e) {
  // Derived from the endpoint's own call type rather than from any packet.
  if (e.GetCallType() == EnumCallType_GroupCall) return jov::kCallTypeGroup;
  if (e.GetCallType() == EnumCallType_PrivateCall) return jov::kCallTypePrivate;
  return 0;
}

uint8_t KyxPacketTypeOf(const CallEndpoint& e) {
  if (e.GetCallType() == EnumCallType_GroupCall) return kyx::kPacketTypeGroupVoice;
  if (e.GetCallType() == EnumCallType_PrivateCall) return kyx::kPacketTypePrivateVoice;
  return 0;
}

uint32_t SourceIdOf(const CallEndpoint& e) {
  const auto info = e.GetCallInfo();
  return info ? info->GetSourceId() : 0;
}

uint32_t TargetIdOf(const CallEndpoint& e) {
  const auto info = e.GetCallInfo();
  return info ? info->GetTargetId() : 0;
}

// Reads with no bounds check, so the offset must lie inside the packet.
uint8_t Byte(PacketBytes bytes, std::size_t offset) { return bytes[offset]; }

// The bytes a KYX packet needs before its form can be read: its headers, and
// the whole burst that its data type and burst length announce.
std::size_t RequiredKyxLength(uint8_t dataType, uint8_t burstLength) {
  // A header packet needs the full header length. Any burst announcing length 34 (E) needs the E
  // length whatever its data type. A voice burst of a known length needs that length. Anything
  // else needs only the minimum.
  if (dataType == static_cast<uint8_t>(DmrDataType::PiHeader) ||
      dataType == static_cast<uint8_t>(DmrDataType::VoiceHeader)) {
    return kyx::kHeaderPacketLength;
  }
  if (burstLength == kyx::kBurstLengthE) return kyx::kBurstEPacketLength;
  if (dataType == static_cast<uint8_t>(DmrDataType::Voice)) {
    return kyx::VoiceBurstPacketLength(burstLength).value_or(kyx::kMinimumLength);
  }
  return kyx::kMinimumLength;
}

void WriteJovPrivacy(WritablePacketBytes out, const CallEndpoint& j) {
  // Copies j's stored algorithm, key id and IV into bytes 27 to 32.
  WriteField(out, jov::kPrivacyAlgorithm, j.GetPrivacyAlgorithm());
  WriteField(out, jov::kPrivacyKeyId, j.GetPrivacyKeyId());
  WriteField(out, jov::kPrivacyIv, j.GetPrivacyIv());
}

void SetJovEmergency(WritablePacketBytes out) {
  // ORs into the flags word that is already there, so the 0x400 and privacy bits written by
  // BuildJovVoiceBurst stay set.
  const uint32_t flags = ReadField(out, jov::kFlags).value_or(0);
  WriteField(out, jov::kFlags, flags | jov::kFlagEmergency);
}

// Bytes 0-19 that every KYX packet built for the KYX endpoint shares.
void WriteKyxHeader(WritablePacketBytes out, uint8_t packetType, const CallEndpoint& k) {
  WriteField(out, kyx::kPacketType, packetType);
  WriteField(out, kyx::kSourceId, SourceIdOf(k));
  WriteField(out, kyx::kTargetId, TargetIdOf(k));
  WriteField(out, kyx::kLayoutMarker, kyx::kLayoutMarkerValue);
  WriteField(out, kyx::kRtpVersion, rtp::kVersionByte);
  WriteField(out, kyx::kRtpPayloadType, rtp::kPayloadTypeVoice);
}

void WriteKyxHeaderPreamble(WritablePacketBytes out) {
  // The preamble is a fixed byte sequence, copied to its fixed offset.
  std::copy(std::begin(kyx::kHeaderPreamble), std::end(kyx::kHeaderPreamble), out.begin() + kyx::kHeaderPreambleOffset);
}

// Full link control at lc: FLCO, privacy, emergency and the KYX side's ids.
void WriteLinkControl(WritablePacketBytes out, std::size_t lc, const CallEndpoint& j, const CallEndpoint& k,
                      bool markVoicePrivacy) {
  // FLCO and both ids come from k. Emergency comes from j's state, and the privacy option from k's
  // state. The voice-privacy marker is written only when both markVoicePrivacy and k's privacy are
  // set.
  WriteField(out, kyx::At(lc, kyx::kLcFlco),
             k.GetCallType() == EnumCallType_PrivateCall ? kyx::kFlcoPrivate : kyx::kFlcoGroup);
  uint8_t serviceOptions = 0;
  if (j.GetEmergency()) serviceOptions |= kyx::kServiceOptionEmergency;
  if (k.GetPrivacy()) {
    WriteField(out, kyx::At(lc, kyx::kLcFeatureSetId), kyx::kFeatureSetIdPrivacy);
    serviceOptions |= kyx::kServiceOptionPrivacy;
    if (markVoicePrivacy) WriteField(out, kyx::kVoicePrivacyMarker, kyx::kVoicePrivacyMarkerValue);
  }
  WriteField(out, kyx::At(lc, kyx::kLcServiceOptions), serviceOptions);
  WriteField(out, kyx::At(lc, kyx::kLcTargetId), TargetIdOf(k));
  WriteField(out, kyx::At(lc, kyx::kLcSourceId), SourceIdOf(k));
}

}  // namespace

EnumJovBurstType NextJovBurstType(CallEndpoint& kyxEndpoint, uint8_t burstLength) {
  // The cycle position is kept in k's media state, so it carries over from one packet to the next
  // for that endpoint.
  return AdvanceJovBurstPosition(kyxEndpoint.GetMediaState().JovBurstPosition(), burstLength);
}

SharedBuffer BuildKyxLcPacket(const CallEndpoint& j, const CallEndpoint& k, uint8_t packetType, uint8_t dataType) {
  // Only a voice header or a voice terminator can be built; any other data type gives null.
  if (dataType != static_cast<uint8_t>(DmrDataType::VoiceHeader) &&
      dataType != static_cast<uint8_t>(DmrDataType::VoiceTerminator)) {
    return nullptr;
  }
  SharedBuffer packet = MakeSharedBuffer(kyx::kHeaderPacketLength);
  const WritablePacketBytes out = WritableBytesOf(packet);
  WriteKyxHeader(out, packetType, k);
  WriteField(out, kyx::kDataType, dataType);
  WriteKyxHeaderPreamble(out);
  WriteField(out, kyx::kHeaderTrailer, kyx::kHeaderTrailerValue);
  // A header packet never gets the voice-privacy marker.
  WriteLinkControl(out, kyx::kHeaderLinkControlOffset, j, k, false);
  return packet;
}

SharedBuffer KyxJovTranslator::MapPacketLtoR(SharedBuffer packet, EndpointPtr k, EndpointPtr j) {
  const PacketBytes p = BytesOf(packet);
  // Testing the minimum length first makes it possible to read the data type and burst length
  // bytes below.
  if (p.size() < kyx::kMinimumLength) {
    Log(LogLevel_Trace, "KyxJovTranslator::MapPacketLtoR - Dropping a packet of %1% bytes", p.size());
    return nullptr;
  }
  const uint8_t dt = Byte(p, kyx::kDataType.offset) & kyx::kDataTypeMask;
  const uint8_t burstLength = Byte(p, kyx::kBurstLength.offset);
  // A datagram shorter than the form it announces is never read past its end.
  if (p.size() < RequiredKyxLength(dt, burstLength)) {
    Log(LogLevel_Trace, "KyxJovTranslator::MapPacketLtoR - Dropping a packet of %1% bytes, too short for its burst",
        p.size());
    return nullptr;
  }

  std::optional<std::size_t> linkControl;
  // A PI header turns on j's privacy and stores the algorithm, key id and IV that later JOV bursts
  // carry.
  if (dt == static_cast<uint8_t>(DmrDataType::PiHeader)) {
    j->SetPrivacy(true);
    j->SetPrivacyAlgorithm(Byte(p, kyx::kPiAlgorithm.offset) & kyx::kPiAlgorithmMask);
    j->SetPrivacyKeyId(Byte(p, kyx::kPiKeyId.offset));
    j->SetPrivacyIv(*ReadField(p, kyx::kPiIv));
  } else if (dt == static_cast<uint8_t>(DmrDataType::VoiceHeader)) {
    linkControl = kyx::kHeaderLinkControlOffset;
  } else if (burstLength == kyx::kBurstLengthE) {
    linkControl = kyx::kBurstELinkControlOffset;
  }
  // Only a voice header or an E burst carries link control. Its emergency bit marks k, and its
  // privacy bit marks j. Both are only ever set here.
  if (linkControl) {
    const uint8_t serviceOptions = Byte(p, *linkControl + kyx::kLcServiceOptions.offset);
    if (serviceOptions & kyx::kServiceOptionEmergency) k->SetEmergency(true);
    if (serviceOptions & kyx::kServiceOptionPrivacy) j->SetPrivacy(true);
  }

  const auto kyxInfo = k->GetCallInfo();
  const bool voiceBurst = dt == static_cast<uint8_t>(DmrDataType::Voice) &&
                          kyx::VoiceBurstPacketLength(burstLength).has_value();
  // Three kinds of KYX packet are translated: a voice header, but only while k's voice state has
  // NoKeying; a PI header; and a voice burst of a known length. Everything else is logged and
  // dropped.
  const bool mapped = (dt == static_cast<uint8_t>(DmrDataType::VoiceHeader) && kyxInfo &&
                       (kyxInfo->GetVoiceState() & VoiceStateNoKeying) != 0) ||
                      dt == static_cast<uint8_t>(DmrDataType::PiHeader) || voiceBurst;
  if (!mapped) {
    Log(LogLevel_Debug, "KyxJovTranslator::MapPacketLtoR - Ignoring RepeaterBurstDt: %1% (%2%)", DmrDataTypeName(dt),
        dt);
    return nullptr;
  }

  // An unknown packet type gives call type 0 in the JOV burst.
  const uint8_t callType = JovCallTypeOfKyx(Byte(p, kyx::kPacketType.offset));
  EnumJovBurstType burstType;
  if (dt == static_cast<uint8_t>(DmrDataType::VoiceHeader)) {
    burstType = EnumJovBurstType::VoiceHeader;
  } else if (dt == static_cast<uint8_t>(DmrDataType::PiHeader)) {
    burstType = EnumJovBurstType::PrivacyHeader;
  } else {
    // Voice bursts advance k's cycle position. For example, a 20-byte burst gives BurstA, and the
    // bursts that follow give B, C and D.
    burstType = NextJovBurstType(*k, burstLength);
  }

  SharedBuffer out = BuildJovVoiceBurst(*j, callType, burstType);
  const WritablePacketBytes o = WritableBytesOf(out);
  // The emergency flag comes from k's state, which the link control above may have just set.
  if (k->GetEmergency()) SetJovEmergency(o);
  if (burstType >= EnumJovBurstType::BurstA && burstType <= EnumJovBurstType::BurstF) {
    if (burstType == EnumJovBurstType::BurstF && j->GetPrivacy()) {
      // A BurstF without privacy fields has no IV to take; the last one stays.
      if (const auto iv = ReadField(p, kyx::kBurstFPrivacyIv)) j->SetPrivacyIv(*iv);
      WriteJovPrivacy(o, *j);
    }
    // The first voice bit shares its byte with other fields, so only the masked bit is copied. The
    // remaining bytes are copied whole.
    o[jov::kVoiceBitsOffset] = Byte(p, kyx::kVoiceBitsOffset) & kyx::kFirstVoiceBitMask;
    CopyBytes(p, kyx::kVoiceBitsOffset + 1, o, jov::kVoiceBitsOffset + 1, kyx::kVoiceBitsLength - 1);
  } else if (burstType == EnumJovBurstType::PrivacyHeader) {
    // A privacy header carries j's privacy fields, which the PI header above has just stored.
    WriteJovPrivacy(o, *j);
  }
  return out;
}

SharedBuffer KyxJovTranslator::MapPacketRtoL(SharedBuffer packet, EndpointPtr j, EndpointPtr k) {
  const PacketBytes p = BytesOf(packet);
  // Every read below stays within the 67 bytes checked here.
  if (p.size() < jov::kPacketLength) {
    Log(LogLevel_Trace, "KyxJovTranslator::MapPacketRtoL - Dropping a packet of %1% bytes", p.size());
    return nullptr;
  }
  // j's emergency state follows every JOV packet, being set or cleared each time. WriteLinkControl
  // reads it later for E bursts and header packets.
  j->SetEmergency((*ReadField(p, jov::kFlags) & jov::kFlagEmergency) != 0);
  const auto burstType = static_cast<EnumJovBurstType>(Byte(p, jov::kBurstType.offset));
  // An unknown JOV call type gives packet type 0.
  const uint8_t packetType = KyxPacketTypeOfJov(Byte(p, jov::kCallType.offset));

  SharedBuffer out;
  switch (burstType) {
    // A BurstA packet writes only the burst-specific bytes here. Its data type and header are
    // completed in the common part below.
    case EnumJovBurstType::BurstA:
      out = MakeSharedBuffer(kyx::kBurstAPacketLength);
      WriteField(WritableBytesOf(out), kyx::kBurstLength, kyx::kBurstLengthA);
      WritableBytesOf(out)[kyx::kBurstDataOffset] = kyx::kBurstAByte32;
      if (k->GetPrivacy()) WriteField(WritableBytesOf(out), kyx::kVoicePrivacyMarker, kyx::kVoicePrivacyMarkerValue);
      break;
    case EnumJovBurstType::BurstB:
    case EnumJovBurstType::BurstC:
    case EnumJovBurstType::BurstD:
    case EnumJovBurstType::BurstF:
      // When k is private, BurstF takes the JOV IV into k and becomes the longer KYX burst that
      // carries the algorithm, key id and IV.
      if (burstType == EnumJovBurstType::BurstF && k->GetPrivacy()) {
        k->SetPrivacyIv(*ReadField(p, jov::kPrivacyIv));
        out = MakeSharedBuffer(kyx::kPrivacyFPacketLength);
        const WritablePacketBytes o = WritableBytesOf(out);
        WriteField(o, kyx::kDataType, static_cast<uint8_t>(DmrDataType::Voice) | kyx::kPrivacyFieldsFlag);
        WriteField(o, kyx::kBurstLength, kyx::kBurstLengthPrivacyF);
        o[kyx::kBurstDataOffset] = kyx::kPlainBurstByte32;
        WriteField(o, kyx::kVoicePrivacyMarker, kyx::kVoicePrivacyMarkerValue);
        WriteField(o, kyx::kBurstFPrivacyAlgorithm,
                   static_cast<uint8_t>(k->GetPrivacyAlgorithm() << kyx::kBurstFPrivacyAlgorithmShift));
        WriteField(o, kyx::kBurstFPrivacyKeyId, k->GetPrivacyKeyId());
        WriteField(o, kyx::kBurstFPrivacyIv, k->GetPrivacyIv());
      } else {
        out = MakeSharedBuffer(kyx::kPlainBurstPacketLength);
        const WritablePacketBytes o = WritableBytesOf(out);
        WriteField(o, kyx::kDataType, static_cast<uint8_t>(DmrDataType::Voice));
        WriteField(o, kyx::kBurstLength, kyx::kBurstLengthPlain);
        o[kyx::kBurstDataOffset] = kyx::kPlainBurstByte32;
        if (k->GetPrivacy()) WriteField(o, kyx::kVoicePrivacyMarker, kyx::kVoicePrivacyMarkerValue);
      }
      break;
    // Burst E carries full link control, with the voice-privacy marker allowed.
    case EnumJovBurstType::BurstE: {
      out = MakeSharedBuffer(kyx::kBurstEPacketLength);
      const WritablePacketBytes o = WritableBytesOf(out);
      WriteField(o, kyx::kDataType, static_cast<uint8_t>(DmrDataType::Voice));
      WriteField(o, kyx::kBurstLength, kyx::kBurstLengthE);
      o[kyx::kBurstDataOffset] = kyx::kBurstEByte32;
      WriteLinkControl(o, kyx::kBurstELinkControlOffset, *j, *k, true);
      break;
    }
    case EnumJovBurstType::Terminator:
      // A KYX terminator is sent from OnRightUnkey instead.
      Log(LogLevel_Debug, "KyxJovTranslator::MapPacketRtoL - Ignoring Jov Voice Terminator");
      return nullptr;
    // A JOV privacy header stores its settings on k and becomes a complete PI header, CRC
    // included. It returns here, skipping the common voice part.
    case EnumJovBurstType::PrivacyHeader: {
      k->SetPrivacy(true);
      k->SetPrivacyAlgorithm(Byte(p, jov::kPrivacyAlgorithm.offset));
      k->SetPrivacyKeyId(Byte(p, jov::kPrivacyKeyId.offset));
      k->SetPrivacyIv(*ReadField(p, jov::kPrivacyIv));
      out = MakeSharedBuffer(kyx::kHeaderPacketLength);
      const WritablePacketBytes o = WritableBytesOf(out);
      WriteKyxHeader(o, packetType, *k);
      WriteField(o, kyx::kDataType, static_cast<uint8_t>(DmrDataType::PiHeader));
      WriteKyxHeaderPreamble(o);
      WriteField(o, kyx::kPiAlgorithm, kyx::kPiAlgorithmBase | (k->GetPrivacyAlgorithm() & kyx::kPiAlgorithmMask));
      WriteField(o, kyx::kPiFixed, kyx::kPiFixedValue);
      WriteField(o, kyx::kPiKeyId, k->GetPrivacyKeyId());
      WriteField(o, kyx::kPiIv, k->GetPrivacyIv());
      WriteField(o, kyx::kPiTargetId, TargetIdOf(*k));
      WritePiHeaderCrc(o);
      return out;
    }
    // Reserved, VoiceHeader and any value above 9 are dropped. The KYX voice header comes from
    // OnRightKeyup instead.
    default:
      Log(LogLevel_Debug, "KyxJovTranslator::MapPacketRtoL - Ignoring a JOV burst of unhandled burst type: %1%",
          burstType);
      return nullptr;
  }

  // The voice bursts' common part.
  const WritablePacketBytes o = WritableBytesOf(out);
  // The header is written after the burst-specific bytes. It does not touch the burst length,
  // burst data or privacy fields set above.
  WriteKyxHeader(o, packetType, *k);
  const uint8_t dataTypeByte = Byte(o, kyx::kDataType.offset);
  // Keeps the masked bits of the data type already written, and sets Voice.
  WriteField(o, kyx::kDataType, (dataTypeByte & 0xCA) | static_cast<uint8_t>(DmrDataType::Voice));
  // Only the first voice bit is replaced; the other bits in that byte keep their value.
  o[kyx::kVoiceBitsOffset] = static_cast<uint8_t>((o[kyx::kVoiceBitsOffset] & ~kyx::kFirstVoiceBitMask) |
                                                  (Byte(p, jov::kVoiceBitsOffset) & kyx::kFirstVoiceBitMask));
  CopyBytes(p, jov::kVoiceBitsOffset + 1, o, kyx::kVoiceBitsOffset + 1, kyx::kVoiceBitsLength - 1);
  return out;
}

// A new KYX transmission starts with j not private, until a PI header or link control turns
// privacy on again.
void KyxJovTranslator::OnLeftKeyup(SharedBuffer, EndpointPtr, EndpointPtr j) { j->SetPrivacy(false); }

void KyxJovTranslator::OnRightKeyup(SharedBuffer packet, EndpointPtr j, EndpointPtr k) {
  const PacketBytes p = BytesOf(packet);
  const auto flags = ReadField(p, jov::kFlags);
  // Privacy is turned on by the privacy test bit (bit 3) alone. The settings are taken only from a
  // privacy header long enough to hold the IV. Otherwise k keeps the settings it had.
  if (flags && (*flags & jov::kFlagPrivacyTest) != 0) {
    k->SetPrivacy(true);
    if (HasField(p, jov::kPrivacyIv) && ReadJovBurstType(p) == EnumJovBurstType::PrivacyHeader) {
      k->SetPrivacyAlgorithm(Byte(p, jov::kPrivacyAlgorithm.offset));
      k->SetPrivacyKeyId(Byte(p, jov::kPrivacyKeyId.offset));
      k->SetPrivacyIv(*ReadField(p, jov::kPrivacyIv));
    }
  }
  SharedBuffer header = BuildKyxLcPacket(*j, *k, KyxPacketTypeOf(*k), static_cast<uint8_t>(DmrDataType::VoiceHeader));
  // The header is queued twice. The second copy is a separate buffer, so the two queued packets do
  // not share bytes.
  SharedBuffer copy = CopyToSharedBuffer(GetBufferData(header), GetBufferSize(header));
  k->AddOutbound(std::move(header));
  k->AddOutbound(std::move(copy));
}

void KyxJovTranslator::OnLeftUnkey(EndpointPtr k, EndpointPtr j) {
  // The terminator is built before the flags are cleared, so it still carries emergency and j's
  // privacy fields. The clearing then readies both endpoints for the next transmission.
  SharedBuffer term = BuildJovVoiceBurst(*j, JovCallTypeOf(*j), EnumJovBurstType::Terminator);
  const WritablePacketBytes o = WritableBytesOf(term);
  if (k->GetEmergency()) SetJovEmergency(o);
  if (j->GetPrivacy()) WriteJovPrivacy(o, *j);
  j->AddOutbound(std::move(term));
  k->SetEmergency(false);
  j->SetPrivacy(false);
}

void KyxJovTranslator::OnRightUnkey(EndpointPtr j, EndpointPtr k) {
  // BuildKyxLcPacket reads j's emergency and k's privacy before they are cleared, so the
  // terminator carries both.
  k->AddOutbound(BuildKyxLcPacket(*j, *k, KyxPacketTypeOf(*k), static_cast<uint8_t>(DmrDataType::VoiceTerminator)));
  j->SetEmergency(false);
  k->SetPrivacy(false);
}

// The base class only stores the two sides. Every event is handled by inner_.
SwappedSidesTranslator::SwappedSidesTranslator(std::shared_ptr<IConnectionManager> first,
                                               std::shared_ptr<IConnectionManager> second,
                                               std::shared_ptr<ITranslator> inner)
    : ITranslator(std::move(first), std::move(second)), inner_(std::move(inner)) {}

void SwappedSidesTranslator::OnLeftPacket(SharedBuffer packet, EndpointPtr lhs, EndpointPtr rhs) {
  // The arguments keep their order. For example, OnLeftPacket(p, lhs, rhs) becomes inner
  // OnRightPacket(p, lhs, rhs), so the endpoint where the event happened still comes first.
  inner_->OnRightPacket(std::move(packet), std::move(lhs), std::move(rhs));
}
void SwappedSidesTranslator::OnRightPacket(SharedBuffer packet, EndpointPtr rhs, EndpointPtr lhs) {
  inner_->OnLeftPacket(std::move(packet), std::move(rhs), std::move(lhs));
}
void SwappedSidesTranslator::OnLeftKeyup(SharedBuffer packet, EndpointPtr lhs, EndpointPtr rhs) {
  inner_->OnRightKeyup(std::move(packet), std::move(lhs), std::move(rhs));
}
void SwappedSidesTranslator::OnRightKeyup(SharedBuffer packet, EndpointPtr rhs, EndpointPtr lhs) {
  inner_->OnLeftKeyup(std::move(packet), std::move(rhs), std::move(lhs));
}
void SwappedSidesTranslator::OnLeftUnkey(EndpointPtr lhs, EndpointPtr rhs) {
  inner_->OnRightUnkey(std::move(lhs), std::move(rhs));
}
void SwappedSidesTranslator::OnRightUnkey(EndpointPtr rhs, EndpointPtr lhs) {
  inner_->OnLeftUnkey(std::move(rhs), std::move(lhs));
}

}  // namespace Orx::Streaming
