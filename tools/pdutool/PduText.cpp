/*
 * Converts codec PDUs to and from a text form with one line per leaf, and converts octets to and
 * from hex. Reading goes through CollectLeaves, which descends lists by index and other composites
 * through VisitMembers, and formats each integer, bit string or UTF-8 leaf. Building goes the
 * other way: BuildPdu makes the class named on the first line, then for each later line Resolve
 * finds or grows the leaf and ApplyValue parses the text into it. QuoteText and ParseText write
 * and read the same text notation, as do FormatBits and ApplyBits for bit strings.
 */
#include "tools/pdutool/PduText.h"

#include <cctype>
#include <cstdio>
#include <sstream>

#include "connectivity/codec/DecodePdu.h"
#include "connectivity/codec/MAsnSequenceOf.h"
#include "connectivity/codec/MBitstring.h"
#include "connectivity/codec/MInt.h"
#include "connectivity/codec/MUTF8String.h"

namespace Orx::Tools {
namespace {

using namespace Orx::Codec;

// Octets from 0x20 to 0x7E pass through unchanged, except quote and backslash, which get a
// backslash in front; every other octet becomes uppercase \xHH, so a tab comes out as \x09.
std::string QuoteText(const MUTF8String& text) {
  std::string out = "\"";
  const char* s = text.getValue();
  for (uint32_t i = 0; i < text.GetLength(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c > 0x7E) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The set bit indexes are listed in ascending order after the bit count: 8 bits with bits 1 and 3
// set give bits(8){1,3}, and 8 bits with none set give bits(8){}.
std::string FormatBits(const MBitstring& bits) {
  std::string out = std::string("bits(") + std::to_string(bits.GetBitCount()) + "){";
  bool first = true;
  for (int bit = 0; bit < bits.GetBitCount(); ++bit) {
    if (!bits.GetBit(bit)) continue;
    if (!first) out += ',';
    out += std::to_string(bit);
    first = false;
  }
  return out + "}";
}

// Lists are tested before the leaf types and composites are handled last, so a list never reaches
// VisitMembers. The root's path is empty, so its members print without a leading dot, as in m_a
// and m_a[0].m_b.
void CollectLeaves(MASNType& value, const std::string& path, std::vector<std::string>& lines) {
  if (auto* list = dynamic_cast<MAsnSequenceOfBase*>(&value)) {
    for (size_t i = 0; i < list->count(); ++i)
      CollectLeaves(list->ElementAt(i), path + "[" + std::to_string(i) + "]", lines);
  } else if (auto* number = dynamic_cast<MInt*>(&value)) {
    lines.push_back(path + " = " + std::to_string(number->getValue()));
  } else if (auto* bits = dynamic_cast<MBitstring*>(&value)) {
    lines.push_back(path + " = " + FormatBits(*bits));
  } else if (auto* text = dynamic_cast<MUTF8String*>(&value)) {
    lines.push_back(path + " = " + QuoteText(*text));
  } else {
    value.VisitMembers([&](uint32_t, const char* name, MASNType& member) {
      CollectLeaves(member, path.empty() ? name : path + "." + name, lines);
    });
  }
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// The member a path names, lists grown up to the indexes it names.
MASNType* Resolve(MASNType& root, const std::string& path, std::string& error) {
  MASNType* current = &root;
  std::stringstream segments(path);
  std::string segment;
  // Each dot-separated segment is a member name, optionally followed by [index]. For example,
  // m_list[2].m_x takes member m_list, then its element 2, then that element's member m_x.
  while (std::getline(segments, segment, '.')) {
    std::string name = segment;
    long index = -1;
    size_t bracket = segment.find('[');
    if (bracket != std::string::npos) {
      name = segment.substr(0, bracket);
      char* end = nullptr;
      index = std::strtol(segment.c_str() + bracket + 1, &end, 10);
      // The index must be between 0 and 100000, and its closing bracket must end the segment, so
      // m_list[2]x and m_list[-1] both fail. The upper limit bounds how many elements a single
      // line can create.
      if (index < 0 || index > 100000 || !end || *end != ']' || end[1] != '\0') {
        error = "bad index in " + segment;
        return nullptr;
      }
    }
    MASNType* found = nullptr;
    // All members are visited, so if two members share a name, the last one wins.
    current->VisitMembers([&](uint32_t, const char* memberName, MASNType& member) {
      if (name == memberName) found = &member;
    });
    if (!found) {
      error = "no member " + name;
      return nullptr;
    }
    if (index >= 0) {
      auto* list = dynamic_cast<MAsnSequenceOfBase*>(found);
      if (!list) {
        error = name + " is not a list";
        return nullptr;
      }
      while (list->count() <= static_cast<size_t>(index)) list->AddDefault();
      found = &list->ElementAt(static_cast<size_t>(index));
    }
    current = found;
  }
  return current;
}

bool ParseText(const std::string& value, std::string& out) {
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return false;
  for (size_t i = 1; i + 1 < value.size(); ++i) {
    char c = value[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    // A backslash right before the closing quote would escape that quote, so it is refused.
    if (i + 2 >= value.size()) return false;
    char next = value[++i];
    if (next == '"' || next == '\\') {
      out += next;
    } else if (next == 'x' && i + 3 < value.size() && std::isxdigit(static_cast<unsigned char>(value[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(value[i + 2]))) {
      out += static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

bool ApplyBits(MBitstring& bits, const std::string& value) {
  int count = 0;
  int consumed = 0;
  // The %n conversion stores how far the scan got only if the scan reached the '{', so consumed
  // stays 0 when the brace is missing. For bits(8){1, 3}, consumed is 8 and the list text is "1,
  // 3".
  if (std::sscanf(value.c_str(), "bits(%d){%n", &count, &consumed) != 1 || consumed == 0 || value.back() != '}')
    return false;
  // A count of 0 or less skips Allocate. A false return from SetBit for any index rejects the
  // whole value.
  if (count > 0 && !bits.Allocate(count)) return false;
  std::stringstream list(value.substr(static_cast<size_t>(consumed), value.size() - consumed - 1));
  std::string item;
  while (std::getline(list, item, ',')) {
    item = Trim(item);
    // Empty items are skipped, so bits(8){} and a trailing comma are both accepted.
    if (item.empty()) continue;
    if (!std::all_of(item.begin(), item.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) ||
        !bits.SetBit(std::stoi(item)))
      return false;
  }
  return true;
}

bool ApplyValue(MASNType& leaf, const std::string& value) {
  if (auto* number = dynamic_cast<MInt*>(&leaf)) {
    // Only plain decimal digits are accepted, with no sign or spaces. ERANGE from strtoull rejects
    // values beyond the range of unsigned long long.
    if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
      return false;
    errno = 0;
    unsigned long long v = std::strtoull(value.c_str(), nullptr, 10);
    if (errno == ERANGE) return false;
    number->setValue(v);
    return true;
  }
  if (auto* bits = dynamic_cast<MBitstring*>(&leaf)) return ApplyBits(*bits, value);
  if (auto* text = dynamic_cast<MUTF8String*>(&leaf)) {
    std::string octets;
    if (!ParseText(value, octets)) return false;
    text->setValue(octets.data(), static_cast<uint32_t>(octets.size()));
    return true;
  }
  // Any other leaf type, such as a list or a composite named as a whole, is refused.
  return false;
}

}  // namespace

std::vector<std::string> LeafLines(MASNType& value) {
  std::vector<std::string> lines;
  CollectLeaves(value, "", lines);
  return lines;
}

std::string ToLowerHex(const uint8_t* data, size_t size) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

// Whitespace may appear anywhere, even between the two digits of one byte, so "a 5" yields 0xA5.
// Bytes completed before a bad character stay in out.
bool ParseHex(const std::string& text, std::vector<uint8_t>& out) {
  int high = -1;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return high < 0;
}

DecodeReport DecodeDatagram(const uint8_t* data, uint32_t length) {
  DecodeReport report;
  DecodedPdu decoded = DecodePdu(data, length);
  if (decoded.status == DecodedPdu::Status::Invalid) {
    report.lines.push_back("invalid");
    report.exitCode = 1;
    return report;
  }
  if (decoded.status == DecodedPdu::Status::UnknownOpcode) {
    report.lines.push_back(std::string("unknown-opcode ") + std::to_string(decoded.opcode));
    report.exitCode = 2;
    return report;
  }
  // The leaf lines and the encoding line both come from the clone, so the encoding line is
  // produced by Encode rather than copied from the input octets.
  std::unique_ptr<MASNType> clone(decoded.pdu->Clone());
  report.lines.push_back(std::string("valid ") + FindPduClass(decoded.opcode)->name + " opcode " +
                         std::to_string(decoded.opcode));
  for (std::string& line : LeafLines(*clone)) report.lines.push_back(std::move(line));
  uint32_t size = 0;
  AsnBuffer encoding = clone->Encode(&size, 0);
  report.lines.push_back("encoding " + ToLowerHex(encoding.get(), size));
  report.exitCode = 0;
  return report;
}

std::unique_ptr<MASNType> BuildPdu(const std::vector<std::string>& lines, std::string& error) {
  std::unique_ptr<MASNType> pdu;
  for (const std::string& raw : lines) {
    std::string line = Trim(raw);
    if (line.empty()) continue;
    if (!pdu) {
      // The first non-blank line names the class. Every later line is a path = value line, applied
      // in order, so a repeated path keeps its last value.
      const PduClass* pduClass = FindPduClass(line.c_str());
      if (!pduClass) {
        error = "unknown class " + line;
        return nullptr;
      }
      pdu = pduClass->make();
      continue;
    }
    // The line is split at the first '=', so a quoted text value may itself contain '='.
    size_t equals = line.find('=');
    if (equals == std::string::npos) {
      error = "no '=' in: " + line;
      return nullptr;
    }
    std::string path = Trim(line.substr(0, equals)), value = Trim(line.substr(equals + 1));
    MASNType* leaf = Resolve(*pdu, path, error);
    if (!leaf) return nullptr;
    if (!ApplyValue(*leaf, value)) {
      error = "bad value for " + path + ": " + value;
      return nullptr;
    }
  }
  // Input that is empty or entirely blank ends here without a class.
  if (!pdu) error = "no class name";
  return pdu;
}

}  // namespace Orx::Tools
