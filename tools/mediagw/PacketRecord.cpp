/*
 * Turns raw datagrams into PacketRecords and PacketRecords into CSV lines. DescribePacket reads
 * each field through the streaming library's field definitions for the chosen layout. A field the
 * packet cannot supply keeps the record's default of -1 or 0, so KYX records keep callId and
 * systemNumber at 0 and JOV records keep burstLength at -1. The voice tag and index come from
 * ReadVoiceMark for both layouts.
 */
#include "tools/mediagw/PacketRecord.h"

#include <sstream>

#include "streaming/JovPacket.h"
#include "streaming/KyxPacket.h"
#include "streaming/PacketField.h"

namespace Orx::Tools {

using namespace Orx::Streaming;
namespace {

template <typename T>
void Read(PacketBytes bytes, PacketField field, T& out) {
  // The field is read into out only when ReadField yields a value; otherwise out keeps its
  // default.
  if (auto v = ReadField(bytes, field)) out = static_cast<T>(*v);
}

}  // namespace

PacketRecord DescribePacket(MediaLayout layout, const uint8_t* data, std::size_t size) {
  PacketRecord r;
  r.length = size;
  const PacketBytes bytes(data, size);
  if (layout == MediaLayout::Kyx) {
    // HasField on the burst length byte (KYX) or the SSRC (JOV) decides whether anything beyond
    // the length is read.
    if (!HasField(bytes, kyx::kBurstLength)) return r;
    Read(bytes, kyx::kPacketType, r.callType);
    Read(bytes, kyx::kSourceId, r.sourceId);
    Read(bytes, kyx::kTargetId, r.targetId);
    // The KYX data type goes through ReadDmrDataType rather than a plain field read, and is stored
    // in kind.
    if (auto dt = ReadDmrDataType(bytes)) r.kind = *dt;
    Read(bytes, kyx::kBurstLength, r.burstLength);
    Read(bytes, kyx::kRtpSequence, r.sequence);
    Read(bytes, kyx::kRtpTimestamp, r.timestamp);
    Read(bytes, kyx::kRtpPayloadType, r.payloadType);
    Read(bytes, kyx::kVoicePrivacyMarker, r.flags);
  } else {
    if (!HasField(bytes, jov::kRtpSsrc)) return r;
    Read(bytes, jov::kCallType, r.callType);
    Read(bytes, jov::kSourceId, r.sourceId);
    Read(bytes, jov::kTargetId, r.targetId);
    Read(bytes, jov::kBurstType, r.kind);
    Read(bytes, jov::kRtpSequence, r.sequence);
    Read(bytes, jov::kRtpTimestamp, r.timestamp);
    Read(bytes, jov::kRtpPayloadType, r.payloadType);
    Read(bytes, jov::kCallId, r.callId);
    Read(bytes, jov::kSystemNumber, r.systemNumber);
    Read(bytes, jov::kFlags, r.flags);
  }
  // Runs for every packet that passed the gate above; headers, terminators and short packets keep
  // voiceTag and voiceIndex at -1.
  if (auto mark = ReadVoiceMark(layout, data, size)) {
    r.voiceTag = mark->tag;
    r.voiceIndex = mark->index;
  }
  return r;
}

std::string CsvHeader() {
  return "arrival_us,from,length,call_type,source,target,kind,burst_length,seq,timestamp,payload_type,"
         "call_id,system_number,flags,voice_tag,voice_index";
}

// The column order must match CsvHeader exactly, because readers of the file take the header as
// the key to the columns.
std::string ToCsv(const PacketRecord& r) {
  std::ostringstream os;
  os << r.arrivalUs << ',' << r.from << ',' << r.length << ',' << r.callType << ',' << r.sourceId << ','
     << r.targetId << ',' << r.kind << ',' << r.burstLength << ',' << r.sequence << ',' << r.timestamp << ','
     << r.payloadType << ',' << r.callId << ',' << r.systemNumber << ',' << r.flags << ',' << r.voiceTag << ','
     << r.voiceIndex;
  return os.str();
}

}  // namespace Orx::Tools
