#pragma once
// PDUs as text, one line per leaf: `path = value`, paths like
// `m_dptList[0].m_dptPayload.m_staticConfig`, numbers in decimal, texts
// quoted (with \" \\ and \xHH for octets outside 20-7E), bit strings as
// `bits(N){b,...}` (N the bit count, the set bits ascending). The stand-in
// nodes build and read their datagrams through this form.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "connectivity/codec/MASNType.h"

namespace Orx::Tools {

// The leaf lines of a value, in declaration order.
std::vector<std::string> LeafLines(Orx::Codec::MASNType& value);

// The result of `decode`: its output lines and exit code (0 valid, 1
// invalid, 2 unknown opcode).
struct DecodeReport {
  std::vector<std::string> lines;
  int exitCode = 1;
};
DecodeReport DecodeDatagram(const uint8_t* data, uint32_t length);

// Builds a PDU from a class name line and leaf lines in any order; absent
// members keep their defaults, list elements are made up to the index named.
// Null with `error` set when a line cannot be applied.
std::unique_ptr<Orx::Codec::MASNType> BuildPdu(const std::vector<std::string>& lines, std::string& error);

std::string ToLowerHex(const uint8_t* data, size_t size);
// Hex digits, any spacing; false on anything else or an odd count.
bool ParseHex(const std::string& text, std::vector<uint8_t>& out);

}  // namespace Orx::Tools
