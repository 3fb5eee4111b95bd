#pragma once
// A small script language for outbound-buffer tests. Operations, separated by
// blanks: "a<n>" adds packet n (its first byte is n), "d" inserts a delimiter.
// Drained results are written "<n>" (packet n, result true), "<n>!" (packet n,
// result false), "-" (nothing, true) and "|" (nothing, false).

#include <sstream>
#include <string>

#include "foundation/SharedBuffer.h"
#include "streaming/BasicEndpointBuffer.h"

using namespace Orx::Streaming;

inline SharedBuffer NumberedPacket(int n, std::size_t size = 4) {
  SharedBuffer p = MakeSharedBuffer(size);
  GetBufferData(p)[0] = static_cast<uint8_t>(n);
  return p;
}

inline void RunBufferScript(BasicEndpointBuffer& buffer, const std::string& script) {
  std::istringstream in(script);
  std::string op;
  while (in >> op) {
    if (op == "d") {
      buffer.InsertDelimiter();
    } else if (op[0] == 'a') {
      buffer.AddOutbound(NumberedPacket(std::stoi(op.substr(1))));
    }
  }
}

inline std::string DescribeNext(BasicEndpointBuffer& buffer) {
  SharedBuffer out;
  const bool result = buffer.GetNextOutbound(out);
  if (!out) return result ? "-" : "|";
  std::string text = std::to_string(GetBufferData(out)[0]);
  if (!result) text += "!";
  return text;
}

// Takes count results and describes them, separated by blanks.
inline std::string Drain(BasicEndpointBuffer& buffer, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (!text.empty()) text += ' ';
    text += DescribeNext(buffer);
  }
  return text;
}
