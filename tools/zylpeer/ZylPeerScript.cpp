/*
 * Turns script text into a Script of listen sockets and time-sorted send actions, and decodes
 * enough of a received datagram to print it. ParseScript reads the text line by line. Expand makes
 * the copies of a for= line, and ToLine splits each copy into time, verb and keys. def lines fill
 * a name table that later lines draw on. AddActions encodes the message once through the codec PDU
 * types and repeats it for count=. The helpers report a bad line by throwing LineError, which
 * ParseScript catches and prefixes with the line number.
 */
#include "tools/zylpeer/ZylPeerScript.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "connectivity/codec/AsnDecodeCursor.h"
#include "connectivity/codec/DeviceRecords.h"
#include "connectivity/codec/RolePdus.h"
#include "tools/zylpeer/ZylPeer.h"

namespace Orx::Tools {

namespace {

using Keys = std::map<std::string, std::string>;

// A failure of one line; ParseScript adds the line number.
struct LineError {
  std::string reason;
};

// Base 0 lets stoull take 0x hex and leading-0 octal, and the whole text must be used: "0x10"
// gives 16, while "08" fails at the 8. A leading '-' is refused because stoull would wrap it into
// a huge value.
bool ParseNumber(const std::string& text, uint64_t& value) {
  if (text.empty()) return false;
  std::size_t used = 0;
  try {
    value = std::stoull(text, &used, 0);
  } catch (...) {
    return false;
  }
  return used == text.size() && text[0] != '-';
}

// A missing key gives the fallback; a key that is present with a bad value throws instead of
// falling back.
uint64_t Number(const Keys& keys, const std::string& key, uint64_t fallback) {
  const auto found = keys.find(key);
  if (found == keys.end()) return fallback;
  uint64_t value = 0;
  if (!ParseNumber(found->second, value)) throw LineError{"bad number " + key + "=" + found->second};
  return value;
}

// Follows the same rule for device ids, with the 32-bit id widened to 64 bits.
uint64_t Id(const Keys& keys, const std::string& key, uint64_t fallback) {
  const auto found = keys.find(key);
  if (found == keys.end()) return fallback;
  uint32_t id = 0;
  if (!ParseDeviceId(found->second, id)) throw LineError{"bad device id " + key + "=" + found->second};
  return id;
}

uint32_t Ip(const Keys& keys, const std::string& key, uint32_t fallback) {
  const auto found = keys.find(key);
  if (found == keys.end()) return fallback;
  uint32_t ip = 0;
  if (!ParseIpv4(found->second, ip)) throw LineError{"bad address " + key + "=" + found->second};
  return ip;
}

// Any nonzero number counts as set, and a non-number throws.
bool Flag(const Keys& keys, const std::string& key) { return Number(keys, key, 0) != 0; }

// Empty parts are dropped, so "a,,b" gives two parts and an empty text gives none.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator))
    if (!part.empty()) parts.push_back(part);
  return parts;
}

// "<ip>:<port>", "<ip>", ":<port>", with @<n> for a listen socket's port.
ScriptAddress Address(const std::string& text, bool portRequired) {
  // An empty ip part leaves 0 (any), and text with no colon gives only an ip. A port of @<n> sets
  // listenIndex and leaves port 0; the index is checked against the listen count only once the
  // whole script has been read.
  ScriptAddress address;
  const std::size_t colon = text.find(':');
  const std::string ipText = text.substr(0, colon);
  if (!ipText.empty() && !ParseIpv4(ipText, address.ip)) throw LineError{"bad address " + text};
  if (colon == std::string::npos) {
    if (portRequired) throw LineError{"no port in " + text};
    return address;
  }
  const std::string portText = text.substr(colon + 1);
  uint64_t value = 0;
  if (!portText.empty() && portText[0] == '@') {
    if (!ParseNumber(portText.substr(1), value)) throw LineError{"bad listen index in " + text};
    address.listenIndex = static_cast<int>(value);
  } else if (!ParseNumber(portText, value) || value > 65535) {
    throw LineError{"bad port in " + text};
  } else {
    address.port = static_cast<uint16_t>(value);
  }
  return address;
}

// The bitstring is sized before the key is looked up, so a row without the key still carries size
// bits. Indexes run from 0 to size-1: static=0,10 is accepted for 11 bits, while static=11 throws.
void SetBits(Codec::MBitstring& bits, int size, const Keys& keys, const std::string& key) {
  bits.Allocate(size);
  const auto found = keys.find(key);
  if (found == keys.end()) return;
  for (const std::string& bit : Split(found->second, ',')) {
    uint64_t value = 0;
    if (!ParseNumber(bit, value) || value >= static_cast<uint64_t>(size)) throw LineError{"bad bit " + key + "=" + bit};
    bits.SetBit(static_cast<int>(value));
  }
}

// The caller's protocol is only a default that protocol= overrides; the opcode is fixed by the
// caller; version defaults to Codec::kProtocolVersion.
void FillDescriptor(Codec::Descriptor& d, const Keys& keys, uint64_t opcode, uint64_t protocol) {
  d.m_protocol.setValue(Number(keys, "protocol", protocol));
  d.m_opcode.setValue(opcode);
  d.m_srcUniqueID.setValue(Id(keys, "src", 0));
  d.m_destUniqueID.setValue(Id(keys, "dst", 0));
  d.m_sequenceNumber.setValue(Number(keys, "seq", 0));
  d.m_version.setValue(Number(keys, "version", Codec::kProtocolVersion));
}

// Keys missing from the map get these defaults: status 1, devversion the protocol version, serial
// empty, and 0 for everything else.
std::unique_ptr<Codec::DevicePropertyTablePDU> BuildRow(const Keys& keys) {
  auto row = std::make_unique<Codec::DevicePropertyTablePDU>();
  FillDescriptor(row->m_descriptor, keys, Codec::Opcode::kDevicePropertyTable, 1);
  // A row's sender is the device it describes.
  if (keys.count("id") != 0) row->m_descriptor.m_srcUniqueID.setValue(Id(keys, "id", 0));
  auto& p = row->m_dptPayload;
  p.m_deviceType.setValue(Number(keys, "type", 0));
  p.m_deviceModel.setValue(Number(keys, "model", 0));
  p.m_deviceVersion.setValue(Number(keys, "devversion", Codec::kProtocolVersion));
  p.m_wanIPAddress.setValue(Ip(keys, "ip", 0));
  p.m_wanUDPPort.setValue(Number(keys, "base", 0));
  p.m_systemID.setValue(Number(keys, "system", 0));
  p.m_deviceStatus.setValue(Number(keys, "status", 1));
  const auto serial = keys.find("serial");
  p.m_serialNumber.setValue(serial == keys.end() ? "" : serial->second.c_str());
  SetBits(p.m_staticConfig, 11, keys, "static");
  SetBits(p.m_dynamicConfig, 13, keys, "dynamic");
  // Any of the three flags adds one gateway record with tunnel and registration status set true.
  // vaht=1 alone gives a record with both replicator flags false.
  if (Flag(keys, "vaht") || Flag(keys, "selectable") || Flag(keys, "active")) {
    auto* vaht = new Codec::VahtAttributes;
    vaht->m_dataGwTunnelStatus.setValue(true);
    vaht->m_dataGwRadioIdRegStatus.setValue(true);
    vaht->m_selectableReplicator.setValue(Flag(keys, "selectable"));
    vaht->m_activeReplicator.setValue(Flag(keys, "active"));
    p.m_vahtAttributes.addMember(vaht);
  }
  if (Flag(keys, "orx")) p.m_orxAttributes.addMember(new Codec::OrxAttributes);
  return row;
}

std::vector<uint8_t> Encode(const Codec::MASNType& unit) { return Codec::EncodeToBytes(unit); }

// Keys of a named row, overridden by the line's own.
Keys RowKeys(const std::map<std::string, Keys>& defs, const std::string& name, const Keys& own) {
  // With no name, the line's own keys are used as they are. Otherwise own keys are copied over the
  // def's, so "use=a type=5" keeps a's keys but with type 5.
  if (name.empty()) return own;
  const auto found = defs.find(name);
  if (found == defs.end()) throw LineError{"no row named " + name};
  Keys keys = found->second;
  for (const auto& [key, value] : own) keys[key] = value;
  return keys;
}

std::vector<uint8_t> BuildList(const std::map<std::string, Keys>& defs, const Keys& keys) {
  Codec::PropertyTableListPDU list;
  const uint64_t opcode = Number(keys, "op", 0);
  // op= is required here and chooses the opcode, and the protocol default is 0 rather than 1.
  if (opcode != 3 && opcode != 4 && opcode != 5 && opcode != 9) throw LineError{"list needs op=3, 4, 5 or 9"};
  FillDescriptor(list.m_descriptor, keys, opcode, 0);
  if (keys.count("rows") != 0)
    for (const std::string& name : Split(keys.at("rows"), ','))
      list.m_dptList.addMember(BuildRow(RowKeys(defs, name, {})).release());
  if (keys.count("redundancy") != 0) {
    for (const std::string& entry : Split(keys.at("redundancy"), ',')) {
      const std::size_t at = entry.find('@');
      uint64_t server = 0;
      if (at == std::string::npos || !ParseNumber(entry.substr(0, at), server))
        throw LineError{"bad redundancy entry " + entry};
      const ScriptAddress address = Address(entry.substr(at + 1), true);
      auto* info = new Codec::RedundantIntermediaryInfo;
      info->m_serverID.setValue(server);
      info->m_wanIPAddress.setValue(address.ip);
      info->m_wanUDPPort.setValue(address.port);
      list.m_redundancyList.addMember(info);
    }
  }
  return Encode(list);
}

std::vector<uint8_t> BuildClients(const Keys& keys) {
  Codec::ConnectedClientsListPDU pdu;
  FillDescriptor(pdu.m_descriptor, keys, Codec::Opcode::kConnectedClientsList, 1);
  if (keys.count("list") != 0) {
    for (const std::string& entry : Split(keys.at("list"), ',')) {
      const std::vector<std::string> parts = Split(entry, ':');
      uint32_t ip = 0;
      uint64_t port = 0;
      uint64_t type = 0;
      if (parts.size() != 3 || !ParseIpv4(parts[0], ip) || !ParseNumber(parts[1], port) || !ParseNumber(parts[2], type))
        throw LineError{"bad client " + entry};
      auto* client = new Codec::ConnectedClient;
      client->m_ip.setValue(ip);
      client->m_port.setValue(port);
      client->m_ccType.setValue(type);
      pdu.m_payload.addMember(client);
    }
  }
  return Encode(pdu);
}

// The file is read while parsing, so the bytes sent are those it held at that moment.
std::vector<uint8_t> ReadFile(const Keys& keys) {
  const auto path = keys.find("path");
  if (path == keys.end()) throw LineError{"file needs path="};
  std::ifstream in(path->second, std::ios::binary);
  if (!in) throw LineError{"cannot read " + path->second};
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Picks the builder by verb; a verb with no builder throws, so a misspelt verb fails its line.
std::vector<uint8_t> BuildBytes(const std::map<std::string, Keys>& defs, const ScriptLine& line) {
  const Keys& k = line.keys;
  if (line.verb == "row") {
    const auto use = k.find("use");
    return Encode(*BuildRow(RowKeys(defs, use == k.end() ? "" : use->second, k)));
  }
  if (line.verb == "list") return BuildList(defs, k);
  if (line.verb == "role") {
    Codec::RoleAssignmentPDU pdu;
    FillDescriptor(pdu.m_descriptor, k, Codec::Opcode::kRoleAssignment, 1);
    pdu.m_rolePayload.m_roleType.setValue(Number(k, "type", 0));
    pdu.m_rolePayload.m_action.setValue(Number(k, "action", 0));
    pdu.m_rolePayload.m_options.Allocate(1);
    if (Flag(k, "option")) pdu.m_rolePayload.m_options.SetBit(0);
    return Encode(pdu);
  }
  if (line.verb == "notify") {
    Codec::RoleNotificationPDU pdu;
    FillDescriptor(pdu.m_descriptor, k, Codec::Opcode::kRoleNotification, 1);
    pdu.m_notifyPayload.m_quintuplet.setValue(Id(k, "id", 0));
    pdu.m_notifyPayload.m_roleType.setValue(Number(k, "type", 0));
    pdu.m_notifyPayload.m_action.setValue(Number(k, "action", 0));
    pdu.m_notifyPayload.m_options.Allocate(1);
    if (Flag(k, "option")) pdu.m_notifyPayload.m_options.SetBit(0);
    return Encode(pdu);
  }
  if (line.verb == "alarm") {
    Codec::AlarmStatusPDU pdu;
    FillDescriptor(pdu.m_descriptor, k, Codec::Opcode::kAlarmStatus, 1);
    pdu.m_payload.m_repeaterState.setValue(Number(k, "state", 0));
    pdu.m_payload.m_reason.setValue(Number(k, "reason", 0));
    pdu.m_payload.m_alarmType.setValue(Number(k, "alarmtype", 0));
    return Encode(pdu);
  }
  if (line.verb == "vuzresp") {
    Codec::VUZConnectionResponsePDU pdu;
    FillDescriptor(pdu.m_descriptor, k, Codec::Opcode::kVuzConnectionResponse, 1);
    pdu.m_payload.m_responseCode.setValue(Number(k, "code", 0));
    return Encode(pdu);
  }
  if (line.verb == "clients") return BuildClients(k);
  if (line.verb == "file") return ReadFile(k);
  throw LineError{"unknown verb " + line.verb};
}

// After each replacement the search resumes past the inserted text, so that text is never scanned
// again. For example, "{i}" with i = 300 in "x{i}" gives "x300".
std::string ReplaceAll(std::string text, const std::string& what, const std::string& with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

// The words of one line with for= expanded: one word list per copy, with the
// time offset of each copy.
std::vector<std::pair<uint64_t, std::vector<std::string>>> Expand(const std::vector<std::string>& words) {
  // for= and step= are taken out of the copies, while a step= that is not a number stays as an
  // ordinary word. Without for=, the words come back unchanged as one copy at offset 0.
  std::string range;
  uint64_t step = 0;
  std::vector<std::string> rest;
  for (const std::string& word : words) {
    if (word.rfind("for=", 0) == 0)
      range = word.substr(4);
    else if (word.rfind("step=", 0) == 0 && ParseNumber(word.substr(5), step))
      continue;
    else
      rest.push_back(word);
  }
  if (range.empty()) return {{0, words}};
  const std::size_t dots = range.find("..");
  uint64_t first = 0;
  uint64_t last = 0;
  // The range is inclusive and allows at most 100001 copies. Example: for=254..257 step=10 gives i
  // = 254 to 257 at offsets 0, 10, 20 and 30, and for i = 257 both {hi} and {lo} become 1.
  if (dots == std::string::npos || !ParseNumber(range.substr(0, dots), first) ||
      !ParseNumber(range.substr(dots + 2), last) || last < first || last - first > 100000)
    throw LineError{"bad range for=" + range};
  std::vector<std::pair<uint64_t, std::vector<std::string>>> copies;
  for (uint64_t i = first; i <= last; ++i) {
    std::vector<std::string> copy;
    for (const std::string& word : rest)
      copy.push_back(ReplaceAll(ReplaceAll(ReplaceAll(word, "{i}", std::to_string(i)), "{hi}", std::to_string(i / 256)),
                                "{lo}", std::to_string(i % 256)));
    copies.emplace_back((i - first) * step, std::move(copy));
  }
  return copies;
}

// A leading number is taken as the time, so a verb can never be numeric, and the for= offset is
// added to it. A repeated key keeps its last value.
ScriptLine ToLine(uint64_t offset, const std::vector<std::string>& words, int lineNumber) {
  ScriptLine line;
  line.lineNumber = lineNumber;
  std::size_t at = 0;
  uint64_t time = 0;
  if (at < words.size() && ParseNumber(words[at], time)) ++at;
  line.atMs = time + offset;
  if (at == words.size()) throw LineError{"no verb"};
  line.verb = words[at++];
  if (line.verb == "def") {
    // The name is the word after def and must not contain '='.
    if (at == words.size() || words[at].find('=') != std::string::npos) throw LineError{"def needs a name"};
    line.name = words[at++];
  }
  for (; at < words.size(); ++at) {
    const std::size_t equals = words[at].find('=');
    if (equals == std::string::npos || equals == 0) throw LineError{"expected key=value: " + words[at]};
    line.keys[words[at].substr(0, equals)] = words[at].substr(equals + 1);
  }
  return line;
}

// quit needs no address or bytes; every other verb becomes count send actions carrying the same
// encoded bytes.
void AddActions(const std::map<std::string, Keys>& defs, const ScriptLine& line, Script& script) {
  ScriptAction action;
  action.lineNumber = line.lineNumber;
  if (line.verb == "quit") {
    action.kind = ScriptAction::Kind::Quit;
    action.atMs = line.atMs;
    script.actions.push_back(std::move(action));
    return;
  }
  const auto to = line.keys.find("to");
  if (to == line.keys.end()) throw LineError{line.verb + " needs to=<ip>:<port>"};
  action.to = Address(to->second, true);
  // to= must name an ip, since an empty one would mean "any"; its port may still be @<n>.
  if (action.to.ip == 0) throw LineError{"no address in to=" + to->second};
  const auto from = line.keys.find("from");
  if (from != line.keys.end()) {
    action.hasFrom = true;
    action.from = Address(from->second, false);
  }
  // The bytes are built once and copied into every repeat.
  action.bytes = BuildBytes(defs, line);
  const uint64_t count = Number(line.keys, "count", 1);
  const uint64_t every = Number(line.keys, "every", 0);
  if (count > 100000) throw LineError{"count above 100000"};
  // Example: "100 row ... every=50 count=3" adds copies at 100, 150 and 200 ms; count=0 adds none.
  for (uint64_t n = 0; n < count; ++n) {
    action.atMs = line.atMs + n * every;
    script.actions.push_back(action);
  }
}

}  // namespace

bool ParseIpv4(const std::string& text, uint32_t& ip) {
  const std::vector<std::string> parts = Split(text, '.');
  if (parts.size() != 4 || std::count(text.begin(), text.end(), '.') != 3) return false;
  ip = 0;
  for (const std::string& part : parts) {
    if (part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos) return false;
    const unsigned long value = std::stoul(part, nullptr, 10);
    if (value > 255) return false;
    ip = (ip << 8) | static_cast<uint32_t>(value);
  }
  return true;
}

// Packs site into bits 15 to 24, server into 9 to 14, peer into 4 to 8 and redundancy into bit 0,
// leaving bits 1 to 3 zero. Example: 2/3/4/1 gives 65536 + 1536 + 64 + 1 = 67137. A plain number
// may be any value up to UINT32_MAX.
bool ParseDeviceId(const std::string& text, uint32_t& id) {
  if (text.find('/') == std::string::npos) {
    uint64_t value = 0;
    if (!ParseNumber(text, value) || value > UINT32_MAX) return false;
    id = static_cast<uint32_t>(value);
    return true;
  }
  const std::vector<std::string> parts = Split(text, '/');
  uint64_t site = 0, server = 0, peer = 0, redundancy = 0;
  if (parts.size() != 4 || !ParseNumber(parts[0], site) || !ParseNumber(parts[1], server) ||
      !ParseNumber(parts[2], peer) || !ParseNumber(parts[3], redundancy) || site > 1023 || server > 63 || peer > 31 ||
      redundancy > 1)
    return false;
  id = static_cast<uint32_t>((site << 15) | (server << 9) | (peer << 4) | redundancy);
  return true;
}

bool ParseScript(const std::string& text, Script& script, std::string& error) {
  std::map<std::string, Keys> defs;
  std::istringstream in(text);
  std::string raw;
  int lineNumber = 0;
  // Reset first; on failure, script keeps what was added before the failing line.
  script = Script{};
  try {
    while (std::getline(in, raw)) {
      ++lineNumber;
      // Everything after # is a comment, the rest is split on whitespace, and blank lines are
      // skipped.
      const std::size_t hash = raw.find('#');
      std::istringstream words(raw.substr(0, hash));
      std::vector<std::string> list((std::istream_iterator<std::string>(words)), std::istream_iterator<std::string>());
      if (list.empty()) continue;
      for (const auto& [offset, copy] : Expand(list)) {
        const ScriptLine line = ToLine(offset, copy, lineNumber);
        if (line.verb == "def") {
          // A def counts only for lines after it, and a later def of the same name replaces it.
          defs[line.name] = line.keys;
        } else if (line.verb == "listen") {
          const uint64_t port = Number(line.keys, "port", 0);
          if (port > 65535) throw LineError{"bad port"};
          script.listens.push_back({Ip(line.keys, "ip", 0), static_cast<uint16_t>(port)});
        } else {
          AddActions(defs, line, script);
        }
      }
    }
  } catch (const LineError& e) {
    // The number is that of the source line, which all for= copies share.
    error = "line " + std::to_string(lineNumber) + ": " + e.reason;
    return false;
  }
  // A stable sort, so actions with equal times keep their script order.
  std::stable_sort(script.actions.begin(), script.actions.end(),
                   [](const ScriptAction& a, const ScriptAction& b) { return a.atMs < b.atMs; });
  // Listen indexes are checked only here, after every line, so a listen line may follow a line
  // that uses @<n>. A from that was left out keeps index -1 and passes.
  for (const ScriptAction& action : script.actions) {
    for (const ScriptAddress* address : {&action.to, &action.from}) {
      if (address->listenIndex >= static_cast<int>(script.listens.size())) {
        error = "line " + std::to_string(action.lineNumber) + ": no listen socket @" +
                std::to_string(address->listenIndex);
        return false;
      }
    }
  }
  return true;
}

// The size is narrowed to 32 bits for the cursor. Only the descriptor is decoded, not the payload,
// and a cursor left invalid means there is no descriptor.
bool PeekDescriptor(const uint8_t* data, std::size_t size, uint64_t& opcode, uint64_t& source) {
  Codec::AsnDecodeCursor cursor(static_cast<uint32_t>(size));
  Codec::Descriptor descriptor;
  descriptor.DecodeLeadingMember(data, cursor);
  if (!cursor.IsValid()) return false;
  opcode = descriptor.m_opcode.getValue();
  source = descriptor.m_srcUniqueID.getValue();
  return true;
}

std::string DescribeReceived(uint16_t localPort, const std::string& address, uint16_t port, const uint8_t* data,
                             std::size_t size) {
  uint64_t opcode = 0;
  uint64_t source = 0;
  const bool known = PeekDescriptor(data, size, opcode, source);
  return std::to_string(localPort) + " op=" + (known ? std::to_string(opcode) : "-") +
         " src=" + (known ? std::to_string(source) : "-") + " " + DescribeDatagram(address, port, data, size);
}

}  // namespace Orx::Tools
